/*
 * Assembles PDF files as plain bytes, so the boxes and structures reach the file just as the
 * caller gave them. minimalPdf and nestedPageTree prepare object bodies whose references rely on
 * their position in the list, and pdfFromObjects numbers them, records their offsets and writes
 * the cross-reference table and trailer.
 */
#include "PdfFixtures.h"

#include <QFile>

#include <gtest/gtest.h>

#include <charconv>

namespace PdfFixtures {

// Without a precision to_chars writes the fewest digits that read back as the same double: 612
// gives "612" and 0.1 gives "0.1".
QByteArray number(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return QByteArray(buffer, static_cast<qsizetype>(result.ptr - buffer));
}

QByteArray rectangle(const QRectF& r)
{
    // Written as stored: corners are passed through unnormalised (x2 < x1 for a negative width).
    return "[" + number(r.left()) + " " + number(r.top()) + " " + number(r.left() + r.width()) + " "
        + number(r.top() + r.height()) + "]";
}

// /Length counts `data` alone; the line break before endstream is not part of it. The data is
// stored unfiltered.
QByteArray stream(const QByteArray& dictionary, const QByteArray& data)
{
    return "<< " + dictionary + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Page i is object 3 + 2i and its content 4 + 2i, so two pages take objects 3 to 6. Each page must
// add exactly two objects, in that order.
QByteArray minimalPdf(const std::vector<Page>& pages)
{
    // Objects: 1 catalog, 2 page tree, then per page: page, content stream.
    std::vector<QByteArray> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    QByteArray kids;
    for (size_t i = 0; i < pages.size(); ++i)
        kids += QByteArray::number(3 + 2 * static_cast<int>(i)) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(qsizetype(pages.size())) + " >>");
    for (size_t i = 0; i < pages.size(); ++i) {
        const Page& page = pages[i];
        QByteArray dict = "<< /Type /Page /Parent 2 0 R";
        // Unset values leave their key out altogether, so a reader's own handling of a missing box
        // or rotation comes into play.
        if (page.mediaBox)
            dict += " /MediaBox " + rectangle(*page.mediaBox);
        if (page.cropBox)
            dict += " /CropBox " + rectangle(*page.cropBox);
        if (page.rotate)
            dict += " /Rotate " + QByteArray::number(*page.rotate);
        dict += " /Resources << >> /Contents " + QByteArray::number(4 + 2 * static_cast<int>(i)) + " 0 R >>";
        objects.push_back(dict);
        objects.push_back("<< /Length " + QByteArray::number(page.content.size()) + " >>\nstream\n" + page.content
                          + "\nendstream");
    }
    return pdfFromObjects(objects);
}

QByteArray pdfFromObjects(const std::vector<QByteArray>& objects, const QByteArray& trailerExtra)
{
    // The comment of bytes above 127 marks the file as binary for programs that would otherwise
    // treat it as text.
    QByteArray out = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
    std::vector<qsizetype> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Has to be taken before the object is appended, since the table points at the start of "n
        // 0 obj". The header is 15 bytes long, so object 1 is at 15.
        offsets.push_back(out.size());
        out += QByteArray::number(static_cast<int>(i) + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    // The count includes entry 0, the head of the list of free objects. Each entry must be exactly
    // 20 bytes long, which is why a space stands before the line break: "0000000015 00000 n " and
    // its newline.
    out += "xref\n0 " + QByteArray::number(qsizetype(objects.size() + 1)) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(qsizetype(objects.size() + 1)) + " /Root 1 0 R";
    if (!trailerExtra.isEmpty())
        out += " " + trailerExtra;
    out += " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// With 3 levels the nodes are objects 2, 3 and 4, the page is 5 and its content 6. The loop builds
// the chain without recursion, so depth costs no stack here.
QByteArray nestedPageTree(int levels)
{
    std::vector<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>"};
    objects.reserve(static_cast<size_t>(levels) + 3);
    // Node k (object k + 2, k from 0) lists object k + 3.
    for (int k = 0; k < levels; ++k) {
        QByteArray node = "<< /Type /Pages /Kids [" + QByteArray::number(k + 3) + " 0 R] /Count 1";
        // Only the root has the media box, and only it lacks a /Parent; node k names object k + 1,
        // the node before it.
        node += k == 0 ? QByteArray(" /MediaBox [0 0 200 100]") : " /Parent " + QByteArray::number(k + 1) + " 0 R";
        objects.push_back(node + " >>");
    }
    objects.push_back("<< /Type /Page /Parent " + QByteArray::number(levels + 1) + " 0 R /Contents "
                      + QByteArray::number(levels + 3) + " 0 R >>");
    objects.push_back(stream("", "0 0 1 rg 10 10 50 30 re f"));
    return pdfFromObjects(objects);
}

QByteArray pageOfSize(double width, double height)
{
    Page page;
    page.mediaBox = QRectF(0, 0, width, height);
    return minimalPdf({page});
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A partial write counts as a failure too. ADD_FAILURE does not stop the test, so the caller
    // carries on without a usable file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        ADD_FAILURE() << "cannot write fixture " << path.toStdString();
}

} // namespace PdfFixtures
