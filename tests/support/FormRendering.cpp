/*
 * Tells tests what to expect of a PDF's form: whether its fields still need drawing, where its
 * widgets lie in a picture, and which values it holds. widgetBorders and widgetRects both build on
 * widgets(), which maps annotation rectangles to pixels. These and asksForAppearances read through
 * PdfDocument and swallow exceptions, so an unreadable file looks like one without widgets.
 * fieldValues asks the qpdf program instead, which keeps its answer independent of PdfDocument.
 */
#include "support/FormRendering.h"

#include "platform/pdf/PdfDocument.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <cmath>

namespace FormRendering {

bool asksForAppearances(const QString& pdf)
{
    try {
        std::shared_ptr<PdfDocument> document = PdfDocument::openFile(pdf);
        QPDF& qpdf = document->qpdf();
        QPDFObjectHandle form = qpdf.getRoot().getKey("/AcroForm");
        if (!form.isDictionary())
            return false;
        if (form.getKey("/NeedAppearances").isBool() && form.getKey("/NeedAppearances").getBoolValue())
            return true;
        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(qpdf).getAllPages())
            for (QPDFAnnotationObjectHelper& widget : page.getAnnotations("/Widget")) {
                QPDFObjectHandle ap = widget.getObjectHandle().getKey("/AP");
                const std::string type = QPDFFormFieldObjectHelper(widget.getObjectHandle()).getFieldType();
                // getFieldType also finds a type inherited from a parent field. /N may be a
                // dictionary because check boxes keep one stream per state. Signature fields
                // aren't in the list, so one without an appearance doesn't count.
                if ((type == "/Tx" || type == "/Ch" || type == "/Btn")
                    && !(ap.isDictionary() && (ap.getKey("/N").isStream() || ap.getKey("/N").isDictionary())))
                    return true;
            }
    } catch (const std::exception&) {
    }
    return false;
}

namespace {

struct Widget {
    QRectF box; // picture pixels
    double border = 1;
};

std::vector<Widget> widgets(const QString& pdf, int pageIndex, QPoint offset)
{
    std::vector<Widget> out;
    try {
        std::shared_ptr<PdfDocument> document = PdfDocument::openFile(pdf);
        // Works at one pixel per unit of the visible size, so the picture must have that scale. On
        // a page 400 high, a point that the drawing transform puts at y 374 lands at 400 - 374 =
        // 26, plus the offset.
        const PageGeometry geometry = document->pageGeometry(pageIndex);
        const QSizeF visible = geometry.visibleSize();
        // User space → picture pixels: the drawing transform onto the visible size, y flipped.
        const QTransform toPixels = geometry.drawingTransform(QRectF(QPointF(0, 0), visible))
                                    * QTransform(1, 0, 0, -1, offset.x(), visible.height() + offset.y());
        QPDFPageObjectHelper page(document->pageObject(pageIndex));
        for (QPDFAnnotationObjectHelper& widget : page.getAnnotations("/Widget")) {
            QPDFObjectHandle::Rectangle r = widget.getRect();
            QPDFObjectHandle bs = widget.getObjectHandle().getKey("/BS");
            // Without a /BS width the border counts as 1, the PDF default.
            const double border = bs.isDictionary() && bs.getKey("/W").isNumber() ? bs.getKey("/W").getNumericValue() : 1;
            // The corners may be stored in either order, hence normalized(). If the page is
            // turned, mapRect still gives an upright box.
            out.push_back({toPixels.mapRect(QRectF(QPointF(r.llx, r.lly), QPointF(r.urx, r.ury)).normalized()), border});
        }
    } catch (const std::exception&) {
    }
    return out;
}

} // namespace

QImage widgetBorders(const QString& pdf, int pageIndex, QSize size, QPoint offset, bool whole)
{
    QImage mask(size, QImage::Format_RGB32);
    mask.fill(Qt::white);
    QPainter painter(&mask);
    for (const Widget& widget : widgets(pdf, pageIndex, offset)) {
        const double w = widget.border;
        // Wider than the border, to allow for small shifts and smoothing. For a width of 1 the pen
        // is 6 wide and centred half a pixel inside the box, so it covers 2.5 pixels outside the
        // edge to 3.5 inside.
        painter.setPen(QPen(Qt::black, 2 * std::ceil(w) + 4, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        painter.setBrush(whole ? QBrush(Qt::black) : QBrush(Qt::NoBrush));
        painter.drawRect(widget.box.adjusted(w / 2, w / 2, -w / 2, -w / 2));
    }
    return mask;
}

std::vector<QRect> widgetRects(const QString& pdf, int pageIndex)
{
    std::vector<QRect> rects;
    for (const Widget& widget : widgets(pdf, pageIndex, {}))
        rects.push_back(widget.box.toRect());
    return rects;
}

QStringList fieldValues(const QString& pdf)
{
    QStringList values;
    QProcess process;
    process.start(QStringLiteral("qpdf"), {QStringLiteral("--json"), QStringLiteral("--json-key=acroform"), pdf});
    // If the tool is missing or prints no valid JSON, the parse below yields an empty object and
    // the result is an empty list.
    process.waitForFinished(60000);
    const QJsonObject form = QJsonDocument::fromJson(process.readAllStandardOutput()).object()[QStringLiteral("acroform")].toObject();
    for (const QJsonValue& field : form[QStringLiteral("fields")].toArray()) {
        const QJsonObject object = field.toObject();
        // QJsonDocument takes only an array or object at its top, so the value is wrapped: a field
        // "name" with the string Ann becomes name = ["Ann"].
        values << object[QStringLiteral("fullname")].toString() + QStringLiteral(" = ")
                      + QString::fromUtf8(QJsonDocument(QJsonArray{object[QStringLiteral("value")]}).toJson(QJsonDocument::Compact));
    }
    // Sorted so that two files compare equal even if their fields come in a different order.
    values.sort();
    return values;
}

} // namespace FormRendering
