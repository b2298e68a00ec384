#pragma once

#include "pdfservices/PDFInput.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

// Inputs and checks for the watermark writer's suites: source PDFs with chosen boxes and colours,
// imported as the tab imports them, and the outside tools that read what the writer made.
namespace WatermarkFixtures {

// A page of `width` × `height` points filled with one colour ("r g b", e.g. "0.6 0.8 1"), with
// optional /CropBox, /TrimBox (each "[x0 y0 x1 y1]") and /Rotate, and extra content drawn after
// the fill.
struct Page {
    double width = 612;
    double height = 792;
    QByteArray fill = "0.6 0.8 1";
    QByteArray cropBox;
    QByteArray trimBox;
    int rotate = 0;
    QByteArray extraContent;
};
QByteArray pdf(const std::vector<Page>& pages);

// Writes `bytes` under `folder` as `name` and imports it (working copy in `workingFolder`,
// measured), numbering off. Fails the calling test when the import fails.
PDFInput import(const QString& folder, const QString& name, const QByteArray& bytes, const QString& workingFolder);

// Runs a command-line tool; the exit code (−1 when it did not run or crashed) and its merged output.
struct ToolResult {
    int exitCode = -1;
    QByteArray output;
};
ToolResult run(const QString& program, const QStringList& arguments);

// Page `page` (1-based) of `pdf` rendered by pdftoppm at `dpi` (gray, antialiased, its crop box), or a null
// image when pdftoppm fails. pdftoppm's own messages go to `messages` when given.
QImage render(const QString& pdf, int page, int dpi, QByteArray* messages = nullptr);

} // namespace WatermarkFixtures
