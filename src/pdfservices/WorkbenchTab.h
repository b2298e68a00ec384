#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

// The four tool pages, in toolbar and menu order. A tab's position (0 to 3) is the tag of its
// toolbar button and menu item; its raw value ("1" to "4") is also the owner key under which
// thumbnails are cached.
enum class WorkbenchTab { labels, merge, split, watermark };

namespace WorkbenchTabs {

inline constexpr std::array<WorkbenchTab, 4> all{WorkbenchTab::labels, WorkbenchTab::merge, WorkbenchTab::split,
                                                 WorkbenchTab::watermark};

inline int position(WorkbenchTab tab) { return static_cast<int>(tab); }

// The tab at `position`; nothing outside 0…3.
inline std::optional<WorkbenchTab> at(int position)
{
    if (position < 0 || position >= static_cast<int>(all.size()))
        return std::nullopt;
    return all[static_cast<size_t>(position)];
}

inline QString rawValue(WorkbenchTab tab) { return QString::number(position(tab) + 1); }

// Exactly "1" to "4"; any other text gives nothing.
inline std::optional<WorkbenchTab> fromRawValue(QStringView raw)
{
    if (raw.size() != 1 || raw[0] < u'1' || raw[0] > u'4')
        return std::nullopt;
    return at(raw[0].unicode() - u'1');
}

inline QString title(WorkbenchTab tab)
{
    switch (tab) {
    case WorkbenchTab::labels:
        return QStringLiteral("码标生成");
    case WorkbenchTab::merge:
        return QStringLiteral("PDF合并");
    case WorkbenchTab::split:
        return QStringLiteral("PDF拆分");
    case WorkbenchTab::watermark:
        return QStringLiteral("添加水印");
    }
    return {};
}

} // namespace WorkbenchTabs
