#pragma once

#include <QObject>
#include <QString>

#include <optional>
#include <utility>

// What the tab stores share in how they hold and announce their fields. Main thread only.

// Pages written so far and pages in all, of a tab's running export.
struct WorkbenchExportProgress {
    int completed = 0;
    int total = 0;
    bool operator==(const WorkbenchExportProgress&) const = default;
};

namespace WorkbenchActivity {

// "正在导出 3 / 10 页".
inline QString exportProgressText(const WorkbenchExportProgress& progress)
{
    return QStringLiteral("正在导出 %1 / %2 页").arg(progress.completed).arg(progress.total);
}

// The header status of a page that imports and exports PDF files: the export with its progress
// while exporting, else the import while importing, else none.
inline std::optional<QString> fileStatus(bool exporting, const std::optional<WorkbenchExportProgress>& progress,
                                         bool importing)
{
    if (exporting)
        return progress ? exportProgressText(*progress) : QStringLiteral("正在导出 PDF");
    if (importing)
        return QStringLiteral("正在导入 PDF");
    return std::nullopt;
}

} // namespace WorkbenchActivity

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

namespace WorkbenchStoreEnvironment {

// Fills each of `members` left empty in `environment` (a null function or pointer) from
// Environment::standard(), which is made only when one is missing: the standard panels and prompts
// are not built for a store whose environment is complete.
template <typename Environment, typename... Member>
void complete(Environment& environment, Member Environment::*... members)
{
    if ((... && static_cast<bool>(environment.*members)))
        return;
    Environment standard = Environment::standard();
    const auto fill = [&](auto member) {
        if (!(environment.*member))
            environment.*member = std::move(standard.*member);
    };
    (fill(members), ...);
}

} // namespace WorkbenchStoreEnvironment
