#include "CanvasScene.h"

#include "platform/pdf/PdfWriter.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

QString pdfinfoPages(const QString& path, int pages)
{
    return scene::runTool("pdfinfo", {"-f", "1", "-l", QString::number(pages), path}).output;
}

bool hasPageSize(const QString& info, int page, const QString& size)
{
    return info.contains(QRegularExpression(QString("Page\\s+%1 size:\\s+%2 pts").arg(page).arg(QRegularExpression::escape(size))));
}

// The file with object streams unpacked, so that objects can be counted in its text.
QString expandedText(const QString& path)
{
    return scene::runTool("qpdf", {"--qdf", "--object-streams=disable", path, "-"}).output;
}

TEST(PdfWriter, SceneIsReadByIndependentCheckersWithEverythingInPlace)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    auto plain = PdfDocument::openBytes(scene::sourcePdf());
    const QByteArray rotatedBytes = scene::rotatedSourcePdf(folder.path());
    ASSERT_FALSE(rotatedBytes.isEmpty());
    auto rotated = PdfDocument::openBytes(rotatedBytes);
    ASSERT_EQ(rotated->pageGeometry(0).rotation, 90);

    PdfWriter writer;
    for (int page = 0; page < 2; ++page) {
        Canvas& canvas = writer.beginPage(scene::kPageSizes[page]);
        scene::drawPage(canvas, page, *plain, *rotated);
        writer.endPage();
    }
    const QString path = folder.filePath("scene.pdf");
    writer.write(path);

    const scene::ToolResult check = scene::runTool("qpdf", {"--check", path});
    EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();
    const QString info = pdfinfoPages(path, 2);
    EXPECT_TRUE(hasPageSize(info, 1, "300 x 400")) << info.toStdString();
    EXPECT_TRUE(hasPageSize(info, 2, "500 x 250")) << info.toStdString();

    ASSERT_EQ(scene::runTool("pdftoppm", {"-r", "72", "-png", path, folder.filePath("scene")}).exitCode, 0);
    for (int page = 0; page < 2; ++page) {
        const QImage image(folder.filePath(QString("scene-%1.png").arg(page + 1)));
        ASSERT_FALSE(image.isNull());
        const double height = scene::kPageSizes[page].height();
        ASSERT_EQ(image.height(), int(height));
        scene::expectSamples(page, image, QTransform(1, 0, 0, -1, 0, height), "pdftoppm");
    }
}

TEST(PdfWriter, SharesOneFormPerSourcePageAndOneStatePerAlpha)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    auto plain = PdfDocument::openBytes(scene::sourcePdf());
    auto other = PdfDocument::openBytes(scene::sourcePdf());

    PdfWriter writer;
    for (int i = 0; i < 50; ++i) {
        Canvas& canvas = writer.beginPage(QSizeF(200, 100));
        canvas.drawPage(*plain, 0, QRectF(0, 0, 200, 100));
        if (i % 10 == 0)
            canvas.drawPage(*other, 0, QRectF(0, 0, 100, 50)); // same bytes, another document
        canvas.fillRect(QRectF(10, 10, 10, 10), {0, 0, 0, 0.5});
        canvas.fillRect(QRectF(30, 10, 10, 10), {0, 0, 0, 0.25});
        canvas.fillRect(QRectF(50, 10, 10, 10), {0, 0, 0, 0.5});
        writer.endPage();
    }
    const QString path = folder.filePath("shared.pdf");
    writer.write(path);

    EXPECT_EQ(scene::runTool("qpdf", {"--show-npages", path}).output.trimmed(), "50");
    const QString text = expandedText(path);
    EXPECT_EQ(text.count("/Subtype /Form"), 2);
    EXPECT_EQ(text.count("/Type /ExtGState"), 2);
}

TEST(PdfWriter, TextDrawsLikeItsOutlinesWithEachGlyphStoredOnce)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile fontFile("/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf");
    ASSERT_TRUE(fontFile.open(QIODevice::ReadOnly));
    const std::optional<FontData> font = FontData::fromBytes(fontFile.readAll());
    ASSERT_TRUE(font);

    // Page 1 places the glyphs by reference, page 2 fills the same outlines as one path; pages 3
    // to 20 repeat the digits in other numbers.
    PdfWriter writer;
    for (int page = 1; page <= 20; ++page) {
        const ShapedLine line(*font, page <= 2 ? QStringLiteral("10101") : QString::number(page * 101), 40);
        Canvas& canvas = writer.beginPage(QSizeF(200, 60));
        canvas.concat(QTransform::fromTranslate(12.25, 14.5));
        if (page == 2)
            canvas.fillPath(line.path(), RGBColor::black());
        else
            canvas.fillText(line, RGBColor{0, 0, 0.5, 1});
        writer.endPage();
    }
    const QString path = folder.filePath("text.pdf");
    writer.write(path);
    EXPECT_EQ(scene::runTool("qpdf", {"--check", path}).exitCode, 0);
    // One form per digit shape: 0 to 9 all occur in 303 … 2020.
    EXPECT_EQ(expandedText(path).count("/Subtype /Form"), 10);

    ASSERT_EQ(scene::runTool("pdftoppm", {"-r", "144", "-gray", "-f", "1", "-l", "2", "-png", path,
                                          folder.filePath("text")}).exitCode, 0);
    const QImage byReference(folder.filePath("text-01.png"));
    const QImage asPath(folder.filePath("text-02.png"));
    ASSERT_FALSE(byReference.isNull());
    ASSERT_EQ(byReference.size(), asPath.size());
    int inked = 0, different = 0;
    for (int y = 0; y < asPath.height(); ++y)
        for (int x = 0; x < asPath.width(); ++x) {
            // Navy and black are both dark in grey; the shapes must coincide.
            const bool a = qGray(byReference.pixel(x, y)) < 128, b = qGray(asPath.pixel(x, y)) < 128;
            inked += b ? 1 : 0;
            different += a != b ? 1 : 0;
        }
    EXPECT_GT(inked, 2000);
    EXPECT_LT(different, inked / 100);
}

TEST(PdfWriter, PagesOfMixedSizesAndRepeatedWritesKeepEveryPage)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    PdfWriter writer;
    const QSizeF sizes[] = {{300, 400}, {500, 250.5}, {300, 400}};
    for (const QSizeF& size : sizes) {
        writer.beginPage(size).fillRect(QRectF(0, 0, 10, 10), scene::kRed);
        writer.endPage();
    }
    auto first = PdfDocument::openBytes(writer.writeToBytes());
    ASSERT_EQ(first->pageCount(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(first->pageGeometry(i).mediaBox, QRectF(QPointF(0, 0), sizes[i])) << i;

    writer.beginPage(QSizeF(100, 100));
    writer.endPage();
    const QString path = folder.filePath("again.pdf");
    writer.write(path);
    EXPECT_EQ(scene::runTool("qpdf", {"--check", path}).exitCode, 0);
    const QString info = pdfinfoPages(path, 4);
    EXPECT_TRUE(hasPageSize(info, 1, "300 x 400")) << info.toStdString();
    EXPECT_TRUE(hasPageSize(info, 2, "500 x 250.5")) << info.toStdString();
    EXPECT_TRUE(hasPageSize(info, 3, "300 x 400")) << info.toStdString();
    EXPECT_TRUE(hasPageSize(info, 4, "100 x 100")) << info.toStdString();
}

TEST(PdfWriter, AnnotationsAreDrawnOnlyWhenAskedAndTheSourceStaysAsItWas)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    auto annotated = PdfDocument::openBytes(scene::annotatedPdf());
    // With annotations first: a flattening that leaked into the shared document would show below.
    for (bool drawAnnotations : {true, false}) {
        PdfWriter writer(PdfWriter::Options{drawAnnotations});
        writer.beginPage(QSizeF(200, 100)).drawPage(*annotated, 0, QRectF(0, 0, 200, 100));
        writer.endPage();
        const QString path = folder.filePath(drawAnnotations ? "with.pdf" : "without.pdf");
        writer.write(path);
        EXPECT_EQ(scene::runTool("qpdf", {"--check", path}).exitCode, 0);
        const QString prefix = folder.filePath(drawAnnotations ? "with" : "without");
        ASSERT_EQ(scene::runTool("pdftoppm", {"-r", "72", "-png", path, prefix}).exitCode, 0);
        const QImage image(prefix + "-1.png");
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.pixelColor(150, 50), drawAnnotations ? QColor(Qt::green) : QColor(Qt::white)) << drawAnnotations;
        EXPECT_EQ(image.pixelColor(50, 50), QColor(Qt::red)) << "hidden annotation drawn: " << drawAnnotations;
    }
}

TEST(PdfWriter, MisuseAndLibraryFailuresAreReportedAsPdfError)
{
    auto plain = PdfDocument::openBytes(scene::sourcePdf());
    const std::pair<const char*, std::function<void(PdfWriter&)>> cases[] = {
        {"end without a page", [](PdfWriter& w) { w.endPage(); }},
        {"two open pages", [](PdfWriter& w) { w.beginPage(QSizeF(10, 10)); w.beginPage(QSizeF(10, 10)); }},
        {"empty page size", [](PdfWriter& w) { w.beginPage(QSizeF(0, 10)); }},
        {"infinite page size", [](PdfWriter& w) { w.beginPage(QSizeF(qInf(), 10)); }},
        {"write with an open page", [](PdfWriter& w) { w.beginPage(QSizeF(10, 10)); w.writeToBytes(); }},
        {"source page out of range",
         [&](PdfWriter& w) { w.beginPage(QSizeF(10, 10)).drawPage(*plain, 1, QRectF(0, 0, 10, 10)); }},
        {"unwritable destination",
         [](PdfWriter& w) {
             w.beginPage(QSizeF(10, 10));
             w.endPage();
             w.write("/nonexistent-folder/out.pdf");
         }},
    };
    for (const auto& [what, action] : cases) {
        PdfWriter writer;
        EXPECT_THROW(action(writer), PdfError) << what;
    }
}

} // namespace
