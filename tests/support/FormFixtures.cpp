/*
 * Builds two form PDFs from lists of objects whose place, counted from 1, is their number. One
 * holds separate fields on a single page whose values still have to be drawn; the other spreads a
 * field tree over three pages and gives each widget a ready appearance. The first makes its
 * annotations with the namespace's widget(), which ties them to page object 3. The second hides
 * that function behind a lambda of the same name that also takes the page and the appearance.
 */
#include "support/FormFixtures.h"

#include "support/PdfFixtures.h"

#include <QString>

#include <vector>

namespace FormFixtures {

namespace {

// A PDF text string in UTF-16BE with its byte order mark, as a hex string.
QByteArray text(const QString& value)
{
    // Hex needs no escaping for bytes that happen to be parentheses or backslashes. Going by
    // UTF-16 units keeps surrogate pairs whole: 张 (U+5F20) gives <feff5f20>, and a character
    // beyond U+FFFF gives two units.
    QByteArray bytes("\xFE\xFF", 2);
    for (QChar c : value) {
        bytes += char(c.unicode() >> 8);
        bytes += char(c.unicode() & 0xFF);
    }
    return "<" + bytes.toHex() + ">";
}

QByteArray widget(const QByteArray& entries)
{
    return "<< /Type /Annot /Subtype /Widget /F 4 /P 3 0 R " + entries + " >>";
}

} // namespace

QByteArray chineseFormPdf()
{
    const QByteArray frame = " /MK << /BC [0 0 0] >> /BS << /W 1 /S /S >>";
    // In /Ff, 4096 (bit 13) makes a text field multiline, 16777216 (bit 25) makes it a comb whose
    // cells /MaxLen counts, and 131072 (bit 18) turns a choice field into a combo box; "fruit"
    // lacks that bit and stays a list. The font is object 11, between the widgets, so the field
    // lists jump from 10 to 12. DBFF DFFD is the surrogate pair of U+10FFFD.
    return PdfFixtures::pdfFromObjects({
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 5 0 R 6 0 R 7 0 R 8 0 R 9 0 R 10 0 R 12 0 R]"
        " /NeedAppearances true /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 11 0 R >> >> >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400]"
        " /Annots [4 0 R 5 0 R 6 0 R 7 0 R 8 0 R 9 0 R 10 0 R 12 0 R] >>",
        widget("/FT /Tx /T (name) /V " + text(QStringLiteral("张三丰")) + " /Rect [20 350 200 374]"
               " /DA (/Helv 14 Tf 0 0 0.6 rg)" + frame),
        widget("/FT /Tx /T (greeting) /V (Hello) /Rect [220 350 380 374] /Q 1 /DA (/Helv 12 Tf 0 g)" + frame),
        widget("/FT /Tx /T (address) /Ff 4096 /V "
               + text(QStringLiteral("北京市海淀区中关村大街一号 Zhongguancun Street, Haidian District"))
               + " /Rect [20 270 200 330] /DA (/Helv 10 Tf 0 g)" + frame),
        widget("/FT /Tx /T (code) /Ff 16777216 /MaxLen 6 /V (123456) /Rect [220 300 380 330]"
               " /DA (/Helv 14 Tf 0 g)" + frame),
        widget("/FT /Ch /T (fruit) /Opt [" + text(QStringLiteral("苹果")) + " " + text(QStringLiteral("香蕉")) + " "
               + text(QStringLiteral("橙子")) + " " + text(QStringLiteral("葡萄")) + "] /V "
               + text(QStringLiteral("香蕉")) + " /Rect [20 150 120 250] /DA (/Helv 12 Tf 0 g)" + frame),
        widget("/FT /Ch /T (city) /Ff 131072 /Opt [" + text(QStringLiteral("上海")) + " "
               + text(QStringLiteral("北京")) + "] /V " + text(QStringLiteral("北京"))
               + " /Rect [220 220 380 244] /DA (/Helv 12 Tf 0 g)" + frame),
        widget("/FT /Btn /T (agree) /V /Yes /AS /Yes /Rect [220 160 240 180] /DA (/ZaDb 0 Tf 0 g)"
               " /MK << /BC [0 0 0] /CA (4) >>"),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        widget("/FT /Tx /T (private) /V " + QByteArray("<FEFFDBFFDFFD>") + " /Rect [20 100 200 124]"
               " /DA (/Helv 12 Tf 0 g)" + frame),
    });
}

QByteArray fieldTreeFormPdf(FieldTree shape, const QByteArray& da, const QByteArray& font, bool needAppearances,
                            bool quadding)
{
    // Objects: 1 catalog, 2 page tree, 3 font, 4–6 pages, 7 person, 8 name's widget on page 1,
    // 9 age, 10 agree, 11 name, 12 name's widget on page 3, 13 loose, 14–16 contents, 17–19 boxes.
    auto widget = [](const QByteArray& entries, int page, int box) {
        // The rectangle is 100 x 30, the same as the /BBox of the boxes, so they are drawn
        // unscaled.
        return "<< /Type /Annot /Subtype /Widget /F 4 /Rect [20 20 120 50] /P " + QByteArray::number(page)
               + " 0 R /AP << /N " + QByteArray::number(box) + " 0 R >> " + entries + " >>";
    };
    std::vector<QByteArray> objects;
    // /Fields names only the roots 7 and 10; the others are reached through /Kids, except 13,
    // which only its page lists. `da` and `font` are pasted in as PDF syntax, so they must bring
    // their own parentheses and slash.
    objects.push_back("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [7 0 R 10 0 R] /DA " + da + " /DR << /Font << "
                      + font + " 3 0 R >> >>" + (needAppearances ? " /NeedAppearances true" : "")
                      + (quadding ? " /Q 1" : "") + " >> >>");
    objects.push_back("<< /Type /Pages /Kids [4 0 R 5 0 R 6 0 R] /Count 3 /MediaBox [0 0 300 300] >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    const QByteArray annots[3] = {"[8 0 R]", "[9 0 R 10 0 R]", "[12 0 R 13 0 R]"};
    for (int i = 0; i < 3; ++i)
        objects.push_back("<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 3 0 R >> >> /Contents "
                          + QByteArray::number(14 + i) + " 0 R /Annots " + annots[i] + " >>");
    objects.push_back(shape == FieldTree::sharedKid ? "<< /T (person) /Kids [11 0 R 9 0 R 9 0 R] >>"
                                                    : "<< /T (person) /Kids [11 0 R 9 0 R] >>");
    // Has no /T or /FT of its own: name, type and value come from field 11, which widget 12
    // shares, so a change to "name" concerns pages 1 and 3.
    objects.push_back(widget("/Parent 11 0 R", 4, 17));
    objects.push_back(widget("/T (age) /FT /Tx /V (42) /Parent 7 0 R", 5, 18));
    // The signature variant has no /V, so the field is unsigned.
    objects.push_back(widget(shape == FieldTree::signature ? "/T (agree) /FT /Sig" : "/T (agree) /FT /Tx /V (yes)", 5, 19));
    objects.push_back("<< /T (name) /FT /Tx /V (Ann) /Parent 7 0 R /Kids [8 0 R 12 0 R] >>");
    objects.push_back(widget("/Parent 11 0 R", 6, 17));
    objects.push_back(widget("/T (loose) /FT /Tx /V (x)", 6, 18));
    for (int i = 0; i < 3; ++i)
        objects.push_back(PdfFixtures::stream("", "BT /F1 24 Tf 40 200 Td (Page " + QByteArray::number(i + 1) + ") Tj ET"));
    // Five widgets share these three boxes: red for both of "name", green for "age" and "loose",
    // blue for "agree".
    for (const char* colour : {"1 0 0 rg", "0 0.6 0 rg", "0 0 1 rg"})
        objects.push_back(PdfFixtures::stream("/Type /XObject /Subtype /Form /BBox [0 0 100 30]",
                                              QByteArray(colour) + " 0 0 100 30 re f"));
    return PdfFixtures::pdfFromObjects(objects);
}

} // namespace FormFixtures
