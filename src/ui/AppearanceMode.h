#pragma once

#include <QString>

#include <array>
#include <optional>

// The window appearance the user picks: follow the platform, or force light or dark. A mode's
// position (0 to 2) is the tag of its menu item; its raw value is what the setting
// "workbench.appearanceMode" stores.
enum class AppearanceMode { automatic, light, dark };

namespace AppearanceModes {

inline constexpr std::array<AppearanceMode, 3> all{AppearanceMode::automatic, AppearanceMode::light,
                                                   AppearanceMode::dark};

inline const QString settingKey = QStringLiteral("workbench.appearanceMode");

inline int position(AppearanceMode mode) { return static_cast<int>(mode); }

QString rawValue(AppearanceMode mode);

// The mode whose raw value equals `text` exactly ("auto", "light", "dark"); nothing for any other
// text, the empty text and other letter cases included.
std::optional<AppearanceMode> fromRawValue(const QString& text);

// A stored value: an absent or unknown value counts as automatic.
inline AppearanceMode fromStored(const QString& stored)
{
    return fromRawValue(stored).value_or(AppearanceMode::automatic);
}

// The text of the appearance menus: "跟随系统", "浅色", "深色".
QString title(AppearanceMode mode);

// The symbol of the toolbar button and the popover row.
QString symbol(AppearanceMode mode);

} // namespace AppearanceModes
