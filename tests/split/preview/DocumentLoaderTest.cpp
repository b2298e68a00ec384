/*
 * Checks the text status a page gets from the loader and which documents the loader keeps. A test
 * writes a PDF with chosen text runs, inspects it into an Input and waits for the loader's answer.
 * Problems come back as an unavailable status with a message, so these tests compare statuses and
 * catch no exceptions.
 */
#include "split/preview/PDFSplitDocumentLoader.h"

#include "platform/pdf/PdfDocument.h"
#include "split/engine/PDFSplitFailure.h"
#include "split/engine/PDFSplitSources.h"
#include "split/engine/SplitTestSupport.h"
#include "support/TextPdfFixtures.h"

#include <gtest/gtest.h>

namespace {

using PDFSplitPreview::TextStatus;
using TextPdfFixtures::Page;
using TextRun = TextPdfFixtures::Run;

class DocumentLoader : public ::testing::Test {
public:
    PDFSplit::Input input(const QString& name, const std::vector<Page>& pages)
    {
        return PDFSplit::inspect(files.prepare(files.write(name, TextPdfFixtures::textPdf(pages))));
    }

    // Passing false asks for the status alone, without a document for a view.
    TextStatus status(const PDFSplit::Input& input, int page)
    {
        return await(loader.loadDocumentAndStatus(input, page, false)).status;
    }

    // Declared before the loader, so the loader is destroyed first, while the files it opened
    // still exist.
    SplitTest::Files files;
    PDFSplitDocumentLoader loader;
};

TEST_F(DocumentLoader, PageStatusFollowsTheTextLayerAndTheVisibleSize)
{
    Page text;
    text.runs = {TextRun{{72, 700}, QStringLiteral("Order KX-2041")}};
    Page blank;
    // Blanks are a run in the text layer, yet the page must count as having no text.
    blank.runs = {TextRun{{72, 700}, QStringLiteral("   ")}};
    Page rotated = text;
    rotated.rotate = 90;
    // The visible 400 × 600 turned by 90 degrees is expected as 600 × 400, not as the size of the
    // media box.
    rotated.cropBox = QRectF(50, 100, 400, 600);
    Page emptyCrop = text;
    // A crop without width leaves text on the page but no size to show it at.
    emptyCrop.cropBox = QRectF(100, 100, 0, 300);
    const auto file = input(QStringLiteral("status.pdf"), {text, blank, rotated, Page{}});

    EXPECT_EQ(status(file, 0), TextStatus::available({595, 842}));
    EXPECT_EQ(status(file, 1), TextStatus::missing({595, 842})) << "blanks only";
    EXPECT_EQ(status(file, 2), TextStatus::available({600, 400})) << "crop box, turned";
    EXPECT_EQ(status(file, 3), TextStatus::missing({595, 842}));
    // The file has pages 0 to 3, so index 4 is one past the end and reads as an unreadable file.
    EXPECT_EQ(status(file, 4), TextStatus::unavailable(PDFSplit::Failure::unreadable(QStringLiteral("status.pdf")).message()));
    EXPECT_EQ(await(loader.inspectPageStatus(file, 1)), TextStatus::missing({595, 842}));

    // Inspection refuses such a file, so the page's own status is asked directly.
    const QString path = files.write(QStringLiteral("crop.pdf"), TextPdfFixtures::textPdf({emptyCrop}));
    EXPECT_EQ(PDFSplitDocumentLoader::pageStatus(*PdfDocument::openFile(path), 0),
              TextStatus::unavailable(QStringLiteral("无法读取页面尺寸")))
        << "text, but no size";
}

TEST_F(DocumentLoader, AViewGetsAFreshDocumentAndTheCacheKeepsItsOwn)
{
    Page text;
    text.runs = {TextRun{{72, 700}, QStringLiteral("A001")}};
    const auto file = input(QStringLiteral("fresh.pdf"), {text, text});

    const auto cached = await(loader.loadDocumentAndStatus(file, 0, false));
    EXPECT_FALSE(cached.document) << "no document unless asked for";
    // The load above handed out no document but still left one in the cache for later status
    // requests.
    EXPECT_EQ(loader.cachedDocumentCount(), 1);
    const auto first = await(loader.loadDocumentAndStatus(file, 1, true));
    const auto second = await(loader.loadDocumentAndStatus(file, 1, true));
    // Both results are held at once, so unequal pointers below mean two separate documents.
    ASSERT_TRUE(first.document && second.document);
    EXPECT_NE(first.document, second.document) << "each view gets its own";
    EXPECT_EQ(first.document->pageCount(), 2);
    EXPECT_EQ(first.status, TextStatus::available({595, 842}));
    EXPECT_EQ(loader.cachedDocumentCount(), 1) << "documents for views are not cached";

    await(loader.releaseDocuments());
    EXPECT_EQ(loader.cachedDocumentCount(), 0);
    EXPECT_EQ(loader.releaseCount(), 1);
}

TEST_F(DocumentLoader, ACancelledLoadOpensNothingAndAChangedCopyIsReported)
{
    Page text;
    text.runs = {TextRun{{72, 700}, QStringLiteral("A001")}};
    const auto file = input(QStringLiteral("changed.pdf"), {text});

    std::stop_source stop;
    // Stopped before the load begins, so no document may reach the caller or the cache.
    stop.request_stop();
    const auto cancelled = await(loader.loadDocumentAndStatus(file, 0, true, stop.get_token()));
    EXPECT_FALSE(cancelled.document);
    // A cancelled load has an empty reason, unlike a failed one, which carries a message.
    EXPECT_EQ(cancelled.status, TextStatus::unavailable({}));
    EXPECT_EQ(loader.cachedDocumentCount(), 0);

    PdfFixtures::writeFile(file.source.path(), TextPdfFixtures::textPdf({text, text}));
    // The copy now differs from the inspected one in bytes and in date, and both ways of asking
    // for a status must say so.
    SplitTest::setModificationTime(file.source.path(), 1'000'000'000);
    const QString changed = PDFSplit::Failure::changed(QStringLiteral("changed.pdf")).message();
    EXPECT_EQ(status(file, 0), TextStatus::unavailable(changed));
    EXPECT_EQ(await(loader.inspectPageStatus(file, 0)), TextStatus::unavailable(changed));
}

} // namespace
