/*
 * Fits one line of text to the current width in up to three stages, worked out again at each
 * paint. keptText() drops trailing parts at the full font size, shownFont() shrinks what remains,
 * and shownText() elides the result with that font. Without a separator the first two stages
 * change nothing. sizeHint() measures the whole text, so it does not depend on the current width.
 */
#include "ui/WorkbenchElidedLabel.h"
#include "ui/WorkbenchToolTip.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>

WorkbenchElidedLabel::WorkbenchElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QWidget(parent), mode_(mode)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
}

void WorkbenchElidedLabel::setText(const QString& text)
{
    if (text == text_)
        return;
    text_ = text;
    setToolTip(workbenchPlainToolTip(text));
    setAccessibleName(text);
    // The size hint depends on the text, so the layout has to ask for it again.
    updateGeometry();
    update();
}

void WorkbenchElidedLabel::setColorRole(ColorRole role)
{
    if (role == role_)
        return;
    role_ = role;
    update();
}

QColor WorkbenchElidedLabel::color() const
{
    return role_ ? role_(palette()) : palette().color(QPalette::WindowText);
}

void WorkbenchElidedLabel::setDroppableTail(const QString& separator, int kept)
{
    separator_ = separator;
    kept_ = std::max(1, kept);
    update();
}

QFont WorkbenchElidedLabel::shownFont() const
{
    QFont shown = font();
    if (separator_.isEmpty())
        return shown;
    // The kept parts shrink down to 0.8 of the size before they are elided.
    const QString kept = keptText();
    const double natural = QFontMetricsF(shown).horizontalAdvance(kept);
    const double width = contentsRect().width() + 0.5;
    if (natural > width && natural > 0) {
        // A text 100 wide with 90 available gets scale 0.9, so 20 pixels become 18. With 50
        // available the scale stops at 0.8, giving 16 pixels, and shownText() elides the rest.
        const double scale = std::max(0.8, width / natural);
        // pixelSize() is -1 for a font set in points; QFontInfo then supplies the resolved size.
        const double size = shown.pixelSize() > 0 ? shown.pixelSize() : QFontInfo(shown).pixelSize();
        shown.setPixelSize(std::max(1, static_cast<int>(std::floor(size * scale))));
    }
    return shown;
}

QString WorkbenchElidedLabel::keptText() const
{
    QString kept = text_;
    if (separator_.isEmpty())
        return kept;
    // Measures with font() rather than shownFont(), which calls this method and would recurse.
    const QFontMetricsF metrics(font());
    const double width = contentsRect().width() + 0.5;
    // Whole parts go from the end first, down to the leading ones that must stay.
    while (metrics.horizontalAdvance(kept) > width && kept.count(separator_) >= kept_) {
        // With three parts and kept_ at 2, two separators allow one cut; the single separator left
        // then ends the loop.
        const qsizetype cut = kept.lastIndexOf(separator_);
        // Cutting at a separator that opens the text would leave nothing to draw.
        if (cut <= 0)
            break;
        kept.truncate(cut);
    }
    return kept;
}

QString WorkbenchElidedLabel::shownText() const
{
    // Fractional advances: a width rounded down would elide a text that fits.
    return QFontMetricsF(shownFont()).elidedText(keptText(), mode_, contentsRect().width() + 0.5);
}

QSize WorkbenchElidedLabel::sizeHint() const
{
    const QFontMetricsF metrics(font());
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(text_))), static_cast<int>(std::ceil(metrics.height())));
}

QSize WorkbenchElidedLabel::minimumSizeHint() const { return QSize(0, fontMetrics().height()); }

void WorkbenchElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(shownFont());
    painter.setPen(color());
    painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}
