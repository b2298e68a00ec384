/*
 * Paints the drop hint that floats over a page and keeps it fitted to that page. The prompt and
 * the refusal flag are the only stored state: setContent changes them and asks for a repaint, and
 * paintEvent derives the colour, symbol and capsule size from them each time. The overlay starts
 * hidden, and neither setContent nor followPage shows it, so the owner does that. Nothing here
 * watches the page's size; followPage has to be called again after a resize.
 */
#include "app/DropOverlay.h"

#include "ui/WorkbenchIcons.h"

#include <QPainter>

namespace {

constexpr int pageInset = 6;
constexpr qreal cornerRadius = 12;
constexpr qreal borderWidth = 2;
constexpr qreal labelMarginX = 18;
constexpr qreal labelMarginY = 11;
constexpr qreal symbolSize = 16;
constexpr qreal symbolGap = 6;

// Lightness runs from 0 to 255, so 128 splits the range in half.
bool isDark(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

} // namespace

DropOverlay::DropOverlay(QWidget* page) : QWidget(page)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setAcceptDrops(false);
    hide();
    followPage();
}

void DropOverlay::setContent(const QString& prompt, bool rejected)
{
    // Repeated feedback with the same text costs no repaint.
    if (prompt == prompt_ && rejected == rejected_)
        return;
    prompt_ = prompt;
    rejected_ = rejected;
    update();
}

QColor DropOverlay::tint() const
{
    if (rejected_)
        return isDark(palette()) ? QColor(255, 69, 58) : QColor(255, 59, 48);
    return palette().color(QPalette::Highlight);
}

void DropOverlay::followPage()
{
    // A 400 × 300 page gives an overlay of 388 × 288 at (6, 6).
    if (QWidget* page = parentWidget())
        setGeometry(page->rect().adjusted(pageInset, pageInset, -pageInset, -pageInset));
    // Siblings created later would otherwise be stacked above the hint.
    raise();
}

void DropOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = tint();

    QColor fill = color;
    fill.setAlphaF(0.09f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);

    // Qt strokes on the path's centre: inset by half the line width to keep the stroke inside.
    QPen border(color, borderWidth, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    border.setDashPattern({6 / borderWidth, 4 / borderWidth}); // dashes are counted in line widths
    border.setMiterLimit(10);
    painter.setPen(border);
    painter.setBrush(Qt::NoBrush);
    const qreal half = borderWidth / 2;
    // The radius shrinks with the inset, from 12 to 11, so the stroke's outer edge keeps the curve
    // of the fill.
    painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), cornerRadius - half, cornerRadius - half);

    QFont headline = font();
    headline.setBold(true);
    headline.setPixelSize(13);
    painter.setFont(headline);
    const QFontMetricsF metrics(headline);
    const qreal textWidth = metrics.horizontalAdvance(prompt_);
    const qreal contentHeight = std::max(metrics.height(), symbolSize);
    // A text 100 wide gives a capsule of 36 + 16 + 6 + 100 = 158. The prompt is neither wrapped
    // nor shortened, so a long one can make the capsule wider than the overlay.
    const QSizeF capsuleSize(labelMarginX * 2 + symbolSize + symbolGap + textWidth, labelMarginY * 2 + contentHeight);
    QRectF capsule(QPointF(0, 0), capsuleSize);
    capsule.moveCenter(QRectF(rect()).center());

    QColor material = palette().color(QPalette::Window);
    material.setAlphaF(0.92f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(material);
    const qreal radius = capsule.height() / 2;
    painter.drawRoundedRect(capsule, radius, radius);

    const QRectF symbolBox(capsule.left() + labelMarginX, capsule.center().y() - symbolSize / 2, symbolSize, symbolSize);
    const QString symbol = rejected_ ? QStringLiteral("exclamationmark.triangle") : QStringLiteral("tray.and.arrow.down");
    painter.drawPixmap(symbolBox.topLeft(),
                       WorkbenchIcons::pixmap(symbol, color, static_cast<int>(symbolSize), devicePixelRatioF()));
    painter.setPen(color);
    // The extra unit of width keeps rounding from clipping the last glyph.
    const QRectF textBox(symbolBox.right() + symbolGap, capsule.top(), textWidth + 1, capsule.height());
    painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, prompt_);
}
