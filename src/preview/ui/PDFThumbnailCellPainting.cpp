/*
 * Draws the parts of a thumbnail cell and turns a failed load into the text its warning carries.
 * The functions keep no state: the caller works out the rectangles, picks picture, warning or
 * spinner, and passes in the palette and spinner phase. The two caption fonts feed both
 * captionHeight and paintCaption, so the row a caller reserves fits the text drawn in it.
 */
#include "preview/ui/PDFThumbnailCellPainting.h"

#include "pdfservices/PDFDocumentSupport.h"
#include "platform/Error.h"
#include "platform/async/Cancellation.h"
#include "preview/ui/PDFPreviewStyle.h"
#include "ui/WorkbenchIcons.h"
#include "ui/WorkbenchTheme.h"
#include "ui/WorkbenchTypography.h"

#include <QFontMetricsF>
#include <QPainter>

namespace PDFThumbnailCellPainting {

const QString renderingText = QStringLiteral("正在渲染缩略图");

// `error` must hold an exception, since rethrowing a null pointer is undefined; the grid passes
// std::current_exception() from inside its catch block.
LoadEnd loadEnd(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TaskCancelled&) {
        return {true, {}};
    } catch (const UserError& e) {
        return {false, e.message()};
    } catch (const std::exception& e) {
        return {false, QString::fromUtf8(e.what())};
    } catch (...) {
        return {false, QStringLiteral("无法生成缩略图。")};
    }
}

QFont captionFont() { return WorkbenchTypography::detail(); }

// "第 N 页" in the caption's own face, its figures of one width.
QFont digitsFont() { return WorkbenchTypography::digits(WorkbenchTypography::detail().pixelSize()); }

QString pageText(int number) { return QStringLiteral("第 ") + QString::number(number) + QStringLiteral(" 页"); }

double captionHeight()
{
    return 7 + std::max(QFontMetricsF(captionFont()).height(), QFontMetricsF(digitsFont()).height()) + 7;
}

void paintPicture(QPainter& painter, const QRectF& area, const QImage& image,
                  const std::optional<PDFThumbnailDecoration>& decoration, bool flatPaper,
                  const QList<PDFTextHighlight>& highlights)
{
    // A decoration takes over the drawing, so `highlights` go unused on this path, and either flat
    // flag is enough to drop the shadow.
    if (decoration) {
        const QRectF sheet = decoration->fittedRect(area);
        if (!decoration->flatPaper && !flatPaper)
            PDFPreviewStyle::paintShadow(painter, sheet, 0.14, 3, QPointF(0, 2));
        decoration->paint(painter, sheet, image);
        return;
    }
    if (image.isNull())
        return;
    // The image grows or shrinks until it touches the area on one axis: 600 × 800 in 224 × 256
    // becomes 192 × 256, with 16 left free on each side.
    const QSizeF size = QSizeF(image.size()).scaled(area.size(), Qt::KeepAspectRatio);
    const QRectF sheet(area.center() - QPointF(size.width() / 2, size.height() / 2), size);
    if (!flatPaper)
        PDFPreviewStyle::paintShadow(painter, sheet, 0.14, 3, QPointF(0, 2));
    painter.fillRect(sheet, Qt::white);
    PDFDocumentSupport::drawPreviewImage(painter, sheet, image);
    if (!highlights.isEmpty())
        PDFTextMarkers::paint(painter, sheet, highlights);
}

void paintWarning(QPainter& painter, const QRectF& area, const QPalette& palette, double devicePixelRatio)
{
    const QPixmap symbol = WorkbenchIcons::pixmap(QStringLiteral("exclamationmark.triangle"),
                                                  PDFPreviewStyle::secondary(palette), 28, devicePixelRatio);
    painter.drawPixmap(QPointF(area.center().x() - 14, area.center().y() - 14), symbol);
}

void paintSpinner(QPainter& painter, const QRectF& area, const QPalette& palette, int phase)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(area.center());
    const QColor base = PDFPreviewStyle::secondary(palette);
    for (int i = 0; i < 12; ++i) {
        QColor c = base;
        // With phase 3, spoke 3 gets 0.15, spoke 4 about 0.23 and spoke 2 the full 1.0, so the
        // tail fades behind the bright spoke as it turns clockwise. Adding 12 keeps the remainder
        // from going negative.
        c.setAlphaF(static_cast<float>(0.15 + 0.85 * ((i - phase + 12) % 12) / 11.0));
        painter.setPen(QPen(c, 2, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -5), QPointF(0, -9));
        painter.rotate(30);
    }
    painter.restore();
}

void paintCaption(QPainter& painter, const QRectF& caption, const QString& source, int number, const QPalette& palette)
{
    const QFontMetricsF sourceMetrics(captionFont());
    const QFontMetricsF digitMetrics(digitsFont());
    const QString page = pageText(number);
    const double numberWidth = digitMetrics.horizontalAdvance(page);
    const double room = std::max(0.0, caption.width() - numberWidth - 4);
    const QString shown = sourceMetrics.elidedText(source, Qt::ElideMiddle, room);
    const double sourceWidth = sourceMetrics.horizontalAdvance(shown);
    // Source, gap and page text are centred as one block: in a width of 200, a source of 100 and a
    // page text of 40 start 28 in and leave 28 after.
    const double start = caption.x() + (caption.width() - sourceWidth - 4 - numberWidth) / 2;
    painter.setPen(WorkbenchTheme::ink(palette));
    painter.setFont(captionFont());
    // drawText clips to its rectangle, so the extra unit of width keeps a rounding difference from
    // cutting the last glyph.
    painter.drawText(QRectF(start, caption.y(), sourceWidth + 1, caption.height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
    painter.setFont(digitsFont());
    painter.setPen(PDFPreviewStyle::secondary(palette));
    painter.drawText(QRectF(start + sourceWidth + 4, caption.y(), numberWidth + 1, caption.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, page);
}

} // namespace PDFThumbnailCellPainting
