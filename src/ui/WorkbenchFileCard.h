#pragma once

#include <QWidget>

#include <functional>

class QAbstractButton;
class QHBoxLayout;
class QVBoxLayout;
class WorkbenchElidedLabel;
class WorkbenchIconButton;

// The one row look of every file list: a symbol tile, the item's name (one line, elided in the
// middle), one information line (elided at the end, red when it is a warning), the owner's row
// controls, a remove button and a footer, on the selectable-card look with corner radius 8.
//
// The card owns nothing: the owner passes its values again whenever they change (setFields). It
// only draws and calls back: a click elsewhere on the card is left to the owner (the sortable list
// selects the row). Main thread only.
class WorkbenchFileCard : public QWidget {
    Q_OBJECT
public:
    struct Fields {
        QString icon;                  // symbol name of the tile
        QString name;                  // first line
        QString information;           // one line of detail
        bool warning = false;          // the information line is a warning
        bool selected = false;         // the selected row
        bool busy = false;             // the owner works: rename and remove are disabled
        std::function<void()> rename;  // present: a "改名" pencil button calls it
        QString removeLabel;           // tooltip and accessible name of the remove button
        std::function<void()> remove;
    };

    // `actions` (row controls before the remove button, kept at their ideal width) and `footer`
    // (under the two text lines) are taken over by the card; either may be null.
    explicit WorkbenchFileCard(Fields fields, QWidget* actions = nullptr, QWidget* footer = nullptr,
                               QWidget* parent = nullptr);

    void setFields(Fields fields);
    const Fields& fields() const { return fields_; }

    QWidget* actions() const { return actions_; }
    QWidget* footer() const { return footer_; }

    // Inspection (tests, accessibility).
    QAbstractButton* renameButton() const;
    QAbstractButton* removeButton() const;
    QWidget* nameLabel() const;
    QWidget* informationLabel() const;

    static constexpr double cornerRadius = 8;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    Fields fields_;
    QWidget* tile_ = nullptr;
    WorkbenchElidedLabel* name_ = nullptr;
    WorkbenchElidedLabel* information_ = nullptr;
    WorkbenchIconButton* renameButton_ = nullptr;
    WorkbenchIconButton* removeButton_ = nullptr;
    QWidget* actions_ = nullptr;
    QWidget* footer_ = nullptr;
};
