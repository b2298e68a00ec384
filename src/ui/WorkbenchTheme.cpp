/*
 * Resolves each named colour in one of two ways: by reading a role of the given palette, or by
 * picking the light or dark entry of a fixed table according to isDark. The overloads without an
 * argument feed the application palette through the same functions. lightPalette and darkPalette
 * build the palettes those roles are read from, so changing a role there recolours every name
 * mapped to it.
 */
#include "ui/WorkbenchTheme.h"

#include <QGuiApplication>
#include <QStyle>
#include <QStyleFactory>

#include <memory>

namespace {

// Named system colours without a palette role, light and dark.
struct Named {
    QColor light;
    QColor dark;
    // Decided on each call, so one table entry serves widgets with light and dark palettes at the
    // same time.
    QColor pick(const QPalette& palette) const { return WorkbenchTheme::isDark(palette) ? dark : light; }
};

const Named systemRed{QColor(0xff, 0x3b, 0x30), QColor(0xff, 0x45, 0x3a)};
const Named systemOrange{QColor(0xff, 0x95, 0x00), QColor(0xff, 0x9f, 0x0a)};
const Named underPageBackground{QColor(0xe3, 0xe3, 0xe6), QColor(0x1c, 0x1c, 0x1e)};
// Alpha 0x1a is 26 of 255, about 10 %: black or white that tints whatever lies beneath, so the
// result depends on the surface it is painted on.
const Named quaternaryLabelColor{QColor(0, 0, 0, 0x1a), QColor(0xff, 0xff, 0xff, 0x1a)};

} // namespace

bool WorkbenchTheme::isDark(const QPalette& palette)
{
    // QColor lightness is the mean of the largest and smallest channel, 0 to 255. The window
    // colour of darkPalette, 2b 2b 2d, gives (45 + 43) / 2 = 44 and counts as dark; exactly 128
    // counts as light.
    return palette.color(QPalette::Window).lightness() < 128;
}

QColor WorkbenchTheme::accent(const QPalette& palette) { return palette.color(QPalette::Highlight); }
QColor WorkbenchTheme::ink(const QPalette& palette) { return palette.color(QPalette::WindowText); }
QColor WorkbenchTheme::secondary(const QPalette& palette) { return palette.color(QPalette::PlaceholderText); }
QColor WorkbenchTheme::cardBackground(const QPalette& palette) { return palette.color(QPalette::Base); }
QColor WorkbenchTheme::cardBorder(const QPalette& palette) { return palette.color(QPalette::Mid); }
QColor WorkbenchTheme::previewCanvas(const QPalette& palette) { return underPageBackground.pick(palette); }
QColor WorkbenchTheme::previewHeaderBackground(const QPalette& palette) { return palette.color(QPalette::Window); }
// The divider, border and cardBorder all end at the Mid role, so they cannot differ without a new
// source colour.
QColor WorkbenchTheme::previewHeaderDivider(const QPalette& palette) { return cardBorder(palette); }
QColor WorkbenchTheme::textBackground(const QPalette& palette) { return palette.color(QPalette::Base); }
QColor WorkbenchTheme::border(const QPalette& palette) { return cardBorder(palette); }
QColor WorkbenchTheme::unavailableRed(const QPalette& palette) { return systemRed.pick(palette); }
QColor WorkbenchTheme::warningAmber(const QPalette& palette) { return systemOrange.pick(palette); }
QColor WorkbenchTheme::alternateSelectedControlText(const QPalette& palette)
{
    return palette.color(QPalette::HighlightedText);
}
QColor WorkbenchTheme::quaternaryLabel(const QPalette& palette) { return quaternaryLabelColor.pick(palette); }

// These ignore a palette set on a single widget; painting code for such a widget needs the
// overload that takes its palette().
QColor WorkbenchTheme::accent() { return accent(QGuiApplication::palette()); }
QColor WorkbenchTheme::ink() { return ink(QGuiApplication::palette()); }
QColor WorkbenchTheme::secondary() { return secondary(QGuiApplication::palette()); }
QColor WorkbenchTheme::cardBackground() { return cardBackground(QGuiApplication::palette()); }
QColor WorkbenchTheme::cardBorder() { return cardBorder(QGuiApplication::palette()); }
QColor WorkbenchTheme::previewCanvas() { return previewCanvas(QGuiApplication::palette()); }
QColor WorkbenchTheme::previewHeaderBackground() { return previewHeaderBackground(QGuiApplication::palette()); }
QColor WorkbenchTheme::previewHeaderDivider() { return previewHeaderDivider(QGuiApplication::palette()); }
QColor WorkbenchTheme::textBackground() { return textBackground(QGuiApplication::palette()); }
QColor WorkbenchTheme::border() { return border(QGuiApplication::palette()); }
QColor WorkbenchTheme::unavailableRed() { return unavailableRed(QGuiApplication::palette()); }
QColor WorkbenchTheme::warningAmber() { return warningAmber(QGuiApplication::palette()); }

QPalette WorkbenchTheme::lightPalette()
{
    // The factory hands over ownership and returns null when the style is unavailable; the default
    // palette then serves as the base. The palette is a value, so it outlives the style freed on
    // return.
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette p = fusion ? fusion->standardPalette() : QPalette();
    // setColor without a group writes the active, inactive and disabled groups alike, so these
    // four roles look the same in a disabled widget.
    p.setColor(QPalette::Highlight, QColor(0x2f, 0x6f, 0xde));
    p.setColor(QPalette::HighlightedText, Qt::white);
    // Secondary text must stay readable on white cards (Fusion's placeholder grey is too faint).
    p.setColor(QPalette::PlaceholderText, QColor(0x6e, 0x6e, 0x73));
    p.setColor(QPalette::Mid, QColor(0xd1, 0xd1, 0xd6));
    return p;
}

QPalette WorkbenchTheme::darkPalette()
{
    // Starts from the default palette instead of Fusion's, so a role not set below, such as
    // LinkVisited, keeps whatever that default supplies.
    QPalette p;
    // Base is darker than Window, so cards and text fields appear sunk into the window; dim serves
    // both as secondary text and as disabled text.
    const QColor window(0x2b, 0x2b, 0x2d), base(0x1e, 0x1e, 0x20), text(0xf2, 0xf2, 0xf2), dim(0x98, 0x98, 0x9d);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0x26, 0x26, 0x28));
    p.setColor(QPalette::ToolTipBase, QColor(0x3a, 0x3a, 0x3c));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, dim);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3c));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, QColor(0x4a, 0x4a, 0x4c));
    p.setColor(QPalette::Midlight, QColor(0x40, 0x40, 0x42));
    // The separator: light enough to outline a card on the window background.
    p.setColor(QPalette::Mid, QColor(0x48, 0x48, 0x4a));
    p.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x1a));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, QColor(0x3d, 0x84, 0xf7));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x5c, 0x9d, 0xff));
    // Must follow the calls above: setting one of these roles without a group afterwards would
    // overwrite its disabled colour with the normal text colour.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, dim);
    return p;
}
