#pragma once

#include <QByteArray>
#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

// Small hand-written PDFs with chosen page boxes, for tests that need exact /MediaBox, /CropBox and
// /Rotate values (qpdf or our writer would normalise some of them away).
namespace PdfFixtures {

struct Page {
    std::optional<QRectF> mediaBox = QRectF(0, 0, 612, 792); // absent: no /MediaBox at all
    std::optional<QRectF> cropBox;
    std::optional<int> rotate;
    QByteArray content; // raw content stream, e.g. "0 0 1 rg 0 0 10 10 re f"
};

// A complete PDF 1.4 file (correct cross-reference offsets) with `pages` in order; an empty list
// gives a document whose page tree has no pages.
QByteArray minimalPdf(const std::vector<Page>& pages);

// A PDF 1.4 file of `objects` (object i + 1 is objects[i]; object 1 must be the catalog), with a
// correct cross-reference table: for structures minimalPdf cannot express. `trailerExtra` is added
// to the trailer dictionary after /Root (e.g. "/Info 4 0 R").
QByteArray pdfFromObjects(const std::vector<QByteArray>& objects, const QByteArray& trailerExtra = {});

// One 200 × 100 page (a blue box) under `levels` nested /Pages nodes, each the only kid of the one
// above and naming it as /Parent: the root holds the media box, which the page inherits.
QByteArray nestedPageTree(int levels);

// A one-page document of the given media box size.
QByteArray pageOfSize(double width, double height);

// Pieces of hand-written PDF objects: a number in plain decimal notation (no exponent), a rectangle
// array of the corners as stored, and a stream object of `data` with `dictionary` before its /Length.
QByteArray number(double value);
QByteArray rectangle(const QRectF& r);
QByteArray stream(const QByteArray& dictionary, const QByteArray& data);

// Writes `bytes` to `path`; fails the calling test through ADD_FAILURE when it cannot.
void writeFile(const QString& path, const QByteArray& bytes);

} // namespace PdfFixtures
