#pragma once

#include <QObject>

#include <utility>

// What the tab stores share in how they hold and announce their fields. Main thread only.

// Pages written so far and pages in all, of a tab's running export.
struct WorkbenchExportProgress {
    int completed = 0;
    int total = 0;
    bool operator==(const WorkbenchExportProgress&) const = default;
};

namespace WorkbenchStoreField {

// Stores `value` in `field`, a member of `store`, and then emits `signal` and `store.changed()`; a
// value equal to the stored one (by operator==: tasks by identity) changes and notifies nothing.
template <typename Store, typename T>
void assign(Store& store, T& field, T value, void (Store::*signal)())
{
    if (field == value)
        return;
    field = std::move(value);
    emit(store.*signal)();
    emit store.changed();
}

} // namespace WorkbenchStoreField
