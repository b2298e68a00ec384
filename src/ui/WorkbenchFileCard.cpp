/*
 * Builds one row of a file list and keeps its look in step with the values last passed in. The
 * constructor makes the child widgets and hands its values to setFields, which stores them, has
 * refresh copy them into the children and then tells accessibility clients what changed. The
 * buttons look up their callbacks in the stored fields at the moment of the click, so new values
 * need no new connections. The card paints its own background, with the selected look, while the
 * tile and labels draw themselves on top of it.
 */
#include "ui/WorkbenchFileCard.h"

#include "ui/WorkbenchAccessibility.h"
#include "ui/WorkbenchElidedLabel.h"
#include "ui/WorkbenchIconButton.h"
#include "ui/WorkbenchIcons.h"
#include "ui/WorkbenchSelectableCard.h"
#include "ui/WorkbenchTheme.h"
#include "ui/WorkbenchTypography.h"

#include <QAccessible>
#include <QTimer>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The 34 × 39 symbol tile: the symbol in the accent on a faint accent plate.
class SymbolTile : public QWidget {
public:
    explicit SymbolTile(QWidget* parent) : QWidget(parent) { setFixedSize(34, 39); }

    void setSymbol(const QString& symbol)
    {
        // An equal symbol needs no repaint; this matters because the card passes the symbol on
        // every refresh, even when only the information line changed.
        if (symbol == symbol_)
            return;
        symbol_ = symbol;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor plate = WorkbenchTheme::accent(palette());
        plate.setAlphaF(0.09);
        painter.setPen(Qt::NoPen);
        painter.setBrush(plate);
        painter.drawRoundedRect(QRectF(rect()), 7, 7);
        const int side = 20;
        // Centres the symbol with whole-pixel division: x is (34 - 20) / 2 = 7 and y is (39 - 20)
        // / 2 = 9. The device pixel ratio is read at each paint, so the symbol follows a move to a
        // screen with another scale.
        painter.drawPixmap(QRect((width() - side) / 2, (height() - side) / 2, side, side),
                           WorkbenchIcons::pixmap(symbol_, WorkbenchTheme::accent(palette()), side, devicePixelRatioF()));
    }

private:
    QString symbol_;
};

// These two are passed to the information label as functions of a palette, not as finished
// colours; refresh picks one of them by the warning flag.
QColor secondaryText(const QPalette& palette) { return WorkbenchTheme::secondary(palette); }
QColor warningText(const QPalette& palette) { return WorkbenchTheme::unavailableRed(palette); }

} // namespace

WorkbenchFileCard::WorkbenchFileCard(Fields fields, QWidget* actions, QWidget* footer, QWidget* parent)
    : QWidget(parent), actions_(actions), footer_(footer)
{
    installWorkbenchAccessibility();
    // The fixed vertical policy holds the card at the height its layout asks for, so spare height
    // in a list does not stretch the rows.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(10);
    // Kept as a plain QWidget pointer because the tile's type is local to this file; refresh casts
    // it back, so nothing but a SymbolTile may be stored here.
    tile_ = new SymbolTile(this);
    row->addWidget(tile_, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    column->setContentsMargins(0, 0, 0, 0);
    row->addLayout(column, 1);

    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(6);
    name_ = new WorkbenchElidedLabel(Qt::ElideMiddle, this);
    name_->setFont(WorkbenchTypography::weighted(WorkbenchTypography::body(), QFont::DemiBold));
    nameRow->addWidget(name_, 1);
    renameButton_ = new WorkbenchIconButton(QStringLiteral("pencil"), QStringLiteral("改名"), this);
    // Reads the callback through the card at click time. Copying it into the connection would keep
    // calling the first one after setFields has replaced it.
    connect(renameButton_, &QAbstractButton::clicked, this, [this] {
        if (fields_.rename)
            fields_.rename();
    });
    nameRow->addWidget(renameButton_);
    column->addLayout(nameRow);

    auto* informationRow = new QHBoxLayout;
    informationRow->setSpacing(6);
    information_ = new WorkbenchElidedLabel(Qt::ElideRight, this);
    information_->setFont(WorkbenchTypography::detail());
    // In a narrow list the date goes before the page count and the size are cut.
    information_->setDroppableTail(QStringLiteral(" · "), 2);
    informationRow->addWidget(information_, 1);
    if (actions_) {
        actions_->setParent(this);
        // Row controls keep their ideal width.
        actions_->setSizePolicy(QSizePolicy::Fixed, actions_->sizePolicy().verticalPolicy());
        informationRow->addWidget(actions_, 0, Qt::AlignVCenter);
    }
    // Made without a label; refresh fills in the tooltip and accessible name from removeLabel.
    removeButton_ = new WorkbenchIconButton(QStringLiteral("trash"), QString(), this);
    connect(removeButton_, &QAbstractButton::clicked, this, [this] {
        if (fields_.remove)
            fields_.remove();
    });
    informationRow->addWidget(removeButton_);
    column->addLayout(informationRow);

    if (footer_) {
        footer_->setParent(this);
        column->addWidget(footer_);
    }

    // Must come after all the children exist, since refresh writes to each of them without null
    // checks. The stored fields still hold their defaults here, so a non-empty information line or
    // a selected card counts as a change.
    setFields(std::move(fields));
    // A tab may make a row's card anew when its look changes: a card born selected says so once it
    // stands in its list, or a screen reader would not hear the new selection.
    if (fields_.selected)
        QTimer::singleShot(0, this, [this] {
            // The selection may have been cleared between construction and this turn of the event
            // loop. The card is the timer's context object, so a card destroyed before then gets
            // no call.
            if (!fields_.selected)
                return;
            QAccessible::State changed;
            changed.selected = true;
            QAccessibleStateChangeEvent event(this, changed);
            QAccessible::updateAccessibility(&event);
        });
}

// Compares first, because the move overwrites the old values, and notifies last, so a client that
// queries the card on the event finds the new texts already in place.
void WorkbenchFileCard::setFields(Fields fields)
{
    const bool selectionChanged = fields.selected != fields_.selected;
    const bool informationChanged = fields.information != fields_.information;
    fields_ = std::move(fields);
    refresh();
    if (selectionChanged) {
        // The state names what changed, not its new value: selected is set to true for a
        // deselection as well, and the client asks the card for its current state.
        QAccessible::State changed;
        changed.selected = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
    if (informationChanged && QAccessible::isActive()) {
        // Takes the text from the stored fields, as the parameter has been moved from by now.
        QAccessibleValueChangeEvent value(this, fields_.information);
        QAccessible::updateAccessibility(&value);
    }
}

QAbstractButton* WorkbenchFileCard::renameButton() const { return renameButton_; }
QAbstractButton* WorkbenchFileCard::removeButton() const { return removeButton_; }
QWidget* WorkbenchFileCard::nameLabel() const { return name_; }
QWidget* WorkbenchFileCard::informationLabel() const { return information_; }

// Writes every field to its widget whatever has changed. The rename button disappears without a
// callback, while the remove button stays visible and its click then does nothing. Busy disables
// both buttons but not the owner's row controls.
void WorkbenchFileCard::refresh()
{
    static_cast<SymbolTile*>(tile_)->setSymbol(fields_.icon);
    name_->setText(fields_.name);
    information_->setText(fields_.information);
    information_->setColorRole(fields_.warning ? warningText : secondaryText);
    renameButton_->setVisible(static_cast<bool>(fields_.rename));
    renameButton_->setEnabled(!fields_.busy);
    removeButton_->setLabel(fields_.removeLabel);
    removeButton_->setEnabled(!fields_.busy);
    // The selected look is painted by the card itself, so changes in the children alone would not
    // bring it up to date.
    update();
}

void WorkbenchFileCard::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange)
        update();
    QWidget::changeEvent(event);
}

void WorkbenchFileCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    workbenchSelectableCard(painter, QRectF(rect()), palette(), fields_.selected, cornerRadius);
}
