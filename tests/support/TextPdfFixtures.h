#pragma once

#include <QByteArray>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>
#include <vector>

// PDFs with a real text layer or with text only as a picture, for the page text and recognition
// tests. Text layers use Helvetica for Latin-1 runs and an unembedded CID font with a ToUnicode map
// for other runs, so poppler extracts exactly the characters written.
namespace TextPdfFixtures {

struct Run {
    QPointF origin;   // baseline start in the page's user space (points)
    QString text;
    double size = 12; // font size in points
};

struct Annotation {
    QRectF rect;          // user space
    bool hidden = false;  // /F 2
};

struct Page {
    QRectF mediaBox = QRectF(0, 0, 595, 842);
    std::optional<QRectF> cropBox;
    int rotate = 0;
    std::vector<Run> runs;
    std::vector<Annotation> annotations; // black squares drawn by their appearance streams
};

QByteArray textPdf(const std::vector<Page>& pages);

struct PictureLine {
    QPointF topLeft;  // points from the page's top-left corner
    QString text;
    double size = 14; // points
};

// One page of `size` points whose only content is one image XObject (drawn at `dpi`) showing
// `lines` in Noto Sans CJK SC, black on white: a scanned page without a text layer.
QByteArray imageOnlyPdf(QSizeF size, const std::vector<PictureLine>& lines, double dpi = 200);

} // namespace TextPdfFixtures
