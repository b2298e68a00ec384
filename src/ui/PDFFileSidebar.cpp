/*
 * Stacks a header, a body and a footer in one column, where the body shows either the empty view
 * or the sortable list. The tab's state comes in through setFields, which hands it to refresh,
 * while selections and moves go out through the callbacks in actions_. Those callbacks leave
 * fields_ untouched, so a new selection is recorded here only when the tab passes it back.
 */
#include "ui/PDFFileSidebar.h"

#include "ui/PDFNumberSettingsFooter.h"
#include "ui/WorkbenchListHeader.h"
#include "ui/WorkbenchListKeyboardNavigation.h"

#include <QStackedLayout>
#include <QVBoxLayout>

PDFFileSidebar::PDFFileSidebar(QWidget* headerActions, QWidget* empty, WorkbenchSortableList::RowBuilder row,
                               QWidget* settings, Actions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    header_ = new WorkbenchListHeader(QString(), headerActions, this);
    column->addWidget(header_);

    auto* body = new QWidget(this);
    body_ = new QStackedLayout(body);
    body_->setContentsMargins(0, 0, 0, 0);
    // The empty view fills the body, so a click anywhere in it reaches the tab's view.
    empty_ = empty ? empty : new QWidget(body);
    empty_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    body_->addWidget(empty_);

    list_ = new WorkbenchSortableList(body);
    list_->setHorizontalPadding(16);
    list_->setRowBuilder(std::move(row));
    list_->setSelectionWrite([this](const std::optional<QString>& selection) {
        if (actions_.select)
            actions_.select(selection);
    });
    list_->setMove([this](const QString& source, const QString& target) {
        if (fields_.busy || !actions_.move)
            return false;
        return actions_.move(source, target);
    });
    body_->addWidget(list_);
    keys_ = new WorkbenchListKeyboardNavigation(list_);
    column->addWidget(body, 1);

    footer_ = new PDFNumberSettingsFooter(settings, this);
    column->addWidget(footer_);

    // This first pass runs on default fields: there are no items, so the empty view shows until
    // setFields is called.
    refresh(true, std::nullopt);
}

void PDFFileSidebar::setFields(Fields fields)
{
    // The comparison and the old selection are taken first, because the move below overwrites
    // fields_.
    const bool itemsChanged = fields.items != fields_.items;
    const std::optional<QString> previous = fields_.selection;
    fields_ = std::move(fields);
    refresh(itemsChanged, previous);
}

void PDFFileSidebar::refreshRows(const QStringList& ids) { list_->refreshRows(ids); }

void PDFFileSidebar::refreshAllRows() { list_->setItems(fields_.items); }

void PDFFileSidebar::refresh(bool itemsChanged, const std::optional<QString>& previousSelection)
{
    header_->setTitle(fields_.title);
    list_->setAccessibleName(fields_.title);
    const bool empty = fields_.items.isEmpty();
    if (itemsChanged)
        list_->setItems(fields_.items);
    list_->setSelection(fields_.selection);
    // With the same items, only the rows losing and gaining the selection need a new look: from A
    // to B refreshes both, from nothing to B just B. Changed items have already gone through
    // setItems.
    if (!itemsChanged && previousSelection != fields_.selection) {
        QStringList changed;
        if (previousSelection)
            changed << *previousSelection;
        if (fields_.selection)
            changed << *fields_.selection;
        list_->refreshRows(changed);
    }
    list_->setEnabledForDrag(fields_.acceptsFileDrops && !fields_.busy);
    list_->setEnabled(!fields_.busy);
    keys_->setState({fields_.selection, fields_.canDelete && !fields_.busy, actions_.onDelete});
    body_->setCurrentWidget(empty ? empty_ : static_cast<QWidget*>(list_));
}
