#pragma once

#include <QByteArray>
#include <QImage>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <vector>

// Scanned pages as a scanner makes them: text drawn into a grey picture at a scanner's resolution,
// optionally turned slightly, speckled and stored as JPEG, one picture per page and no text layer.
namespace ScanFixtures {

struct Line {
    QPointF topLeft; // points from the page's top-left corner
    QString text;
    double size = 14;                                // points
    QString family = QStringLiteral("Noto Sans CJK SC");
    bool ruleBelow = false;                          // a printed rule under the line, across the page
};

struct Scan {
    double dpi = 200;
    double degrees = 0; // turned about the page centre, clockwise for positive values
    double noise = 0;   // share of the pixels spattered with dark specks (0.05 is heavy), fixed seed
    bool jpeg = false;  // stored with /DCTDecode at a scanner's quality, else losslessly
};

struct Page {
    std::vector<Line> lines;
    Scan scan;
};

// The picture of one page of `size` points.
QImage pagePicture(QSizeF size, const Page& page);

// One page per entry, each showing its picture across the whole page. Pages with the same lines
// and scan share one image object, as a scan repeated in a file does.
QByteArray scannedPdf(QSizeF size, const std::vector<Page>& pages);

} // namespace ScanFixtures
