/*
 * A flat button that paints its own globe icon and label and, when clicked, passes the support
 * address to WorkbenchWebsite::open along with its window and the opener callback. That callback
 * is one value shared by every link, so setOpener affects links that already exist. sizeHint and
 * paintEvent repeat the same icon and gap arithmetic and must change together.
 */
#include "ui/WorkbenchSupportLink.h"

#include "ui/WorkbenchIcons.h"
#include "ui/WorkbenchTheme.h"
#include "ui/WorkbenchTypography.h"
#include "ui/WorkbenchWebsite.h"

#include <QPainter>
#include <QUrl>

#include <cmath>

namespace {

std::function<bool(const QUrl&)>& supportOpener()
{
    // Empty until setOpener runs; the click handler passes it on in that state too.
    static std::function<bool(const QUrl&)> opener;
    return opener;
}

} // namespace

WorkbenchSupportLink::WorkbenchSupportLink(QWidget* parent) : QAbstractButton(parent)
{
    setText(QStringLiteral("技术支持"));
    setFont(WorkbenchTypography::detail());
    setToolTip(QStringLiteral("在默认浏览器打开技术支持页面"));
    setAccessibleName(text());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this,
            [this] { WorkbenchWebsite::open(WorkbenchWebsite::support(), window(), supportOpener()); });
}

void WorkbenchSupportLink::setOpener(std::function<bool(const QUrl&)> opener) { supportOpener() = std::move(opener); }

QSize WorkbenchSupportLink::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    const int icon = metrics.height() - 2;
    // Icon, 4 px gap, text rounded up, 1 px spare: font height 14 and text 40.3 wide give 12 + 4 +
    // 41 + 1 = 58.
    return QSize(icon + 4 + static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) + 1,
                 metrics.height() + 2);
}

void WorkbenchSupportLink::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QFontMetrics metrics = fontMetrics();
    const int icon = metrics.height() - 2;
    QColor iconColor = WorkbenchTheme::accent(palette());
    QColor textColor = WorkbenchTheme::secondary(palette());
    // Pressed feedback comes from colour alone, as no button frame is drawn.
    if (isDown()) {
        iconColor = iconColor.darker(130);
        textColor = WorkbenchTheme::ink(palette());
    }
    painter.drawPixmap(QRect(0, (height() - icon) / 2, icon, icon),
                       WorkbenchIcons::pixmap(QStringLiteral("globe"), iconColor, icon, devicePixelRatioF()));
    painter.setPen(textColor);
    painter.drawText(QRect(icon + 4, 0, width() - icon - 4, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}
