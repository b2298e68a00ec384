#pragma once

#include <QString>

#include <array>

// The window appearance the user picks: follow the platform, or force light or dark. A mode's
// position (0 to 2) is the tag of its menu item; its raw value is what the setting
// "workbench.appearanceMode" stores.
enum class AppearanceMode { automatic, light, dark };

namespace AppearanceModes {

inline constexpr std::array<AppearanceMode, 3> all{AppearanceMode::automatic, AppearanceMode::light,
                                                   AppearanceMode::dark};

inline const QString settingKey = QStringLiteral("workbench.appearanceMode");

inline int position(AppearanceMode mode) { return static_cast<int>(mode); }

inline QString rawValue(AppearanceMode mode)
{
    switch (mode) {
    case AppearanceMode::light:
        return QStringLiteral("light");
    case AppearanceMode::dark:
        return QStringLiteral("dark");
    case AppearanceMode::automatic:
        break;
    }
    return QStringLiteral("auto");
}

// A stored value, matched exactly: "light" and "dark" name their modes, anything else (missing,
// "auto", "Dark") is automatic.
inline AppearanceMode fromStored(const QString& stored)
{
    if (stored == QLatin1String("light"))
        return AppearanceMode::light;
    if (stored == QLatin1String("dark"))
        return AppearanceMode::dark;
    return AppearanceMode::automatic;
}

inline QString title(AppearanceMode mode)
{
    switch (mode) {
    case AppearanceMode::light:
        return QStringLiteral("浅色");
    case AppearanceMode::dark:
        return QStringLiteral("深色");
    case AppearanceMode::automatic:
        break;
    }
    return QStringLiteral("跟随系统");
}

// The symbol of the toolbar button and the popover row.
inline QString symbol(AppearanceMode mode)
{
    switch (mode) {
    case AppearanceMode::light:
        return QStringLiteral("sun.max");
    case AppearanceMode::dark:
        return QStringLiteral("moon");
    case AppearanceMode::automatic:
        break;
    }
    return QStringLiteral("circle.lefthalf.filled");
}

} // namespace AppearanceModes
