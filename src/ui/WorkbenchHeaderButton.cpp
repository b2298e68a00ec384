/*
 * Draws a capsule button whose title shrinks, then elides, as the button gets narrower. The size
 * hints, the title scale and the elision test all rest on one width model: fixed padding and icon
 * space plus a text width that varies with the font size. Painting takes the scale from titleScale
 * and builds its font as contentWidth does, so what is measured and what is drawn agree. Setters
 * that change the title or help also rebuild the tooltip.
 */
#include "ui/WorkbenchHeaderButton.h"

#include "ui/WorkbenchIcons.h"
#include "ui/WorkbenchLayout.h"
#include "ui/WorkbenchTheme.h"
#include "ui/WorkbenchToolTip.h"
#include "ui/WorkbenchTypography.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Header buttons: large control size, capsule shape.
constexpr int buttonHeight = 30;
constexpr int buttonPadding = 14;
constexpr int buttonIcon = 15;
constexpr int buttonGap = 6;
// Below this scale the title is no longer shrunk but cut with an ellipsis.
constexpr double smallestScale = 0.8;

} // namespace

WorkbenchHeaderButton::WorkbenchHeaderButton(const QString& title, const QString& icon, bool prominent,
                                             std::optional<QString> help, QWidget* parent)
    : QAbstractButton(parent), icon_(icon), prominent_(prominent), help_(std::move(help))
{
    setText(title);
    setFont(WorkbenchTypography::body());
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(title);
    refreshTooltip();
}

void WorkbenchHeaderButton::setProminent(bool prominent)
{
    prominent_ = prominent;
    update();
}

void WorkbenchHeaderButton::setSymbol(const QString& icon)
{
    icon_ = icon;
    // Gaining or losing the symbol changes the width by 15 + 6 = 21, so the layout has to ask for
    // the size again.
    updateGeometry();
    update();
}

void WorkbenchHeaderButton::setHelp(std::optional<QString> help)
{
    help_ = std::move(help);
    refreshTooltip();
}

// Any help that is present wins, even an empty one; only an absent one falls back to the title.
void WorkbenchHeaderButton::refreshTooltip() { setToolTip(workbenchPlainToolTip(help_ ? *help_ : text())); }

void WorkbenchHeaderButton::setTitle(const QString& title)
{
    setText(title);
    setAccessibleName(title);
    refreshTooltip();
}

// Only the text scales. With an icon the fixed part is 2 * 14 + 15 + 6 = 49, so a title 60 wide
// gives 109 at full size. The font must be set in pixels, as Qt reports a pixel size of -1 for one
// set in points.
double WorkbenchHeaderButton::contentWidth(double scale) const
{
    QFont font = this->font();
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(font.pixelSize() * scale))));
    // Fractional advances: a width rounded down would elide a title that fits.
    const double textWidth = QFontMetricsF(font).horizontalAdvance(text());
    return 2 * buttonPadding + (icon_.isEmpty() ? 0 : buttonIcon + buttonGap) + textWidth;
}

QSize WorkbenchHeaderButton::sizeHint() const
{
    return QSize(static_cast<int>(std::ceil(contentWidth(1.0))), buttonHeight);
}

// Room for the padding, the icon and a lone ellipsis, so a layout may squeeze the button well past
// the point where its title is elided.
QSize WorkbenchHeaderButton::minimumSizeHint() const
{
    const int fixed = 2 * buttonPadding + (icon_.isEmpty() ? 0 : buttonIcon + buttonGap);
    return QSize(fixed + static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(QStringLiteral("…")))),
                 buttonHeight);
}

double WorkbenchHeaderButton::titleScale() const
{
    const double natural = contentWidth(1.0);
    if (width() >= natural)
        return 1.0;
    const double fixed = 2 * buttonPadding + (icon_.isEmpty() ? 0 : buttonIcon + buttonGap);
    const double textNatural = natural - fixed;
    if (textNatural <= 0)
        return 1.0;
    // With a natural width of 109, of which 49 is fixed, a button 103 wide gives 54 / 60 = 0.9. At
    // 90 the ratio is about 0.68 and is raised to 0.8, which leaves the rest to elision.
    return std::clamp((width() - fixed) / textNatural, smallestScale, 1.0);
}

// Uses the same half-pixel tolerance as the elision in paintEvent.
bool WorkbenchHeaderButton::isTitleElided() const { return width() + 0.5 < contentWidth(smallestScale); }

void WorkbenchHeaderButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette pal = palette();
    const QColor accent = WorkbenchLayout::headerAccent(pal);
    if (!isEnabled())
        painter.setOpacity(0.45);
    // Half a pixel is taken off each side, and a radius of half the remaining height makes the
    // ends full half circles: at a height of 30 it is 14.5.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = shape.height() / 2;
    QColor textColor;
    if (prominent_) {
        QColor fill = isDown() ? accent.darker(120) : accent;
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(shape, radius, radius);
        textColor = WorkbenchTheme::alternateSelectedControlText(pal);
    } else {
        QColor fill = accent;
        fill.setAlphaF(isDown() ? 0.22 : 0.12);
        painter.setPen(Qt::NoPen);
        // An opaque-style card fill goes under the faint accent, so the tint is laid over the card
        // colour rather than directly over the header.
        painter.setBrush(WorkbenchTheme::cardBackground(pal));
        painter.drawRoundedRect(shape, radius, radius);
        painter.setBrush(fill);
        painter.drawRoundedRect(shape, radius, radius);
        textColor = accent;
    }

    const double scale = titleScale();
    QFont font = this->font();
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(font.pixelSize() * scale))));
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    const int iconSpace = icon_.isEmpty() ? 0 : buttonIcon + buttonGap;
    // The extra half pixel keeps rounding from eliding a title that just fits; the lower bound
    // keeps a very narrow button from passing a negative width.
    const double available = std::max(0.0, double(width() - 2 * buttonPadding - iconSpace) + 0.5);
    const QString shown = metrics.elidedText(text(), Qt::ElideRight, available);
    const double contentWidth = iconSpace + metrics.horizontalAdvance(shown);
    // Centres icon and title as one group, but never starts left of the padding.
    double x = std::max(double(buttonPadding), (width() - contentWidth) / 2);
    if (!icon_.isEmpty()) {
        painter.drawPixmap(QRect(int(std::lround(x)), (height() - buttonIcon) / 2, buttonIcon, buttonIcon),
                           WorkbenchIcons::pixmap(icon_, textColor, buttonIcon, devicePixelRatioF()));
        x += iconSpace;
    }
    painter.setPen(textColor);
    painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
}
