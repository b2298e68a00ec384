#pragma once

#include <QByteArray>
#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

// Text PDFs for merge tests: each page names itself in Helvetica (so pdftotext reads where it
// stands) over an optional grey background, with chosen boxes, rotation and raw annotations.
namespace MergeFixtures {

struct Text {
    QByteArray text;
    double x = 72;
    double y = 72;
};

struct Page {
    QRectF mediaBox = QRectF(0, 0, 612, 792);
    std::optional<QRectF> cropBox;
    std::optional<int> rotate;
    std::vector<Text> texts;
    std::optional<double> background; // grey level filling the media box
    // Annotation dictionaries as written ("<< /Type /Annot … >>"); "@page" stands for this page's
    // reference and "@first" for the first page's.
    std::vector<QByteArray> annotations;
};

QByteArray textPdf(const std::vector<Page>& pages);

// `count` pages of `size`, page i (from 1) saying `prefix` + i at (72, 72).
QByteArray namedPages(const QByteArray& prefix, int count, QSizeF size = QSizeF(595, 842),
                      std::optional<double> background = std::nullopt);

} // namespace MergeFixtures
