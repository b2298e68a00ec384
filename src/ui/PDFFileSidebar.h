#pragma once

#include "platform/fs/UuidText.h"
#include "ui/WorkbenchBinding.h"
#include "ui/WorkbenchSortableList.h"

#include <QString>
#include <QStringList>
#include <QUuid>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

class QStackedLayout;
class PDFNumberSettingsFooter;
class WorkbenchListHeader;
class WorkbenchListKeyboardNavigation;

// The file column of every tab page: the list header (title and the tab's actions), the tab's rows
// in a reorderable list (or the tab's empty view when there are none) and the page-number footer.
// The sidebar owns no data: the tab passes its rows, selection and flags again whenever they change
// (setFields) and keeps the selection in its store; rows are identified by their upper-case UUID
// text. While busy the list is disabled, moves are refused without asking the tab and the Delete
// keys pass on; without file drops pressing and dragging are off but deleting still works. Main
// thread only.
class PDFFileSidebar : public QWidget {
    Q_OBJECT
public:
    struct Fields {
        QString title;
        QStringList items; // row identifiers, in display order
        std::optional<QString> selection;
        bool busy = false;
        bool acceptsFileDrops = true;
        bool canDelete = false;

        // Fields titled `title` whose rows are `items` (values with a QUuid `id`), in order, with
        // `selection`; the flags keep their defaults.
        template <class Items>
        static Fields listing(QString title, const Items& items, const std::optional<QUuid>& selection)
        {
            Fields fields;
            fields.title = std::move(title);
            for (const auto& item : items)
                fields.items << UuidText::write(item.id);
            if (selection)
                fields.selection = UuidText::write(*selection);
            return fields;
        }
    };

    struct Actions {
        // The list's writes to the selection (a press, a cancel restoring the earlier one).
        std::function<void(const std::optional<QString>&)> select;
        // Removes the selected row; absent: the Delete keys pass on.
        std::function<void()> onDelete;
        // Reorders the tab's rows (source row text, target row text); true when a row moved.
        std::function<bool(const QString&, const QString&)> move;
    };

    // Takes over `headerActions`, `empty` and `settings` (each may be null). `row` builds or
    // updates the widget of a row, as WorkbenchSortableList::RowBuilder.
    PDFFileSidebar(QWidget* headerActions, QWidget* empty, WorkbenchSortableList::RowBuilder row, QWidget* settings,
                   Actions actions, QWidget* parent = nullptr);

    // Rows are built again only where needed: all of them when the items change, otherwise only
    // the rows whose selection look changed. A tab whose row contents change without the items
    // changing calls refreshRows.
    void setFields(Fields fields);
    const Fields& fields() const { return fields_; }
    void refreshRows(const QStringList& ids);
    void refreshAllRows();

    // Inspection (tests, screenshots).
    WorkbenchListHeader* header() const { return header_; }
    WorkbenchSortableList* list() const { return list_; }
    QWidget* emptyView() const { return empty_; }
    PDFNumberSettingsFooter* footer() const { return footer_; }

private:
    void refresh(bool itemsChanged, const std::optional<QString>& previousSelection);

    Fields fields_;
    Actions actions_;
    WorkbenchListHeader* header_ = nullptr;
    QStackedLayout* body_ = nullptr;
    QWidget* empty_ = nullptr;
    WorkbenchSortableList* list_ = nullptr;
    WorkbenchListKeyboardNavigation* keys_ = nullptr;
    PDFNumberSettingsFooter* footer_ = nullptr;
};

// The previous/next file action a tab publishes as its moveFile action, or nothing: while busy, with
// no items, or with a single item that is already selected (or anything selected). The action
// keeps the items as they are now and moves the selection by `step` without wrapping around; from
// no selection (or one not among the items) a step of 1 or more selects the first item and a step
// of 0 or less the last. `Item` has a QUuid `id`.
template <class Items>
std::function<void(int)> fileNavigation(const Items& items, WorkbenchBinding<std::optional<QUuid>> selection, bool busy)
{
    const auto count = static_cast<long long>(items.size());
    if (busy || count == 0)
        return {};
    if (count == 1 && selection.get().has_value())
        return {};
    std::vector<QUuid> ids;
    ids.reserve(static_cast<size_t>(count));
    for (const auto& item : items)
        ids.push_back(item.id);
    return [ids = std::move(ids), selection = std::move(selection)](int step) {
        if (ids.empty())
            return;
        const std::optional<QUuid> current = selection.get();
        const auto found = current ? std::find(ids.begin(), ids.end(), *current) : ids.end();
        if (found == ids.end()) {
            selection.set(step >= 1 ? ids.front() : ids.back());
            return;
        }
        const long long target = static_cast<long long>(found - ids.begin()) + step;
        if (target < 0 || target >= static_cast<long long>(ids.size()))
            return;
        selection.set(ids[static_cast<size_t>(target)]);
    };
}

// Moves the row whose upper-case UUID text is `source` to the position the row `target` had, in
// place; true when a row moved. Equal texts, or a text that names no row exactly (lower case
// included), change nothing and answer false. `Item` has a QUuid `id`.
template <class Items>
bool moveWorkbenchRow(Items& items, const QString& source, const QString& target)
{
    if (source == target)
        return false;
    long long from = -1;
    long long to = -1;
    long long index = 0;
    for (const auto& item : items) {
        const QString text = UuidText::write(item.id);
        if (from < 0 && text == source)
            from = index;
        if (to < 0 && text == target)
            to = index;
        ++index;
    }
    if (from < 0 || to < 0)
        return false;
    auto moved = std::move(items[static_cast<size_t>(from)]);
    items.erase(items.begin() + from);
    items.insert(items.begin() + to, std::move(moved));
    return true;
}
