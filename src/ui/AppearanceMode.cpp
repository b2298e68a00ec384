/*
 * Translates each appearance mode into its stored text, menu title and symbol name, and turns
 * stored text back into a mode. The reverse lookup tries each mode against rawValue, so both
 * directions share one set of strings.
 */
#include "ui/AppearanceMode.h"

QString AppearanceModes::rawValue(AppearanceMode mode)
{
    switch (mode) {
    case AppearanceMode::light:
        return QStringLiteral("light");
    case AppearanceMode::dark:
        return QStringLiteral("dark");
    case AppearanceMode::automatic:
        // Leaving the switch here lets the final return serve both automatic and a value outside
        // the enumeration.
        break;
    }
    return QStringLiteral("auto");
}

std::optional<AppearanceMode> AppearanceModes::fromRawValue(const QString& text)
{
    for (const AppearanceMode mode : all)
        if (text == rawValue(mode))
            return mode;
    return std::nullopt;
}

QString AppearanceModes::title(AppearanceMode mode)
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

QString AppearanceModes::symbol(AppearanceMode mode)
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
