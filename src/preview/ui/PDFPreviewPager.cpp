/*
 * Keeps a page index and count and shows them in a number field, a count label and four buttons.
 * Clicks and a valid typed number end in move, which updates the display and emits indexChanged;
 * the caller's setIndex updates the display without a signal, so a caller answering the signal
 * with setIndex causes no loop. Indexes count from 0, while the field shows and reads numbers from
 * 1.
 */
#include "preview/ui/PDFPreviewPager.h"

#include "ui/WorkbenchIconButton.h"
#include "ui/WorkbenchInputStyle.h"
#include "ui/WorkbenchTypography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace {

// Digits of equal width, so the number does not jiggle as it changes.
QFont digitsFont() { return WorkbenchTypography::digits(WorkbenchTypography::body().pixelSize()); }

} // namespace

PDFPreviewPager::PDFPreviewPager(int index, int count, int bottomInset, QWidget* parent)
    : QWidget(parent), index_(index), count_(count)
{
    auto* column = new QVBoxLayout(this);
    // A negative inset counts as 0.
    column->setContentsMargins(0, 0, 0, std::max(0, bottomInset));
    column->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addStretch(1);
    first_ = new WorkbenchIconButton(QStringLiteral("backward.end"), QStringLiteral("第一页"), this);
    previous_ = new WorkbenchIconButton(QStringLiteral("chevron.left"), QStringLiteral("上一页"), this);
    next_ = new WorkbenchIconButton(QStringLiteral("chevron.right"), QStringLiteral("下一页"), this);
    last_ = new WorkbenchIconButton(QStringLiteral("forward.end"), QStringLiteral("最后一页"), this);
    field_ = new QLineEdit(this);
    field_->setAccessibleName(QStringLiteral("预览页码"));
    field_->setAlignment(Qt::AlignCenter);
    field_->setFont(digitsFont());
    workbenchTextField(field_, true);
    field_->setFixedWidth(48);
    countLabel_ = new QLabel(this);
    countLabel_->setTextFormat(Qt::PlainText);
    countLabel_->setFont(digitsFont());

    row->addWidget(first_);
    row->addWidget(previous_);
    row->addWidget(field_);
    row->addWidget(countLabel_);
    row->addWidget(next_);
    row->addWidget(last_);
    row->addStretch(1);
    column->addLayout(row);

    connect(first_, &QAbstractButton::clicked, this, [this] { move(0); });
    // The handlers read index_ and count_ at the click, so later changes through the setters are
    // taken into account.
    connect(previous_, &QAbstractButton::clicked, this, [this] { move(index_ - 1); });
    connect(next_, &QAbstractButton::clicked, this, [this] { move(index_ + 1); });
    connect(last_, &QAbstractButton::clicked, this, [this] { move(count_ - 1); });
    // Return submits; losing focus (editingFinished) must not.
    connect(field_, &QLineEdit::returnPressed, this, &PDFPreviewPager::submitEntry);
    refresh();
}

std::optional<long long> PDFPreviewPager::parseEntry(const QString& entry)
{
    qsizetype from = 0;
    qsizetype to = entry.size();
    while (from < to && entry.at(from).isSpace())
        ++from;
    while (to > from && entry.at(to - 1).isSpace())
        --to;
    const QString text = entry.sliced(from, to - from);
    // The pattern covers the whole trimmed text: " +3 " gives 3 and "-1" gives -1, while "3.5", "1
    // 2" and an empty entry give nothing.
    static const QRegularExpression number(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    if (!number.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const long long value = text.toLongLong(&ok, 10);
    // Digits alone can still exceed the range of long long; such an entry counts as no number.
    if (!ok)
        return std::nullopt;
    return value;
}

void PDFPreviewPager::submitEntry()
{
    const std::optional<long long> n = parseEntry(field_->text());
    // The range check comes before the cast, so the value fits an int: with 10 pages, "5" moves to
    // index 4, while "0" and "11" move nowhere.
    if (n && *n >= 1 && *n <= count_)
        move(static_cast<int>(*n - 1));
    // Needed even without a move, since move returns early for the current page: "03" typed on
    // page 3 becomes "3" again, and a rejected entry is replaced.
    field_->setText(QString::number(static_cast<long long>(index_) + 1));
    field_->clearFocus();
}

void PDFPreviewPager::move(int index)
{
    if (index == index_)
        return;
    // State and display are updated before the signal, so a listener sees the new index and may
    // call setIndex itself.
    index_ = index;
    refresh();
    emit indexChanged(index_);
}

void PDFPreviewPager::setIndex(int index)
{
    // The same page again keeps what the user is typing.
    if (index == index_)
        return;
    index_ = index;
    refresh();
}

void PDFPreviewPager::setCount(int count)
{
    count_ = count;
    // Only the count label and buttons are refreshed, which leaves a half-typed number in the
    // field. The index is not adjusted to the new count.
    refreshButtons();
}

void PDFPreviewPager::refresh()
{
    field_->setText(QString::number(static_cast<long long>(index_) + 1));
    refreshButtons();
}

void PDFPreviewPager::refreshButtons()
{
    countLabel_->setText(QStringLiteral("/ ") + QString::number(count_));
    first_->setEnabled(index_ != 0);
    previous_->setEnabled(index_ != 0);
    // Widened so that adding 1 cannot overflow. With index 0 and count 0 this is 1 >= 0, so an
    // empty document disables next and last too.
    const bool atEnd = static_cast<long long>(index_) + 1 >= count_;
    next_->setEnabled(!atEnd);
    last_->setEnabled(!atEnd);
}
