#include "CanvasScene.h"
#include "support/MergeFixtures.h"
#include "support/PdfFixtures.h"

#include "platform/pdf/Canvas.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfWriter.h"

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

// A sibling takes its source's answer rather than finding the catalog again: the answer must be
// the file's, with a form and without.
TEST(PdfSibling, SaysWhetherTheFileHasAFormAsItsSourceDoes)
{
    const QByteArray page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>";
    for (const bool form : {false, true}) {
        const QByteArray catalog = form ? "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] >> >>"
                                        : "<< /Type /Catalog /Pages 2 0 R >>";
        std::shared_ptr<PdfDocument> source = PdfDocument::openBytes(PdfFixtures::pdfFromObjects({
            catalog,
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            page,
        }));
        std::shared_ptr<PdfDocument> sibling = source->openSibling();
        ASSERT_TRUE(sibling);
        EXPECT_EQ(sibling->hasForm(), form);
        EXPECT_EQ(source->hasForm(), form);
    }
}

} // namespace
