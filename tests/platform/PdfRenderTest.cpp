#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/RasterCanvas.h"
#include "support/PdfFixtures.h"
#include "support/ProtectedPdfFixtures.h"
#include "support/RenderComparison.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <malloc.h>
#include <memory>
#include <random>
#include <vector>

namespace {

// A page of curves, strokes and fills, with an offset crop box and a rotation.
PdfFixtures::Page vectorPage()
{
    PdfFixtures::Page page;
    page.mediaBox = QRectF(0, 0, 400, 300);
    page.cropBox = QRectF(20, 10, 360, 280);
    page.rotate = 90;
    page.content = "0.9 0.2 0.1 rg 40 40 m 120 260 200 -40 340 200 c 300 280 60 240 40 40 c f "
                   "0 0 0.6 RG 3 w 30 20 m 370 280 l S 0.1 0.7 0.3 rg 200 150 60 40 re f";
    return page;
}

// The mean difference per channel between two images of one size.
double meanDifference(const QImage& a, const QImage& b)
{
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * a.width() * a.height());
}

TEST(PdfRender, RegionMatchesPdftoppmOfTheSameVisibleBox)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("v.pdf"));
    PdfFixtures::writeFile(path, PdfFixtures::minimalPdf({vectorPage()}));
    // The visible box is 280 × 360 once turned; 2 pixels per point.
    const int exitCode = [&] {
        int code = -1;
        ProtectedPdfFixtures::runTool(QStringLiteral("pdftoppm"),
                                      {QStringLiteral("-r"), QStringLiteral("144"), QStringLiteral("-cropbox"), QStringLiteral("-png"), path,
                                       dir.filePath(QStringLiteral("ref"))},
                                      &code);
        return code;
    }();
    ASSERT_EQ(exitCode, 0);
    const QImage reference(dir.filePath(QStringLiteral("ref-1.png")));
    ASSERT_EQ(reference.size(), QSize(560, 720));

    auto document = PdfDocument::openFile(path);
    const QTransform pointsToPixels(2, 0, 0, -2, 0, 720);
    const QImage ours = document->renderRegion(0, pointsToPixels, QRect(0, 0, 560, 720), {});
    ASSERT_EQ(ours.size(), reference.size());
    EXPECT_LT(meanDifference(ours.convertToFormat(QImage::Format_RGB32), reference.convertToFormat(QImage::Format_RGB32)), 1.0);

    // A region inside the page is the same pixels as the whole render there.
    const QImage part = document->renderRegion(0, pointsToPixels, QRect(100, 200, 50, 60), {});
    EXPECT_LT(meanDifference(part, ours.copy(100, 200, 50, 60)), 1.0);
    // So is a slice painted by the other backend, turned and offset alike; only edges differ a little.
    PdfDocument::RenderOptions painted;
    painted.paintSlice = true;
    const QImage slice = document->renderRegion(0, pointsToPixels, QRect(60, 150, 300, 200), painted);
    ASSERT_EQ(slice.size(), QSize(300, 200));
    EXPECT_LT(meanDifference(slice.convertToFormat(QImage::Format_RGB32), ours.copy(60, 150, 300, 200)), 2.0);
}

TEST(PdfRender, RendersAPasswordProtectedPageWithItsPassword)
{
    QTemporaryDir dir;
    PdfFixtures::Page red;
    red.content = "1 0 0 rg 0 0 612 792 re f";
    const QString plain = dir.filePath(QStringLiteral("plain.pdf"));
    const QString locked = dir.filePath(QStringLiteral("locked.pdf"));
    PdfFixtures::writeFile(plain, PdfFixtures::minimalPdf({red}));
    ProtectedPdfFixtures::encrypt(plain, locked, QStringLiteral("user"), QStringLiteral("owner"));
    auto document = PdfDocument::openFile(locked, "user");
    const QImage image = document->renderRegion(0, QTransform(0.25, 0, 0, -0.25, 0, 198), QRect(0, 0, 153, 198), {});
    EXPECT_EQ(image.pixel(70, 90), qRgb(255, 0, 0));
}

// Documents opened on the same bytes share them, also once poppler-qt reads them to draw a slice:
// readers on several threads each open the file's bytes, which must not cost a copy each.
TEST(PdfRender, DocumentsDrawingSlicesShareTheFileBytes)
{
    // A page showing an 8 MB picture of noise, stored without compression.
    constexpr int side = 2896;
    QByteArray noise(qsizetype(side) * side, Qt::Uninitialized);
    std::mt19937 random(7);
    for (char& byte : noise)
        byte = static_cast<char>(random());
    const QByteArray bytes = PdfFixtures::pdfFromObjects(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /Im1 5 0 R >> >> /Contents 4 0 R >>",
         PdfFixtures::stream({}, "q 200 0 0 200 0 0 cm /Im1 Do Q"),
         PdfFixtures::stream("/Type /XObject /Subtype /Image /Width " + QByteArray::number(side) + " /Height "
                                 + QByteArray::number(side) + " /ColorSpace /DeviceGray /BitsPerComponent 8",
                             noise)});
    noise = {};
    const auto heap = [] {
        const struct mallinfo2 info = mallinfo2();
        return qint64(info.uordblks + info.hblkhd);
    };
    PdfDocument::RenderOptions painted;
    painted.paintSlice = true;
    const qint64 before = heap();
    std::vector<std::shared_ptr<PdfDocument>> documents;
    for (int i = 0; i < 6; ++i) {
        documents.push_back(PdfDocument::openBytes(bytes));
        const QImage slice = documents.back()->renderRegion(0, QTransform(1, 0, 0, -1, 0, 200), QRect(0, 0, 40, 20), painted);
        ASSERT_EQ(slice.size(), QSize(40, 20));
    }
    // Each document's own parse and renderer are small next to the file.
    EXPECT_LT(heap() - before, bytes.size()) << "the documents copied the file's bytes";
}

} // namespace


// A label's 0.5-pt frame drawn at thumbnail size, where it is a fraction of a pixel wide: all four
// sides stay visible along their whole length, at least as dark as pdftoppm draws them at that size.
TEST(PdfRender, HairlinesStayVisibleAtThumbnailSize)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("frame.pdf"));
    PdfFixtures::Page page;
    page.mediaBox = QRectF(0, 0, 283, 198);
    page.content = "0 0 0 RG 0.5 w 10.3 10.3 262.4 177.4 re S";
    PdfFixtures::writeFile(path, PdfFixtures::minimalPdf({page}));
    for (const int pixels : {120, 160, 233}) {
        SCOPED_TRACE(pixels);
        const double scale = pixels / 283.0;
        const int height = int(std::lround(198 * scale));
        const QImage reference = RenderComparison::renderAt(path, 1, QSize(pixels, height), dir.path());
        ASSERT_EQ(reference.size(), QSize(pixels, height));
        auto document = PdfDocument::openFile(path);
        const QTransform pointsToPixels(double(pixels) / 283, 0, 0, -double(height) / 198, 0, height);
        const QImage region = document->renderRegion(0, pointsToPixels, QRect(0, 0, pixels, height), {});
        // As a thumbnail draws it: the page placed on a raster canvas of the thumbnail's size.
        QImage ours(pixels, height, QImage::Format_RGB32);
        ours.fill(Qt::white);
        {
            RasterCanvas canvas(ours, pointsToPixels);
            canvas.drawPage(*document, 0, QRectF(0, 0, 283, 198));
        }
        const struct {
            bool vertical;
            int at;
        } edges[] = {{true, int(std::lround(10.3 * scale))}, {true, int(std::lround(272.7 * scale))},
                     {false, int(std::lround(height - 10.3 * height / 198))}, {false, int(std::lround(height - 187.7 * height / 198))}};
        for (const auto& edge : edges) {
            const int mine = std::max(RenderComparison::lightestAlongLine(ours, edge.vertical, edge.at),
                                      RenderComparison::lightestAlongLine(region, edge.vertical, edge.at));
            const int theirs = RenderComparison::lightestAlongLine(reference, edge.vertical, edge.at);
            EXPECT_LT(mine, 215) << "a stretch of the line is gone";
            EXPECT_LE(mine, theirs + 10) << "lighter than pdftoppm draws it";
        }
    }
}
