/*
 * Writes each PDF as a list of object bodies for PdfFixtures::pdfFromObjects, where a body's place
 * in the list, counted from 1, is the number its references use. The catalog comes first and the
 * page tree second throughout, so inserting or moving an entry means renumbering the references to
 * what follows. Drawn content is plain coloured areas at round coordinates, so a test can tell
 * from a few pixels whether a copy kept it.
 */
#include "support/FidelityFixtures.h"

#include "support/PdfFixtures.h"

#include <vector>

namespace FidelityFixtures {

namespace {

// A one-pixel RGB image of `rgb` (three bytes).
QByteArray pixelImage(const QByteArray& rgb)
{
    return PdfFixtures::stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                               rgb);
}

} // namespace

QByteArray deepChainPdf(int levels)
{
    // Needs `levels` of at least 1. With 3, objects 4 and 5 are arrays naming 5 and 6, object 6 is
    // the closing null and the content stream is 7, which is levels + 4. The null is written even
    // for 0, and /Contents would then name it instead of the stream.
    std::vector<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents " + QByteArray::number(levels + 4)
            + " 0 R /Resources << /Deep 4 0 R >> >>",
    };
    objects.reserve(static_cast<size_t>(levels) + 4);
    for (int i = 0; i + 1 < levels; ++i)
        objects.push_back("[" + QByteArray::number(i + 5) + " 0 R]");
    objects.push_back("null");
    objects.push_back(PdfFixtures::stream("", "1 0 0 rg 0 0 100 100 re f"));
    return PdfFixtures::pdfFromObjects(objects);
}

QByteArray manyNullsPdf(int count)
{
    QByteArray nulls;
    nulls.reserve(count * 5);
    for (int i = 0; i < count; ++i)
        nulls += "null ";
    return PdfFixtures::pdfFromObjects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << /Nulls [" + nulls + "] >> >>",
        PdfFixtures::stream("", "1 0 0 rg 0 0 100 100 re f"),
    });
}

QByteArray strayContentsPdf()
{
    // The list ends at object 6, so 40 and 41 name nothing, and 6 is a plain dictionary although
    // it has a /Length. Adding objects up to number 40 would remove the damage. Both pages inherit
    // their /MediaBox from the page tree.
    return PdfFixtures::pdfFromObjects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 100] >>",
        "<< /Type /Page /Parent 2 0 R /Contents [5 0 R 40 0 R 6 0 R] >>",
        "<< /Type /Page /Parent 2 0 R /Contents [41 0 R] >>",
        PdfFixtures::stream("", "0 0 1 rg 10 10 50 30 re f"),
        "<< /Length 0 >>",
    });
}

QByteArray strayPoundNamesPdf()
{
    // Each image fills the unit square, which cm scales to 100 x 100. The q and Q pairs keep the
    // first matrix from multiplying into the second. The pixel strings are given their length
    // because they hold zero bytes, at which a plain C string would end.
    QByteArray pdf = PdfFixtures::pdfFromObjects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R"
        " /Resources << /XObject << /Im#1 5 0 R /Im# 6 0 R >> >> >>",
        PdfFixtures::stream("", "q 100 0 0 100 0 0 cm /Im#1 Do Q\nq 100 0 0 100 100 0 cm /Im# Do Q"),
        pixelImage(QByteArray("\xff\x00\x00", 3)),
        pixelImage(QByteArray("\x00\x00\xff", 3)),
    });
    pdf.replace(0, 8, "%PDF-1.0"); // same length: the offsets stay right
    return pdf;
}

QByteArray strayPoundGlyphsPdf()
{
    // The font matrix is the identity, so at size 100 a glyph's unit image becomes 100 wide and
    // its width of 1 advances by 100, which puts 'b' at x 100. The image names are found in the
    // font's own resources, as the page lists only the font. The d0 operator lets the glyphs bring
    // their own colours, which d1 wouldn't.
    QByteArray pdf = PdfFixtures::pdfFromObjects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R /Resources << /Font << /G 5 0 R >> >> >>",
        PdfFixtures::stream("", "BT /G 100 Tf 0 0 Td (ab) Tj ET"),
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] /FirstChar 97 /LastChar 98"
        " /Widths [1 1] /Encoding << /Type /Encoding /Differences [97 /red /blue] >>"
        " /CharProcs << /red 6 0 R /blue 7 0 R >> /Resources << /XObject << /Im#1 8 0 R /Im# 9 0 R >> >> >>",
        PdfFixtures::stream("", "1 0 d0 /Im#1 Do"),
        PdfFixtures::stream("", "1 0 d0 /Im# Do"),
        pixelImage(QByteArray("\xff\x00\x00", 3)),
        pixelImage(QByteArray("\x00\x00\xff", 3)),
    });
    pdf.replace(0, 8, "%PDF-1.0");
    return pdf;
}

QByteArray needAppearancesPdf()
{
    // The check box's value is /Yes while its /AS is /Off: drawing by the stored state shows the
    // empty form 7, and only a state taken from the value leads to the black form 6. The text
    // field has no /AP at all, so its text shows only if an appearance is built from /V and /DA.
    return PdfFixtures::pdfFromObjects({
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 5 0 R] /NeedAppearances true"
        " /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 8 0 R >> >> >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R 5 0 R] >>",
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (WWWWWW) /Rect [20 120 180 180] /F 4 /P 3 0 R"
        " /DA (/Helv 24 Tf 0 g) >>",
        "<< /Type /Annot /Subtype /Widget /FT /Btn /T (ok) /V /Yes /AS /Off /Rect [20 20 80 80] /F 4 /P 3 0 R"
        " /AP << /N << /Yes 6 0 R /Off 7 0 R >> >> >>",
        PdfFixtures::stream("/Type /XObject /Subtype /Form /BBox [0 0 60 60]", "0 g 0 0 60 60 re f"),
        PdfFixtures::stream("/Type /XObject /Subtype /Form /BBox [0 0 60 60]", ""),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    });
}

QByteArray hiddenLayerPdf()
{
    // The content names its layers through the page's /Properties, and only the /OFF list in the
    // catalog hides the blue square. A copy must therefore keep both ends, with both pointing at
    // the same layer objects.
    return PdfFixtures::pdfFromObjects({
        "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [5 0 R 6 0 R] /D << /OFF [5 0 R] /ON [6 0 R] >> >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R"
        " /Resources << /Properties << /Hidden 5 0 R /Shown 6 0 R >> >> >>",
        PdfFixtures::stream("", "/OC /Hidden BDC 0 0 1 rg 0 0 100 100 re f EMC\n"
                                "/OC /Shown BDC 0 1 0 rg 100 0 100 100 re f EMC"),
        "<< /Type /OCG /Name (hidden) >>",
        "<< /Type /OCG /Name (shown) >>",
    });
}

QByteArray damagedFieldPdf()
{
    // Field 5 lists widget 6 as its kid, but widget 6 points up to stream 7, so walking down the
    // tree and walking up from the widget disagree. Annotations 8 and 9 carry no /T or /FT, so the
    // pop-up's /Parent must not be taken for a link in the field tree.
    return PdfFixtures::pdfFromObjects({
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 5 0 R] >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Annots [4 0 R 6 0 R 8 0 R 9 0 R] >>",
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (good) /V (x) /Rect [10 10 90 40] /P 3 0 R >>",
        "<< /FT /Tx /T (bad) /Kids [6 0 R] >>",
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (widget) /Rect [110 10 190 40] /Parent 7 0 R /P 3 0 R >>",
        PdfFixtures::stream("/Type /XObject /Subtype /Form /BBox [0 0 80 30]", ""),
        "<< /Type /Annot /Subtype /Text /Rect [10 60 30 80] /Contents (note) /Popup 9 0 R /P 3 0 R >>",
        "<< /Type /Annot /Subtype /Popup /Rect [40 50 140 90] /Parent 8 0 R /P 3 0 R >>",
    });
}

} // namespace FidelityFixtures
