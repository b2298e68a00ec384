/*
 * Draws label pages on the canvases of a PdfWriter and returns the finished bytes; only when page
 * 1 needs a rotation or annotations are those bytes reopened in qpdf, edited and written again.
 * The ready-made templates each fill in a Template and hand it to templatePdf, so page content is
 * drawn in one place. Symbol positions travel as fractions of the page and become points only
 * where something is painted. On page 1 the decorations go down first and the symbols over them,
 * an order the white quiet zones depend on.
 */
#include "support/LabelFixtures.h"

#include "support/BarcodeFixtures.h"

#include "pdfservices/PDFPageNumbering.h"
#include "platform/pdf/PdfWriter.h"
#include "platform/text/ShapedLine.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <gtest/gtest.h>

#include <algorithm>

namespace LabelFixtures {

namespace {

// The glyph outlines are shaped around their own origin, so the translation alone puts the start
// of the baseline at (`x`, `baseline`). save and restore keep that translation from shifting
// whatever the caller draws next.
void text(Canvas& canvas, const QString& line, double x, double baseline, double points)
{
    const FontData font = PDFPageNumbering::graphicsFont(PDFPageNumbering::Font::liberationSans);
    const ShapedLine shaped(font, line, points);
    canvas.save();
    canvas.concat(QTransform::fromTranslate(x, baseline));
    canvas.fillPath(shaped.path(), RGBColor::black());
    canvas.restore();
}

void decorate(Canvas& canvas, QSizeF size)
{
    const double w = size.width();
    const double h = size.height();
    // The inset follows the page height on all four sides, so the margin is equally wide across
    // and up: about 16.8 points on A4.
    const double inset = 0.02 * h;
    const double line = 1.0;
    // Frame.
    canvas.fillRect(QRectF(inset, inset, w - 2 * inset, line), RGBColor::black());
    canvas.fillRect(QRectF(inset, h - inset - line, w - 2 * inset, line), RGBColor::black());
    canvas.fillRect(QRectF(inset, inset, line, h - 2 * inset), RGBColor::black());
    canvas.fillRect(QRectF(w - inset - line, inset, line, h - 2 * inset), RGBColor::black());
    // Title and a ruled table with text in the middle band of the page.
    const double points = std::max(6.0, h / 60);
    // Sizes scale with the page but the base size never falls below 6 points. On A4 it is about
    // 14, which gives a title of about 22.5 points with its baseline near y = 777.
    text(canvas, QStringLiteral("TRANSPARENT LABEL TEMPLATE"), 2 * inset, h - 3 * inset - points, points * 1.6);
    for (int row = 0; row < 8; ++row) {
        // Rows run downwards from 70 % of the height, two text sizes apart: on A4 from about y =
        // 589 to y = 393. Placeholders have to stay out of this band and of the grey bar beneath
        // it.
        const double y = h * 0.7 - row * points * 2;
        canvas.fillRect(QRectF(2 * inset, y - points * 0.6, w - 4 * inset, 0.6), RGBColor::black());
        // Each arg call fills the lowest-numbered marker left, so the order of the two calls
        // matters: row 3 reads "Lot 2024-4  Batch A21".
        text(canvas, QStringLiteral("Lot 2024-%1  Batch A%2  Net 250 g  Keep dry").arg(row + 1).arg(row * 7), 2.2 * inset,
             y, points);
    }
    canvas.fillRect(QRectF(w * 0.1, h * 0.38, w * 0.3, h * 0.02), RGBColor{0.6, 0.6, 0.6, 1});
}

// The decorations of the benchmarks' demonstration label, in its own places (points).
void decorateDemo(Canvas& canvas, QSizeF size)
{
    const double w = size.width();
    const double h = size.height();
    canvas.fillRect(QRectF(6, 6, w - 12, 1), RGBColor::black());
    canvas.fillRect(QRectF(6, h - 7, w - 12, 1), RGBColor::black());
    canvas.fillRect(QRectF(6, 6, 1, h - 12), RGBColor::black());
    canvas.fillRect(QRectF(w - 7, 6, 1, h - 12), RGBColor::black());
    text(canvas, QStringLiteral("QUILLMARK DEMO LABEL"), 14, h - 32, 16);
    text(canvas, QStringLiteral("Lot 2026-12  Net 250 g  Keep dry"), 14, h - 52, 10);
    text(canvas, QStringLiteral("Batch A17  Made in the workshop"), 14, h - 68, 10);
    canvas.fillRect(QRectF(14, 24, 110, 8), RGBColor{0.55, 0.55, 0.55, 1});
}

// The modules of `matrix` over `region` of `page`, one rectangle per horizontal run of dark modules.
void drawModules(Canvas& canvas, const BarcodeFixtures::ModuleMatrix& matrix, const Region& region, const QRectF& page)
{
    // Leaves the page as it is for a matrix without modules, and keeps the divisions below from
    // dividing by zero.
    if (matrix.width <= 0 || matrix.height <= 0)
        return;
    // Width and height are worked out separately, so modules become oblong when the region's
    // proportions differ from the matrix's.
    const double moduleWidth = region.width * page.width() / matrix.width;
    const double moduleHeight = region.height * page.height() / matrix.height;
    const double left = page.x() + region.x * page.width();
    // Matrix rows count downwards while page coordinates grow upwards, so rows are measured from
    // the region's upper edge: the lower edge of row y lies y + 1 module heights below it.
    const double top = page.y() + (region.y + region.height) * page.height();
    for (int y = 0; y < matrix.height; ++y)
        for (int x = 0; x < matrix.width;) {
            if (!matrix.at(x, y)) {
                ++x;
                continue;
            }
            int end = x;
            // The bound is tested before the module, so a run that reaches the right edge never
            // reads past the row. Dark modules at 2, 3 and 4 give x = 2 and end = 5: one rectangle
            // three modules wide, without joints inside it.
            while (end < matrix.width && matrix.at(end, y))
                ++end;
            canvas.fillRect(QRectF(left + x * moduleWidth, top - (y + 1) * moduleHeight, (end - x) * moduleWidth, moduleHeight),
                            RGBColor::black());
            x = end;
        }
}

} // namespace

QByteArray templatePdf(const Template& fixture)
{
    PdfWriter writer;
    const QRectF page(QPointF(0, 0), fixture.size);
    Canvas& first = writer.beginPage(fixture.size);
    if (fixture.table)
        decorate(first, fixture.size);
    else
        decorateDemo(first, fixture.size);
    for (const Symbol& symbol : fixture.symbols) {
        if (symbol.dmtxwriteSize.isEmpty()) {
            LabelArtwork::draw(DataMatrix::encode(symbol.code), symbol.region, page, first);
        } else {
            // A white quiet zone of two modules around the symbol, as printed symbols have.
            BarcodeFixtures::ModuleMatrix matrix = BarcodeFixtures::encode(symbol.code, symbol.dmtxwriteSize);
            // Clears the rows before anything is painted. The end is cut off at the matrix height,
            // so a band reaching past the bottom is shortened: first row 8 with 3 missing clears
            // rows 8, 9 and 10, and the default of 0 clears none.
            for (int y = symbol.firstMissingRow; y < std::min(matrix.height, symbol.firstMissingRow + symbol.missingRows); ++y)
                for (int x = 0; x < matrix.width; ++x)
                    matrix.set(x, y, false);
            // The quiet zone is measured in modules, so its size needs a matrix with columns to
            // divide by.
            if (matrix.width > 0) {
                const double quietX = 2 * symbol.region.width * page.width() / matrix.width;
                const double quietY = 2 * symbol.region.height * page.height() / matrix.height;
                // Has to come before drawModules, or it would paint over the symbol. For 18
                // modules across 18 mm it reaches 2 mm beyond the region on each side.
                first.fillRect(QRectF(symbol.region.x * page.width() - quietX, symbol.region.y * page.height() - quietY,
                                      symbol.region.width * page.width() + 2 * quietX,
                                      symbol.region.height * page.height() + 2 * quietY),
                               RGBColor::white());
            }
            drawModules(first, matrix, symbol.region, page);
        }
    }
    writer.endPage();
    for (int i = 0; i < fixture.extraPages; ++i) {
        // Further pages take the frame and table even when `fixture.table` is false and page 1 has
        // the demonstration decorations.
        decorate(writer.beginPage(fixture.size), fixture.size);
        writer.endPage();
    }
    QByteArray bytes = writer.writeToBytes();
    if (fixture.rotate == 0 && !fixture.annotations)
        return bytes;

    QPDF pdf;
    // qpdf does not copy this buffer and reads objects from it when they are needed, so `bytes`
    // must stay alive and unchanged until the document has been written.
    pdf.processMemoryFile("label fixture", bytes.constData(), size_t(bytes.size()));
    // The handle shares the page's dictionary with `pdf`, so the replaceKey calls below change the
    // document itself.
    QPDFObjectHandle pageObject = QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle();
    if (fixture.rotate != 0)
        pageObject.replaceKey("/Rotate", QPDFObjectHandle::newInteger(fixture.rotate));
    if (fixture.annotations) {
        QPDFObjectHandle link = QPDFObjectHandle::parse(
            "<< /Type /Annot /Subtype /Link /Rect [40 100 200 140] /Border [0 0 2] /C [1 0 0]"
            " /A << /S /URI /URI (https://example.com/label) >> >>");
        // A square with its own appearance: drawn red wherever annotations are shown.
        QPDFObjectHandle appearance = QPDFObjectHandle::newStream(&pdf, "1 0 0 rg 0 0 160 40 re f");
        appearance.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        appearance.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
        appearance.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 160 40]"));
        // The rectangle is 160 × 40 points, the same as the appearance's /BBox, so the appearance
        // is shown unscaled. /F 4 sets the flag that lets the annotation print.
        QPDFObjectHandle square = QPDFObjectHandle::parse(
            "<< /Type /Annot /Subtype /Square /Rect [40 40 200 80] /F 4 /C [1 0 0] >>");
        // The empty /AP has to be in place first: getKey then returns a handle to that same
        // dictionary, and adding /N to it reaches the annotation.
        square.replaceKey("/AP", QPDFObjectHandle::parse("<< >>"));
        square.getKey("/AP").replaceKey("/N", appearance);
        pageObject.replaceKey("/Annots", QPDFObjectHandle::newArray(
                                             {pdf.makeIndirectObject(link), pdf.makeIndirectObject(square)}));
    }
    QPDFWriter out(pdf);
    out.setOutputMemory();
    out.write();
    // The bytes exist only after write(). The shared pointer keeps them alive while the QByteArray
    // takes its own copy.
    const auto buffer = out.getBufferSharedPointer();
    return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), qsizetype(buffer->getSize()));
}

QByteArray placeholderTemplate(int placeholders, int extraPages)
{
    // One place for each possible placeholder, so `placeholders` may not exceed two. In
    // millimetres the first covers 150–166 across and 25–41 up, the second 22–36 across and
    // 240–254 up.
    const Region places[] = {square(a4, 150 * pointsPerMillimetre, 25 * pointsPerMillimetre, 16 * pointsPerMillimetre),
                             square(a4, 22 * pointsPerMillimetre, 240 * pointsPerMillimetre, 14 * pointsPerMillimetre)};
    Template fixture;
    // No dmtxwrite size is given, so templatePdf paints these with LabelArtwork::draw.
    for (int i = 0; i < placeholders; ++i)
        fixture.symbols.push_back({QStringLiteral("AZ:0000000%1").arg(i + 1), places[i]});
    fixture.extraPages = extraPages;
    return templatePdf(fixture);
}

QByteArray rectangularPlaceholderTemplate(const QString& symbolSize, Region* region)
{
    const QStringList sides = symbolSize.split(u'x');
    // Rows come first in the text but set the height: "16x48" becomes a region 48 mm wide and 16
    // mm high. A missing or unreadable number counts as 0 and gives a region without extent.
    const int rows = sides.value(0).toInt(), columns = sides.value(1).toInt();
    const Region place{140 * pointsPerMillimetre / a4.width(), 25 * pointsPerMillimetre / a4.height(),
                       columns * pointsPerMillimetre / a4.width(), rows * pointsPerMillimetre / a4.height()};
    if (region)
        *region = place;
    Template fixture;
    fixture.symbols.push_back({QStringLiteral("AZ:00000001"), place, symbolSize});
    return templatePdf(fixture);
}

QByteArray demoLabelTemplate(int missingRows, int firstMissingRow, Region* region)
{
    const QSizeF size{100 * pointsPerMillimetre, 70 * pointsPerMillimetre};
    // Covers 74–92 mm across and 9–27 mm up, so 18 modules are exactly 1 mm each and the place
    // stays clear of the decorations.
    const Region place = square(size, 74 * pointsPerMillimetre, 9 * pointsPerMillimetre, 18 * pointsPerMillimetre);
    if (region)
        *region = place;
    Template fixture;
    fixture.size = size;
    fixture.table = false;
    fixture.symbols.push_back({QStringLiteral("AZ:PLACEHOLDER-0001"), place, QStringLiteral("18x18"), missingRows, firstMissingRow});
    return templatePdf(fixture);
}

// The two fractions of the side differ unless the page is square: 16 mm on A4 is about 0.076 of
// the width but 0.054 of the height.
Region square(QSizeF page, double x, double y, double side)
{
    return Region{x / page.width(), y / page.height(), side / page.width(), side / page.height()};
}

Region displayed(const Region& r, int rotate)
{
    // Brings negative and larger angles into 0–359 first, so -90 is handled as 270. Angles that
    // are no quarter turn leave the region as it is.
    switch (((rotate % 360) + 360) % 360) {
    // Quarter turns swap width and height. {0.7, 0.1, 0.2, 0.05} becomes {0.1, 0.1, 0.05, 0.2},
    // since 1 - 0.7 - 0.2 = 0.1.
    case 90: // the upright page's top edge becomes the right edge
        return Region{r.y, 1 - r.x - r.width, r.height, r.width};
    case 180:
        return Region{1 - r.x - r.width, 1 - r.y - r.height, r.width, r.height};
    // Here the upright page's top edge becomes the left edge, so x is the distance from the
    // region's top to the page's top: the same region gives {0.85, 0.7, 0.05, 0.2}.
    case 270:
        return Region{1 - r.y - r.height, r.x, r.height, r.width};
    default:
        return r;
    }
}

} // namespace LabelFixtures
