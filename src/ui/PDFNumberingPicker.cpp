/*
 * Offers the numbering modes in three alternative layouts that are all built once and kept; only
 * the one that fits the current width is visible. The chosen mode is not stored here: a click goes
 * through pick() to the owner's binding, and refresh() reads the binding back into the controls of
 * all three layouts. Resizing and refreshing both end in arrange(), which picks the layout, shows
 * it and places it by hand. heightForWidth() makes the same choice for a width that is only being
 * considered, so the height promised to the parent matches what is shown later.
 */
#include "ui/PDFNumberingPicker.h"

#include "ui/WorkbenchAccessibility.h"
#include "ui/WorkbenchSegmentedPicker.h"
#include "ui/WorkbenchTheme.h"
#include "ui/WorkbenchTypography.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>

using PDFPageNumbering::Mode;

namespace {

constexpr double busyOpacity = 0.55;
constexpr int compactMinimumHeight = 22;
constexpr int compactVerticalPadding = 3;

// The title of a compact segment: centred, wrapped onto at most two lines.
class CompactSegment : public QAbstractButton {
public:
    CompactSegment(const QString& title, QWidget* parent) : QAbstractButton(parent)
    {
        setText(title);
        setAccessibleName(title);
        setFont(WorkbenchTypography::detail());
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        setCheckable(true);
        // Exclusivity comes from the picker: a click toggles this button, then
        // PDFNumberingPicker::refresh() sets every check mark from the binding. Clicking the
        // checked segment therefore leaves it checked.
        setAutoExclusive(false);
        WorkbenchAccessibility::markChoice(this);
    }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text()) + 4, heightForWidth(metrics.horizontalAdvance(text()) + 4)};
    }
    // One character is enough as a minimum width because the title may break anywhere.
    QSize minimumSizeHint() const override
    {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(QStringLiteral("自")), compactMinimumHeight};
    }
    bool hasHeightForWidth() const override { return true; }
    // Room for one or two lines plus padding, never below the minimum. With a font 15 high, one
    // line needs 15 + 6 = 21 and gets 22, while two lines get 30 + 6 = 36. A title that would need
    // three lines still gets the height of two and is elided when painted.
    int heightForWidth(int width) const override
    {
        const QFontMetrics metrics(font());
        const int lines = std::clamp(lineCount(width), 1, 2);
        return std::max(compactMinimumHeight, lines * metrics.height() + 2 * compactVerticalPadding);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The strip dims its own background separately, so each title has to apply the same
        // opacity itself.
        painter.setOpacity(parentWidget() && !parentWidget()->isEnabled() ? busyOpacity : 1.0);
        const QPalette& p = palette();
        if (isChecked()) {
            QPainterPath shape;
            shape.addRoundedRect(QRectF(rect()), 5, 5);
            painter.fillPath(shape, WorkbenchTheme::accent(p));
        }
        painter.setPen(isChecked() ? WorkbenchTheme::alternateSelectedControlText(p) : WorkbenchTheme::ink(p));
        painter.setFont(font());
        const QRect area = rect().adjusted(1, compactVerticalPadding, -1, -compactVerticalPadding);
        painter.drawText(area, Qt::AlignCenter | Qt::TextWrapAnywhere, elidedToTwoLines(area.width()));
    }

private:
    // Counts lines by really breaking the text, since the result depends on where breaks are
    // possible and not just on the total width. `width` is that of the whole button; the 2 taken
    // off are the side insets used in paintEvent(), and the lower bound of 1 keeps the line width
    // positive for a very narrow button.
    int lineCount(int width) const
    {
        QTextLayout layout(text(), font());
        QTextOption option(Qt::AlignCenter);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        int lines = 0;
        while (true) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(std::max(width - 2, 1));
            ++lines;
        }
        layout.endLayout();
        return lines;
    }
    QString elidedToTwoLines(int width) const
    {
        // `width` is already the painted width, so 2 is added to cancel what lineCount() takes
        // off: a button 60 wide paints into 58, and lineCount(60) breaks at 58 again.
        if (lineCount(width + 2) <= 2)
            return text();
        const QFontMetrics metrics(font());
        // The text is cut to the combined length of two lines, for example 116 for a painted width
        // of 58.
        return metrics.elidedText(text(), Qt::ElideRight, 2 * width);
    }
};

// The faint rounded track behind the compact segments.
class CompactStrip : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(isEnabled() ? 1.0 : busyOpacity);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 5, 5);
        painter.fillPath(shape, WorkbenchTheme::quaternaryLabel(palette()));
    }
};

QLabel* heading(QWidget* parent)
{
    auto* label = new QLabel(QStringLiteral("添加页码"), parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(WorkbenchTypography::detail());
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return label;
}

// The order of this list is shared: the compact buttons are created in it, and refresh() matches
// them to modes by index.
std::vector<Mode> modes()
{
    return {PDFPageNumbering::allModes.begin(), PDFPageNumbering::allModes.end()};
}

} // namespace

// Used for the compact buttons and as the title function of both segmented pickers, so the layouts
// cannot differ in wording. A value outside the enumeration gives an empty title.
QString PDFNumberingPicker::title(Mode mode)
{
    switch (mode) {
    case Mode::off:
        return QStringLiteral("不添加");
    case Mode::fit:
        return QStringLiteral("自动缩放");
    case Mode::overlay:
        return QStringLiteral("直接叠加");
    }
    return {};
}

// Each layout lives in its own container with its own heading, because a widget can have only one
// parent. The containers are in no common layout; arrange() sets their geometry. The segmented
// pickers stay without options until the refresh() at the end, which must therefore come after
// everything is built.
PDFNumberingPicker::PDFNumberingPicker(const QString& fileName, WorkbenchBinding<Mode> mode, QWidget* parent)
    : QWidget(parent), fileName_(fileName), mode_(std::move(mode))
{
    setToolTip(QStringLiteral("自动缩放以原页面中心等比缩小，为页码留空。直接叠加保持原尺寸。每份文件独立编号。"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    const QString label = QStringLiteral("为 ") + fileName_ + QStringLiteral(" 添加页码");

    oneLine_ = new QWidget(this);
    auto* row = new QHBoxLayout(oneLine_);
    row->setContentsMargins(0, 0, 0, 0);
    headings_.push_back(heading(oneLine_));
    row->addWidget(headings_.back());
    row->addStretch(1);
    oneLineSegments_ = new WorkbenchSegmentedPicker(label, oneLine_);
    oneLineSegments_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(oneLineSegments_);

    twoLines_ = new QWidget(this);
    auto* twoColumn = new QVBoxLayout(twoLines_);
    twoColumn->setContentsMargins(0, 0, 0, 0);
    twoColumn->setSpacing(4);
    headings_.push_back(heading(twoLines_));
    twoColumn->addWidget(headings_.back());
    twoLineSegments_ = new WorkbenchSegmentedPicker(label, twoLines_);
    twoLineSegments_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    twoColumn->addWidget(twoLineSegments_, 0, Qt::AlignLeft);

    compactLines_ = new QWidget(this);
    auto* compactColumn = new QVBoxLayout(compactLines_);
    compactColumn->setContentsMargins(0, 0, 0, 0);
    compactColumn->setSpacing(4);
    headings_.push_back(heading(compactLines_));
    compactColumn->addWidget(headings_.back());
    compact_ = new CompactStrip(compactLines_);
    WorkbenchAccessibility::markChoiceGroup(compact_, label);
    auto* strip = new QHBoxLayout(compact_);
    strip->setContentsMargins(0, 0, 0, 0);
    strip->setSpacing(0);
    for (Mode m : modes()) {
        auto* button = new CompactSegment(title(m), compact_);
        connect(button, &QAbstractButton::clicked, this, [this, m] { pick(m); });
        compactButtons_.push_back(button);
        strip->addWidget(button, 1);
    }
    compactColumn->addWidget(compact_);

    refresh();
}

// Writes first and then reads back. If there is no setter, or the owner keeps its old value,
// refresh() returns the controls to the mode that really applies.
void PDFNumberingPicker::pick(Mode mode)
{
    if (mode_.set)
        mode_.set(mode);
    refresh();
}

void PDFNumberingPicker::refresh()
{
    // Without a getter the picker shows "off".
    const Mode current = mode_.get ? mode_.get() : Mode::off;
    // Both segmented pickers are filled even though at most one is visible, because fitting()
    // measures the hidden layouts as well.
    for (WorkbenchSegmentedPicker* picker : {oneLineSegments_, twoLineSegments_})
        picker->setOptions<Mode>(modes(), title, current, [this](const Mode& m) { pick(m); });
    const std::vector<Mode> all = modes();
    for (std::size_t i = 0; i < compactButtons_.size(); ++i)
        compactButtons_[i]->setChecked(all[i] == current);
    // The heading colour is computed from this widget's palette and stored in the label, so it has
    // to be set again whenever the palette changes.
    for (QLabel* label : headings_) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, WorkbenchTheme::secondary(palette()));
        label->setPalette(p);
    }
    // New options can change the natural widths, so the choice of layout is made again.
    arrange();
}

void PDFNumberingPicker::setBusy(bool busy)
{
    busy_ = busy;
    setEnabled(!busy);
    update();
}

// Tries the layouts from widest to narrowest; an exact fit counts. If one line needs 260 and two
// lines need 180, then 260 gives oneLine, 200 gives twoLines and 150 gives compact, which is taken
// without measuring.
PDFNumberingPicker::Arrangement PDFNumberingPicker::fitting(int width) const
{
    if (oneLine_->sizeHint().width() <= width)
        return Arrangement::oneLine;
    if (twoLines_->sizeHint().width() <= width)
        return Arrangement::twoLines;
    return Arrangement::compact;
}

QWidget* PDFNumberingPicker::shown() const
{
    switch (arrangement_) {
    case Arrangement::oneLine:
        return oneLine_;
    case Arrangement::twoLines:
        return twoLines_;
    case Arrangement::compact:
        return compactLines_;
    }
    return oneLine_;
}

// Hides the other two containers and stretches the chosen one over the full width.
void PDFNumberingPicker::arrange()
{
    const Arrangement next = fitting(width());
    // The parent layout is told only when the arrangement changes, since a different arrangement
    // can need a different height. Telling it on every resize would ask for needless new layout
    // passes.
    if (next != arrangement_) {
        arrangement_ = next;
        updateGeometry();
    }
    for (QWidget* alternative : {oneLine_, twoLines_, compactLines_}) {
        const bool visible = alternative == shown();
        alternative->setVisible(visible);
        if (visible) {
            // The compact layout grows when its titles wrap, so its height has to be asked for at
            // this width.
            const int h = alternative->hasHeightForWidth() ? alternative->heightForWidth(width())
                                                           : alternative->sizeHint().height();
            alternative->setGeometry(0, 0, width(), std::max(h, 0));
        }
    }
}

// The preferred width is that of the widest arrangement, so the picker sits on one line when the
// parent has room.
QSize PDFNumberingPicker::sizeHint() const
{
    return {oneLine_->sizeHint().width(), heightForWidth(oneLine_->sizeHint().width())};
}

// The minimum width comes from the compact layout; taking it from the one-line layout would keep
// the parent from ever making the picker narrow enough for the others.
QSize PDFNumberingPicker::minimumSizeHint() const
{
    return {compactLines_->minimumSizeHint().width(), oneLine_->sizeHint().height()};
}

// Works from the arrangement that `width` would lead to and not from arrangement_, because a
// parent layout asks about widths before it applies one.
int PDFNumberingPicker::heightForWidth(int width) const
{
    QWidget* alternative = nullptr;
    switch (fitting(width)) {
    case Arrangement::oneLine:
        alternative = oneLine_;
        break;
    case Arrangement::twoLines:
        alternative = twoLines_;
        break;
    case Arrangement::compact:
        alternative = compactLines_;
        break;
    }
    return alternative->hasHeightForWidth() ? alternative->heightForWidth(width) : alternative->sizeHint().height();
}

void PDFNumberingPicker::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrange();
}

void PDFNumberingPicker::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // refresh() changes only the labels' palettes, not this widget's own, so it does not bring
    // this event back.
    if (event->type() == QEvent::PaletteChange)
        refresh();
    // The strip's opacity depends on whether it is enabled, so it needs repainting.
    if (event->type() == QEvent::EnabledChange)
        compact_->update();
}

// A reused card keeps the picker and the binding it was created with, and the `mode` passed in is
// then ignored. The binding must therefore look up its item on each call, as the one from
// itemMode() does by id. When `existing` is null or another kind of widget, it is left untouched
// and a new card is returned.
WorkbenchFileCard* PDFNumberingPicker::fileCard(const WorkbenchFileCard::Fields& fields, QWidget* existing,
                                                WorkbenchBinding<PDFPageNumbering::Mode> mode, bool busy)
{
    auto* card = qobject_cast<WorkbenchFileCard*>(existing);
    if (!card) {
        auto* picker = new PDFNumberingPicker(fields.name, std::move(mode));
        picker->setBusy(busy);
        card = new WorkbenchFileCard(fields, nullptr, picker);
    } else {
        card->setFields(fields);
        if (auto* picker = qobject_cast<PDFNumberingPicker*>(card->footer())) {
            picker->setBusy(busy);
            picker->refresh();
        }
    }
    card->setAccessibleName(fields.name);
    card->setAccessibleDescription(fields.information);
    return card;
}
