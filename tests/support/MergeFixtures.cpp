/*
 * Turns page descriptions into PDF object bodies, which PdfFixtures::pdfFromObjects numbers by
 * position and assembles. Pages and their contents alternate in the list and all annotations
 * follow the last page, so each reference can be computed before its object is added. namedPages
 * only fills in page descriptions and passes them to textPdf.
 */
#include "MergeFixtures.h"

#include "PdfFixtures.h"

#include <charconv>

namespace MergeFixtures {

namespace {

// Writes exactly three decimals, with a point whatever the locale: 595 becomes "595.000". to_chars
// adds no terminating zero, so the length comes from the end pointer.
QByteArray number(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
    return QByteArray(buffer, static_cast<qsizetype>(result.ptr - buffer));
}

QByteArray rectangle(const QRectF& r)
{
    return "[" + number(r.left()) + " " + number(r.top()) + " " + number(r.right()) + " " + number(r.bottom()) + "]";
}

QByteArray ref(int object) { return QByteArray::number(object) + " 0 R"; }

} // namespace

QByteArray textPdf(const std::vector<Page>& pages)
{
    // Objects: 1 catalog, 2 page tree, 3 font, then per page its page object and its contents, then
    // every annotation.
    const int firstPage = 4;
    // Three pages are objects 4, 6 and 8 with contents 5, 7 and 9, so their annotations start at
    // 10.
    auto pageObject = [&](size_t index) { return firstPage + 2 * int(index); };
    int nextAnnotation = firstPage + 2 * int(pages.size());

    std::vector<QByteArray> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    QByteArray kids;
    for (size_t i = 0; i < pages.size(); ++i)
        kids += ref(pageObject(i)) + " ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(qsizetype(pages.size())) + " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");

    std::vector<QByteArray> annotationObjects;
    for (size_t i = 0; i < pages.size(); ++i) {
        const Page& page = pages[i];
        QByteArray dict = "<< /Type /Page /Parent 2 0 R /MediaBox " + rectangle(page.mediaBox);
        if (page.cropBox)
            dict += " /CropBox " + rectangle(*page.cropBox);
        // A rotation of 0 is still written as /Rotate 0; only an unset one leaves the key out.
        if (page.rotate)
            dict += " /Rotate " + QByteArray::number(*page.rotate);
        dict += " /Resources << /Font << /F1 3 0 R >> >> /Contents " + ref(pageObject(i) + 1);
        if (!page.annotations.empty()) {
            dict += " /Annots [";
            // Taken by value because the markers are replaced in it, while the caller's page stays
            // as it was.
            for (QByteArray annotation : page.annotations) {
                annotation.replace("@page", ref(pageObject(i)));
                annotation.replace("@first", ref(pageObject(0)));
                annotationObjects.push_back(annotation);
                // Numbers are handed out in the order the annotations are collected, across all
                // pages, which is the order they are appended in at the end.
                dict += ref(nextAnnotation++) + " ";
            }
            dict += "]";
        }
        objects.push_back(dict + " >>");

        QByteArray content;
        // Painted before the texts so that it lies beneath them; the closing "0 g" returns to
        // black, or the texts would take the background's grey.
        if (page.background)
            content += number(*page.background) + " g " + number(page.mediaBox.x()) + " " + number(page.mediaBox.y())
                       + " " + number(page.mediaBox.width()) + " " + number(page.mediaBox.height()) + " re f 0 g\n";
        // The text goes between the parentheses as it is, so parentheses and backslashes in it
        // have to be escaped by the caller.
        for (const Text& text : page.texts)
            content += "BT /F1 24 Tf " + number(text.x) + " " + number(text.y) + " Td (" + text.text + ") Tj ET\n";
        objects.push_back("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    objects.insert(objects.end(), annotationObjects.begin(), annotationObjects.end());
    return PdfFixtures::pdfFromObjects(objects);
}

QByteArray namedPages(const QByteArray& prefix, int count, QSizeF size, std::optional<double> background)
{
    std::vector<Page> pages;
    for (int i = 1; i <= count; ++i) {
        Page page;
        page.mediaBox = QRectF(QPointF(0, 0), size);
        page.texts = {{prefix + QByteArray::number(i), 72, 72}};
        page.background = background;
        pages.push_back(page);
    }
    return textPdf(pages);
}

} // namespace MergeFixtures
