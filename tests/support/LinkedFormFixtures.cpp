/*
 * Writes the PDF as a list of object bodies and lets PdfFixtures::pdfFromObjects number them and
 * add the cross-reference table. An object's number is its place in the list plus one, and many
 * references are fixed numbers written before their target is added. Inserting, dropping or
 * reordering an entry therefore means renumbering those references.
 */
#include "LinkedFormFixtures.h"

#include "PdfFixtures.h"

#include <vector>

namespace LinkedFormFixtures {

namespace {

using PdfFixtures::stream;

QByteArray ref(int object) { return QByteArray::number(object) + " 0 R"; }

} // namespace

QByteArray linkedFormPdf(bool withForm)
{
    // Objects: 1 catalog, 2 page tree, 3 font, 4–8 pages, 9–13 their contents, 14–17 links of
    // page 1, 18 the field's widget on page 2, 19 its appearance, 20 the link back on page 3.
    const int firstPage = 4;
    // Takes a page index from 0: page(3) is "7 0 R", the page that says "Page 4".
    auto page = [&](int index) { return ref(firstPage + index); };
    std::vector<QByteArray> objects;
    // The QByteArray around the choice is what lets + join it to the text before it, as two plain
    // literals cannot be added.
    objects.push_back("<< /Type /Catalog /Pages 2 0 R"
                      + QByteArray(withForm ? " /AcroForm << /Fields [18 0 R] /DA (/Helv 10 Tf 0 g) /DR << /Font << /Helv 3 0 R >> >> >>" : "")
                      + " /Names << /Dests << /Names [(target) [" + page(3) + " /Fit]] >> >> >>");
    objects.push_back("<< /Type /Pages /Kids [" + page(0) + " " + page(1) + " " + page(2) + " " + page(3) + " " + page(4)
                      + "] /Count 5 /MediaBox [0 0 300 400] >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    const QByteArray annots[5] = {"/Annots [14 0 R 15 0 R 16 0 R 17 0 R]", withForm ? "/Annots [18 0 R]" : "",
                                  "/Annots [20 0 R]", "", ""};
    for (int i = 0; i < 5; ++i)
        objects.push_back("<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 3 0 R >> >> /Contents "
                          + ref(9 + i) + " " + annots[i] + " >>");
    for (int i = 0; i < 5; ++i)
        objects.push_back(stream("", "BT /F1 24 Tf 40 300 Td (Page " + QByteArray::number(i + 1) + ") Tj ET"));
    const QByteArray link = "/Type /Annot /Subtype /Link /Border [0 0 0] /P " + page(0);
    // /XYZ 0 400 0 puts the top left corner of the 400-point-high page in view, and the zoom of 0
    // keeps the reader's current one.
    objects.push_back("<< " + link + " /Rect [20 20 80 60] /Dest [" + page(2) + " /XYZ 0 400 0] >>");
    objects.push_back("<< " + link + " /Rect [90 20 150 60] /A << /S /GoTo /D [" + page(4) + " /Fit] >> >>");
    objects.push_back("<< " + link + " /Rect [160 20 220 60] /Dest (target) >>");
    objects.push_back("<< " + link + " /Rect [230 20 290 60] /A << /S /URI /URI (https://example.com/) >> >>");
    // Added with or without the form, as is its appearance, so that the link back stays object 20.
    // Without the form neither the catalog nor a page refers to the widget.
    objects.push_back("<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (hello) /F 4 /Rect [50 50 250 80] /P "
                      + page(1) + " /DA (/Helv 10 Tf 0 g) /AP << /N 19 0 R >> >>");
    // The /BBox has the widget's size, 200 × 30, so the appearance is shown unscaled.
    objects.push_back(stream("/Type /XObject /Subtype /Form /BBox [0 0 200 30] /Resources << /Font << /Helv 3 0 R >> >>",
                             "/Tx BMC BT /Helv 10 Tf 0 g 2 10 Td (hello) Tj ET EMC"));
    objects.push_back("<< /Type /Annot /Subtype /Link /Border [0 0 0] /P " + page(2) + " /Rect [20 20 80 60] /Dest ["
                      + page(0) + " /Fit] >>");
    return PdfFixtures::pdfFromObjects(objects);
}

} // namespace LinkedFormFixtures
