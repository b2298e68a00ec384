#pragma once

#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

#include <vector>

// Renders written pages beside their sources, as a reader shows them, and compares the pictures;
// reads qpdf's warnings about a file. For the corpus walks of the writers.
namespace RenderComparison {

// Pages `first`..`last` (1-based) of `pdf` rendered by pdftoppm at 72 dpi, each showing its crop
// box; annotations hidden when `hideAnnotations`. Empty when pdftoppm fails or runs over 10 s (it hangs on some damaged files).
// `folder` holds the pictures (a fresh subfolder per call).
std::vector<QImage> render(const QString& pdf, int first, int last, const QString& folder, bool hideAnnotations = false);

// Page `page` (1-based) of `pdf` rendered by pdftoppm scaled to exactly `size` pixels (-scale-to-x/-y),
// showing its crop box; a null image when pdftoppm fails.
QImage renderAt(const QString& pdf, int page, QSize size, const QString& folder);

// Along a straight line across `image` (a column at x = `at` when `vertical`, else a row at y = `at`),
// over its inner four fifths, the lightest of the darkest grey within two pixels across it: about 255
// where some stretch of a line drawn there is gone, low where the line shows all along.
int lightestAlongLine(const QImage& image, bool vertical, int at);

// The share (0..1) of `expected`'s pixels that differ by more than a quarter of full scale in some
// channel from every pixel of the 3 × 3 neighbourhood at the same place in `actual` (shifted by
// `offset` pixels: expected (x, y) is actual (x, y) + offset), so that a sub-pixel shift of an edge
// does not count. Pixels where `ignored` (same size as `actual`, when given) is not white are left out,
// as are pixels outside `actual`.
double differingShare(const QImage& expected, const QImage& actual, QPoint offset = {}, const QImage* ignored = nullptr);

// The warnings `qpdf --check` gives for `pdf`, without file names, object numbers and positions, so the
// warnings of a source and of a copy of it compare; `exitCode` gets qpdf's exit code.
QStringList qpdfWarnings(const QString& pdf, int* exitCode = nullptr);

// Corpus files that poppler reads otherwise than qpdf (and so than our writers, which read with
// qpdf), so that its picture of the source is not what the source holds.
bool misreadByPoppler(const QString& corpusName);

} // namespace RenderComparison
