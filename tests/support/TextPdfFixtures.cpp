/*
 * Builds small PDFs as byte strings: one kind with selectable text, the other with its text
 * painted into a single image. Both fill a vector of object bodies whose position gives the object
 * number, index 0 being object 1, and pass it to PdfFixtures::pdfFromObjects. References such as
 * "5 0 R" are written before or apart from the objects they name, so the order of the push_back
 * calls and the number arithmetic must change together.
 */
#include "TextPdfFixtures.h"

#include "PdfFixtures.h"

#include <QFont>
#include <QImage>
#include <QPainter>

#include <map>

namespace TextPdfFixtures {

namespace {

using PdfFixtures::number;
using PdfFixtures::rectangle;
using PdfFixtures::stream;

// Decides the font of a whole run: one character above U+00FF sends all of it to the CID font,
// while an empty run counts as Latin-1.
bool isLatin1(const QString& text)
{
    for (QChar c : text)
        if (c.unicode() > 0xFF)
            return false;
    return true;
}

// Parentheses delimit a PDF string and the backslash escapes, so these three get a backslash in
// front: a(b) becomes (a\(b\)).
QByteArray literal(const QString& text)
{
    QByteArray out = "(";
    for (char c : text.toLatin1()) {
        if (c == '(' || c == ')' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + ")";
}

// Four upper-case digits, as the two-byte codes of Identity-H need: 10 gives 000A. Padding does
// not shorten, so a value above FFFF would come out longer.
QByteArray hex16(uint value)
{
    return QByteArray::number(value, 16).rightJustified(4, '0').toUpper();
}

} // namespace

QByteArray textPdf(const std::vector<Page>& pages)
{
    // 1 catalog, 2 page tree, 3 Helvetica, 4 CID font, 5 descendant, 6 ToUnicode, then per page:
    // page, content, and two objects per annotation (annotation, appearance).
    std::map<uint, uint> cids; // code point -> CID
    // CIDs are handed out from 1 in order of first appearance, and emplace leaves a known
    // character's number alone: "中A中" gives 中 = 1 and A = 2. CID 0 stays free, as it stands for
    // the missing glyph.
    for (const Page& page : pages)
        for (const Run& run : page.runs)
            if (!isLatin1(run.text))
                for (char32_t c : run.text.toUcs4())
                    cids.emplace(c, static_cast<uint>(cids.size() + 1));

    // ASCII characters in the CID font are half as wide as ideographs, as in real CJK fonts: at
    // full width poppler reads every blank as a column gap.
    QByteArray halfWidths;
    // Each entry is a start CID with a list of one width: an A with CID 2 adds "2 [500] ". Other
    // characters fall back to the /DW of 1000.
    for (const auto& [c, cid] : cids)
        if (c < 0x80)
            halfWidths += QByteArray::number(cid) + " [500] ";
    // The six shared objects get their slots first, so that pages start at object 7. Slot 1, the
    // page tree, is filled last because it needs the numbers of all pages.
    std::vector<QByteArray> objects(6);
    objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    objects[3] = "<< /Type /Font /Subtype /Type0 /BaseFont /NotoSansCJKsc-Regular /Encoding /Identity-H "
                 "/DescendantFonts [5 0 R] /ToUnicode 6 0 R >>";
    objects[4] = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /NotoSansCJKsc-Regular "
                 "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
                 "/FontDescriptor << /Type /FontDescriptor /FontName /NotoSansCJKsc-Regular /Flags 4 "
                 "/FontBBox [0 -200 1000 900] /ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >> "
                 "/DW 1000 /CIDToGIDMap /Identity /W [" + halfWidths + "] >>";
    QByteArray cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                      "/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n"
                      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n";
    // Without CID runs the bfchar section is left out, as it would have no entries to list.
    if (!cids.empty()) {
        cmap += QByteArray::number(qsizetype(cids.size())) + " beginbfchar\n";
        for (const auto& [c, cid] : cids) {
            QByteArray target;
            // The target is UTF-16, so a character beyond U+FFFF takes two units: U+20000 is
            // written as D840DC00.
            for (QChar unit : QString::fromUcs4(&c, 1))
                target += hex16(unit.unicode());
            cmap += "<" + hex16(cid) + "> <" + target + ">\n";
        }
        cmap += "endbfchar\n";
    }
    cmap += "endcmap CMapName currentdict /CMap defineresource pop end end";
    objects[5] = stream("", cmap);

    QByteArray kids;
    for (const Page& page : pages) {
        // The number the page will get when it is pushed below. The first page is 7 and its
        // content 8; with one annotation that takes 9 and 10, the next page is 11.
        const int pageObject = static_cast<int>(objects.size()) + 1;
        kids += QByteArray::number(pageObject) + " 0 R ";
        QByteArray content;
        for (const Run& run : page.runs) {
            content += "BT /" + QByteArray(isLatin1(run.text) ? "F1 " : "F2 ") + number(run.size) + " Tf "
                + number(run.origin.x()) + " " + number(run.origin.y()) + " Td ";
            if (isLatin1(run.text)) {
                content += literal(run.text);
            } else {
                // A CID run is a hex string of four digits per character; at() finds each one,
                // since the first loop saw the same runs.
                content += "<";
                for (char32_t c : run.text.toUcs4())
                    content += hex16(cids.at(c));
                content += ">";
            }
            content += " Tj ET\n";
        }
        QByteArray annots;
        // Annotation a sits at pageObject + 2 + 2a, with its appearance right behind it: for page
        // 7 the second annotation is 11 and its appearance 12.
        for (size_t a = 0; a < page.annotations.size(); ++a)
            annots += QByteArray::number(pageObject + 2 + 2 * static_cast<int>(a)) + " 0 R ";
        QByteArray dict = "<< /Type /Page /Parent 2 0 R /MediaBox " + rectangle(page.mediaBox);
        if (page.cropBox)
            dict += " /CropBox " + rectangle(*page.cropBox);
        if (page.rotate)
            dict += " /Rotate " + QByteArray::number(page.rotate);
        dict += " /Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> /Contents " + QByteArray::number(pageObject + 1) + " 0 R";
        if (!annots.isEmpty())
            dict += " /Annots [" + annots + "]";
        objects.push_back(dict + " >>");
        objects.push_back(stream("", content));
        for (size_t a = 0; a < page.annotations.size(); ++a) {
            const Annotation& annotation = page.annotations[a];
            const int appearance = pageObject + 3 + 2 * static_cast<int>(a);
            // Flag 2 hides the annotation, flag 4 lets it print. The appearance is referenced
            // before it is pushed, so it must be the very next object.
            objects.push_back("<< /Type /Annot /Subtype /Square /Rect " + rectangle(annotation.rect) + " /F "
                              + QByteArray(annotation.hidden ? "2" : "4") + " /AP << /N " + QByteArray::number(appearance)
                              + " 0 R >> >>");
            // The appearance has its own origin at 0 0; with a /BBox as large as /Rect, the viewer
            // only has to shift it into place.
            const QRectF box(0, 0, annotation.rect.width(), annotation.rect.height());
            objects.push_back(stream("/Type /XObject /Subtype /Form /BBox " + rectangle(box),
                                     "0 g 0 0 " + number(box.width()) + " " + number(box.height()) + " re f"));
        }
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(qsizetype(pages.size())) + " >>";
    return PdfFixtures::pdfFromObjects(objects);
}

QByteArray imageOnlyPdf(QSizeF size, const std::vector<PictureLine>& lines, double dpi)
{
    // PDF units are 1/72 inch. At 200 dpi a width of 595 points gives 1652.8, rounded up to 1653
    // pixels so that the page is covered.
    const double scale = dpi / 72.0;
    QImage image(static_cast<int>(std::ceil(size.width() * scale)), static_cast<int>(std::ceil(size.height() * scale)),
                 QImage::Format_Grayscale8);
    image.fill(255);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // pixels are read.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setPen(Qt::black);
        for (const PictureLine& line : lines) {
            QFont font(QStringLiteral("Noto Sans CJK SC"));
            // The size is set in pixels, not points, so it follows `dpi` and not the screen: 14
            // points at 200 dpi are 39 pixels.
            font.setPixelSize(static_cast<int>(std::lround(line.size * scale)));
            painter.setFont(font);
            const QFontMetricsF metrics(font);
            // drawText takes the baseline, so the ascent is added to turn the line's top edge into
            // it.
            painter.drawText(QPointF(line.topLeft.x() * scale, line.topLeft.y() * scale + metrics.ascent()), line.text);
        }
    }
    QByteArray pixels;
    // Rows are copied one by one because QImage pads each scan line to a multiple of four bytes: a
    // row of 1653 pixels takes 1656. The PDF image expects exactly /Width bytes per row, and the
    // padding would skew the picture.
    pixels.reserve(image.width() * image.height());
    for (int y = 0; y < image.height(); ++y)
        pixels.append(reinterpret_cast<const char*>(image.constScanLine(y)), image.width());
    // qCompress writes a zlib stream after a 4-byte length: the stream itself is what /FlateDecode reads.
    const QByteArray flate = qCompress(pixels).mid(4);

    std::vector<QByteArray> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + number(size.width()) + " " + number(size.height())
                      + "] /Resources << /XObject << /Im1 5 0 R >> >> /Contents 4 0 R >>");
    // An image XObject fills the unit square, so the matrix stretches it to the page's full width
    // and height.
    objects.push_back(stream("", "q " + number(size.width()) + " 0 0 " + number(size.height()) + " 0 0 cm /Im1 Do Q"));
    objects.push_back(stream("/Type /XObject /Subtype /Image /Width " + QByteArray::number(image.width()) + " /Height "
                                 + QByteArray::number(image.height())
                                 + " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
                             flate));
    return PdfFixtures::pdfFromObjects(objects);
}

} // namespace TextPdfFixtures
