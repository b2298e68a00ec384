#include "CanvasScene.h"
#include "support/MergeFixtures.h"
#include "support/PdfFixtures.h"

#include "platform/pdf/Canvas.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfSourcePreparation.h"
#include "platform/pdf/PdfWriter.h"

#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace {

QStringList pageTexts(const QString& path)
{
    QStringList pages = scene::runTool("pdftotext", {path, "-"}).output.split(QChar('\f'));
    pages.removeLast(); // after the last form feed
    for (QString& page : pages)
        page = page.trimmed();
    return pages;
}

// A second reader finds the same pages and boxes, and its pages can be drawn on another thread
// while the first reader's are drawn here.
TEST(PdfSibling, FindsTheSamePagesAndDrawsThemOnAnotherThread)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::shared_ptr<PdfDocument> first = PdfDocument::openBytes(MergeFixtures::namedPages("S", 4, QSizeF(300, 400)));
    first->pageGeometry(0); // a cache of boxes read so far goes along
    std::shared_ptr<PdfDocument> second = first->openSibling();
    ASSERT_TRUE(second);
    ASSERT_EQ(second->pageCount(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(second->pageGeometry(i).visibleBox(), first->pageGeometry(i).visibleBox());

    auto draw = [&](PdfDocument& document, std::vector<int> pages, const QString& path) {
        PdfWriter writer;
        for (int index : pages) {
            Canvas& canvas = writer.beginPage(QSizeF(300, 400));
            canvas.drawPage(document, index, QRectF(0, 0, 300, 400));
            writer.endPage();
        }
        writer.write(path);
    };
    const QString early = folder.filePath("early.pdf"), late = folder.filePath("late.pdf");
    {
        std::jthread other([&] { draw(*second, {3, 2}, late); });
        draw(*first, {0, 1}, early);
    }
    EXPECT_EQ(pageTexts(early), (QStringList{"S1", "S2"}));
    EXPECT_EQ(pageTexts(late), (QStringList{"S4", "S3"}));
}

// Where qpdf repaired the page tree (one page listed twice becomes a copy that is no object of
// the file), object numbers would not name the same pages: no second reader.
TEST(PdfSibling, NoSecondReaderWhereThePageTreeWasRepaired)
{
    const QByteArray page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>";
    std::shared_ptr<PdfDocument> repaired = PdfDocument::openBytes(PdfFixtures::pdfFromObjects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>",
        page,
    }));
    ASSERT_EQ(repaired->pageCount(), 2);
    EXPECT_EQ(repaired->openSibling(), nullptr);
}

// A page whose resources hold a form that names itself: each object is copied once, and from a
// source that copies at once, the form's data is taken before the source goes.
TEST(PdfSibling, ResourcesLeadingBackToThemselvesAreCopiedOnce)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray bytes = PdfFixtures::pdfFromObjects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R"
        " /Resources << /XObject << /Square 5 0 R >> >> >>",
        PdfFixtures::stream("", "/Square Do"),
        PdfFixtures::stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100]"
                            " /Resources << /XObject << /Me 5 0 R >> >>",
                            "1 0 0 rg 10 10 50 50 re f"),
    });
    PdfWriter writer;
    {
        std::shared_ptr<PdfDocument> source = PdfDocument::openBytes(bytes);
        copyStreamDataAtOnce(*source);
        for (int i = 0; i < 2; ++i) {
            Canvas& canvas = writer.beginPage(QSizeF(100, 100));
            canvas.drawPage(*source, 0, QRectF(0, 0, 100, 100));
            writer.endPage();
        }
    }
    const QString path = folder.filePath("out.pdf");
    writer.write(path);
    const scene::ToolResult check = scene::runTool("qpdf", {"--check", path});
    EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();
    const QString json = scene::runTool("qpdf", {"--json=2", "--json-key=qpdf", path}).output;
    EXPECT_EQ(json.count("\"/Subtype\": \"/Form\""), 2) << "the page as a form and the square, once each";
    ASSERT_EQ(scene::runTool("pdftoppm", {"-r", "72", "-png", path, folder.filePath("out")}).exitCode, 0);
    for (const char* name : {"out-1.png", "out-2.png"}) {
        const QImage image(folder.filePath(name));
        ASSERT_EQ(image.size(), QSize(100, 100)) << name;
        EXPECT_EQ(QColor(image.pixel(30, 70)), QColor(Qt::red)) << name;
        EXPECT_EQ(QColor(image.pixel(80, 20)), QColor(Qt::white)) << name;
    }
}

} // namespace
