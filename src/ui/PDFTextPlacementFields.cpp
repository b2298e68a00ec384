/*
 * Shows a placement draft as a form, with draft_ as the single source of what the controls
 * display. A user's change arrives by a control's signal; edit() applies it to draft_, refresh()
 * writes the draft back into all controls, and edited() passes it on. setDraft() takes the same
 * way without the signal. While refresh() runs, refreshing_ is set, so the change signals caused
 * by its own writes are ignored and do not count as edits.
 */
#include "ui/PDFTextPlacementFields.h"

#include "ui/WorkbenchInputStyle.h"
#include "ui/WorkbenchSegmentedPicker.h"
#include "ui/WorkbenchTheme.h"
#include "ui/WorkbenchTypography.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

using PDFPageNumbering::Font;
using PDFPageNumbering::Position;

namespace {

QString positionTitle(const Position& position)
{
    switch (position) {
    case Position::bottomLeft:
        return QStringLiteral("左下");
    case Position::bottomCenter:
        return QStringLiteral("下方居中");
    case Position::bottomRight:
        return QStringLiteral("右下");
    }
    return {};
}

// Plain format keeps Qt from detecting markup in the text.
QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

PDFTextPlacementFields::PDFTextPlacementFields(const QString& title, const PDFTextPlacementDraft& draft,
                                               QWidget* parent)
    : QWidget(parent), draft_(draft)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    position_ = new WorkbenchSegmentedPicker(title, this);
    column->addWidget(position_);
    column->addWidget(numberField(QStringLiteral("底部边距"), QStringLiteral("mm"), bottom_));
    // The row is kept because refresh() disables it at bottom centre.
    sideRow_ = numberField(QStringLiteral("侧边距"), QStringLiteral("mm"), side_);
    column->addWidget(sideRow_);

    auto* fontRow = new QWidget(this);
    auto* fontLayout = new QHBoxLayout(fontRow);
    fontLayout->setContentsMargins(0, 0, 0, 0);
    fontLayout->addWidget(plainLabel(QStringLiteral("字体"), fontRow));
    fontLayout->addStretch(1);
    font_ = new QComboBox(fontRow);
    font_->setAccessibleName(QStringLiteral("字体"));
    // Items are added in the order of allFonts, and the handler below turns an index back into a
    // font by that same order.
    for (Font font : PDFPageNumbering::allFonts)
        font_->addItem(PDFPageNumbering::displayName(font), static_cast<int>(font));
    font_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    font_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    fontLayout->addWidget(font_);
    column->addWidget(fontRow);

    column->addWidget(numberField(QStringLiteral("字号"), QStringLiteral("pt"), fontSize_));

    message_ = plainLabel(PDFTextPlacementDraft::invalidMessage(), this);
    message_->setFont(WorkbenchTypography::detail());
    message_->setWordWrap(true);
    column->addWidget(message_);

    connect(bottom_, &QLineEdit::textChanged, this, [this](const QString& text) {
        edit([&](PDFTextPlacementDraft& d) { d.bottom = text; });
    });
    connect(side_, &QLineEdit::textChanged, this, [this](const QString& text) {
        edit([&](PDFTextPlacementDraft& d) { d.side = text; });
    });
    connect(fontSize_, &QLineEdit::textChanged, this, [this](const QString& text) {
        edit([&](PDFTextPlacementDraft& d) { d.fontSize = text; });
    });
    connect(font_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // A combo box reports -1 when nothing is selected, which must not be used as an array
        // index.
        if (index < 0 || index >= static_cast<int>(PDFPageNumbering::allFonts.size()))
            return;
        edit([&](PDFTextPlacementDraft& d) { d.font = PDFPageNumbering::allFonts[static_cast<size_t>(index)]; });
    });
    // The signals are already connected here, so the first filling relies on refreshing_ to stay
    // silent.
    refresh();
}

// Builds one row of label, input and unit. The new input is handed back through `field`, a
// reference to the member, so the rows must be built before the constructor connects to those
// members.
QWidget* PDFTextPlacementFields::numberField(const QString& label, const QString& unit, QLineEdit*& field)
{
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(plainLabel(label, row));
    layout->addStretch(1);
    field = new QLineEdit(row);
    field->setPlaceholderText(label);
    field->setAccessibleName(label);
    field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    field->setFixedWidth(80);
    // The window is the only drop target; a dropped file must not become a margin.
    field->setAcceptDrops(false);
    workbenchTextField(field, true);
    layout->addWidget(field);
    QLabel* unitLabel = plainLabel(unit, row);
    // One width for "mm" and "pt", so the fields line up.
    unitLabel->setMinimumWidth(unitLabel->fontMetrics().horizontalAdvance(QStringLiteral("mm")));
    units_ << unitLabel;
    layout->addWidget(unitLabel);
    return row;
}

void PDFTextPlacementFields::setDraft(const PDFTextPlacementDraft& draft)
{
    draft_ = draft;
    refresh();
}

// Every user change passes through here. The controls are refreshed before the signal goes out, so
// a receiver finds the form already matching the new draft, including the message and the enabled
// state of the side margin.
void PDFTextPlacementFields::edit(const std::function<void(PDFTextPlacementDraft&)>& change)
{
    if (refreshing_)
        return;
    change(draft_);
    refresh();
    emit edited(draft_);
}

void PDFTextPlacementFields::refresh()
{
    // Set before the first write to a control and cleared after the last one; an early return in
    // between would leave the form deaf to edits.
    refreshing_ = true;
    std::vector<Position> positions(PDFPageNumbering::allPositions.begin(), PDFPageNumbering::allPositions.end());
    position_->setOptions<Position>(positions, positionTitle, draft_.position, [this](const Position& picked) {
        edit([&](PDFTextPlacementDraft& d) { d.position = picked; });
    });
    const auto show = [](QLineEdit* field, const QString& text) {
        // Setting a text moves the cursor to the end. When the user types 5 into "12" after the 1,
        // the draft already holds "152", so the field is left alone and the cursor stays in place.
        if (field->text() != text)
            field->setText(text);
    };
    show(bottom_, draft_.bottom);
    show(side_, draft_.side);
    show(fontSize_, draft_.fontSize);
    // Uses the enumeration value as the index, so the values of Font must count from 0 in the
    // order of allFonts.
    font_->setCurrentIndex(static_cast<int>(draft_.font));
    // At bottom centre the side margin cannot be edited, and an unacceptable text left in it does
    // not make the draft invalid.
    sideRow_->setEnabled(draft_.position != Position::bottomCenter);

    QPalette red = message_->palette();
    red.setColor(QPalette::WindowText, WorkbenchTheme::unavailableRed(palette()));
    message_->setPalette(red);
    // The message follows the same check that decides whether the draft yields settings, so the
    // two cannot disagree.
    message_->setVisible(!draft_.settings().has_value());
    for (QLabel* unit : units_) {
        QPalette secondary = unit->palette();
        secondary.setColor(QPalette::WindowText, WorkbenchTheme::secondary(palette()));
        unit->setPalette(secondary);
    }
    refreshing_ = false;
}

void PDFTextPlacementFields::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The guard prevents a nested refresh, which would clear refreshing_ while the outer one is
    // still writing to the controls.
    if (event->type() == QEvent::PaletteChange && !refreshing_)
        refresh();
}
