#pragma once

// One drawing, run on both canvases, with the colours that must appear where: rectangles, paths of
// both fill rules, a clip, an alpha fill, and a source page placed scaled, rotated and clipped.

#include "platform/pdf/Canvas.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfWriter.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace scene {

inline const RGBColor kRed{1, 0, 0, 1};
inline const RGBColor kBlue{0, 0, 1, 1};
inline const RGBColor kGreen{0, 1, 0, 1};
inline const RGBColor kYellow{1, 1, 0, 1};

struct ToolResult {
    int exitCode = -1;
    QString output;
};

inline ToolResult runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(30000))
        return {};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

// A 200 x 100 page: red left half, blue right half.
inline QByteArray sourcePdf()
{
    PdfWriter writer;
    Canvas& canvas = writer.beginPage(QSizeF(200, 100));
    canvas.fillRect(QRectF(0, 0, 100, 100), kRed);
    canvas.fillRect(QRectF(100, 0, 100, 100), kBlue);
    writer.endPage();
    return writer.writeToBytes();
}

// The same page with /Rotate 90, set by the qpdf tool: shown 100 wide and 200 tall, red on top.
inline QByteArray rotatedSourcePdf(const QString& folder)
{
    const QString plain = folder + "/source.pdf";
    const QString rotated = folder + "/rotated.pdf";
    QFile file(plain);
    if (!file.open(QIODevice::WriteOnly) || file.write(sourcePdf()) < 0)
        return {};
    file.close();
    if (runTool("qpdf", {plain, "--rotate=+90", rotated}).exitCode != 0)
        return {};
    QFile result(rotated);
    if (!result.open(QIODevice::ReadOnly))
        return {};
    return result.readAll();
}

// A file of `objects`, numbered from 1 (the first is the catalog), with a classic xref table.
inline QByteArray pdfFromObjects(const std::vector<QByteArray>& objects)
{
    QByteArray pdf = "%PDF-1.7\n";
    std::vector<qsizetype> offsets;
    int number = 1;
    for (const QByteArray& object : objects) {
        offsets.push_back(pdf.size());
        pdf += QByteArray::number(number++) + " 0 obj\n" + object + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(number) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(number) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// A 200 x 100 page, red on its left half, with two square annotations that carry appearance
// streams: a printable green one at x 120..180 and a hidden blue one over the red half.
inline QByteArray annotatedPdf()
{
    const QByteArray green = "0 1 0 rg 0 0 60 60 re f";
    const QByteArray blue = "0 0 1 rg 0 0 60 60 re f";
    const QByteArray content = "1 0 0 rg 0 0 100 100 re f";
    const std::vector<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R /Resources << >> "
        "/Annots [5 0 R 7 0 R] >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Annot /Subtype /Square /Rect [120 20 180 80] /F 4 /AP << /N 6 0 R >> >>",
        "<< /Type /XObject /Subtype /Form /BBox [0 0 60 60] /Length " + QByteArray::number(green.size()) +
            " >>\nstream\n" + green + "\nendstream",
        "<< /Type /Annot /Subtype /Square /Rect [20 20 80 80] /F 6 /AP << /N 8 0 R >> >>",
        "<< /Type /XObject /Subtype /Form /BBox [0 0 60 60] /Length " + QByteArray::number(blue.size()) +
            " >>\nstream\n" + blue + "\nendstream",
    };
    return pdfFromObjects(objects);
}

inline const QSizeF kPageSizes[] = {{300, 400}, {500, 250}};

struct Sample {
    int page;       // 0-based
    QPointF point;  // canvas points, origin bottom-left
    QColor expected;
    const char* what;
};

inline std::vector<Sample> samples()
{
    return {
        {0, {25, 25}, Qt::green, "filled rectangle"},
        {0, {270, 365}, Qt::yellow, "triangle path"},
        {0, {230, 30}, Qt::black, "even-odd ring"},
        {0, {255, 55}, Qt::white, "even-odd hole"},
        {0, {255, 145}, Qt::black, "winding square keeps its centre"},
        {0, {30, 220}, QColor(255, 128, 128), "half-transparent red over white"},
        {0, {20, 110}, Qt::black, "inside the clip"},
        {0, {45, 110}, Qt::white, "outside the clip"},
        {0, {150, 280}, Qt::red, "rotated page: red on top"},
        {0, {150, 120}, Qt::blue, "rotated page: blue below"},
        {0, {90, 200}, Qt::white, "left of the rotated page"},
        {0, {210, 200}, Qt::white, "right of the rotated page"},
        {1, {25, 25}, Qt::red, "half-size page: left half"},
        {1, {75, 25}, Qt::blue, "half-size page: right half"},
        {1, {120, 25}, Qt::white, "beyond the half-size page"},
        {1, {75, 75}, Qt::white, "above the half-size page"},
        {1, {250, 150}, Qt::red, "clipped page: red"},
        {1, {320, 150}, Qt::blue, "clipped page: blue within the clip"},
        {1, {380, 150}, Qt::white, "clipped page: blue outside the clip"},
    };
}

// Draws page `pageIndex` of the scene. `rotated` has the source page with /Rotate 90 (100 x 200 as
// shown), `plain` the unrotated 200 x 100 page.
inline void drawPage(Canvas& canvas, int pageIndex, PdfDocument& plain, PdfDocument& rotated)
{
    if (pageIndex == 0) {
        canvas.fillRect(QRectF(10, 10, 30, 30), kGreen);

        QPainterPath triangle;
        triangle.moveTo(250, 350);
        triangle.lineTo(290, 350);
        triangle.cubicTo(285, 360, 275, 380, 270, 390);
        triangle.closeSubpath();
        canvas.fillPath(triangle, kYellow);

        QPainterPath ring;
        ring.addRect(220, 20, 70, 70);
        ring.addRect(240, 40, 30, 30);
        ring.setFillRule(Qt::OddEvenFill);
        canvas.fillPath(ring, RGBColor::black());
        QPainterPath square;
        square.addRect(220, 110, 70, 70);
        square.addRect(240, 130, 30, 30);
        square.setFillRule(Qt::WindingFill);
        canvas.fillPath(square, RGBColor::black());

        canvas.fillRect(QRectF(10, 200, 40, 40), {1, 0, 0, 0.5});

        canvas.save();
        canvas.clip(QRectF(10, 100, 20, 20));
        canvas.fillRect(QRectF(0, 90, 60, 40), RGBColor::black());
        canvas.restore();

        // Shown 100 x 200, never enlarged: centred in the frame at x 100..200, y 100..300.
        canvas.drawPage(rotated, 0, QRectF(50, 100, 200, 200));
    } else {
        // Scaled to half size at the origin.
        canvas.drawPage(plain, 0, QRectF(0, 0, 100, 50));
        // Full size at x 200..400 (through a translation), clipped at x 350.
        canvas.save();
        canvas.concat(QTransform::fromTranslate(200, 100));
        canvas.clip(QRectF(0, 0, 150, 100));
        canvas.drawPage(plain, 0, QRectF(0, 0, 200, 100));
        canvas.restore();
    }
}

inline void expectSamples(int page, const QImage& image, const QTransform& pointsToPixels, const char* where)
{
    for (const Sample& s : samples()) {
        if (s.page != page)
            continue;
        const QPoint pixel = pointsToPixels.map(s.point).toPoint();
        ASSERT_TRUE(image.rect().contains(pixel)) << s.what;
        const QColor actual = image.pixelColor(pixel);
        const int tolerance = 12;
        EXPECT_TRUE(std::abs(actual.red() - s.expected.red()) <= tolerance &&
                    std::abs(actual.green() - s.expected.green()) <= tolerance &&
                    std::abs(actual.blue() - s.expected.blue()) <= tolerance)
            << where << ", page " << page + 1 << ": " << s.what << " at (" << s.point.x() << ", " << s.point.y()
            << ") is " << actual.name().toStdString() << ", expected " << s.expected.name().toStdString();
    }
}

} // namespace scene
