/*
 * Builds small PDFs on disk, pins them to working copies and checks what inspecting, describing
 * and reopening them yields. Most tests follow one path: write bytes, prepare a source, inspect it
 * into an Input, then alter the working copy behind that Input and see which failure comes out.
 * The alterations go to source.path(), not to the picked file, because the working copy is what
 * the engine reads. Failures are compared as text through outcome, so the tests hold the engine to
 * the exact message.
 */
#include "SplitTestSupport.h"

#include "pdfservices/FilePublisher.h"
#include "pdfservices/PDFDocumentSupport.h"
#include "platform/pdf/PdfDocument.h"
#include "pdfservices/PDFPreviewDocuments.h"
#include "split/engine/PDFSplitFailure.h"
#include "split/engine/PDFSplitSources.h"
#include "support/ProtectedPdfFixtures.h"

#include <QFileInfo>

#include <atomic>
#include <thread>

using namespace PDFSplit;
using SplitTest::outcome;

namespace {

// Separates the parts of a file information line. Counting it gives the number of parts less one.
const QString dot = QStringLiteral(" \u00B7 ");

// Spells the message out instead of asking the engine's failure type for it, so a change of
// wording there fails these tests.
QString changedMessage(const QString& name)
{
    return QStringLiteral("\u201C") + name + QStringLiteral("\u201D已更改\uFF0C请移除并重新添加。");
}

// A crop or rotation left out stays nullopt in the page, which is not the same as a crop equal to
// the media box or a rotation of 0.
PdfFixtures::Page pageWith(QRectF media, std::optional<QRectF> crop = std::nullopt, std::optional<int> rotate = std::nullopt)
{
    PdfFixtures::Page page;
    page.mediaBox = media;
    page.cropBox = crop;
    page.rotate = rotate;
    return page;
}

// GoogleTest makes a new object for each test, so each test has its own temporary folders and file
// names cannot collide between tests.
class SplitSourcesTest : public ::testing::Test {
protected:
    SplitTest::Files files;
};

TEST_F(SplitSourcesTest, InspectionMeasuresTheWorkingCopyAndDescribesItsFirstPage)
{
    // A4, then a page cropped and rotated (visible 200 × 100 turned to 100 × 200), then A5.
    const QString path = files.write(QStringLiteral("季度报表.pdf"),
                                     SplitTest::pdfOf({pageWith(QRectF(0, 0, 595.276, 841.89)),
                                                       pageWith(QRectF(0, 0, 600, 800), QRectF(50, 60, 200, 100), 90),
                                                       pageWith(QRectF(0, 0, 419.528, 595.276))}));
    // The date is set before the file is prepared, as the source made on the next line is later
    // asked for it.
    SplitTest::setModificationTime(path, 1741327500);
    const PDFImportSource source = files.prepare(path);

    // The C locale keeps the expected text independent of the language settings of the machine.
    const Input input = inspect(source, QLocale::c());
    EXPECT_FALSE(input.id.isNull());
    EXPECT_EQ(input.pageCount, 3);
    EXPECT_EQ(input.metrics.sizes, (QList<QSizeF>{{595.276, 841.89}, {100, 200}, {419.528, 595.276}}));
    EXPECT_TRUE(input.metrics.mixed);
    EXPECT_EQ(input.revision, PDFFileRevision(source.path()));
    EXPECT_EQ(input.numbering, PDFPageNumbering::Mode::off);
    EXPECT_EQ(input.name(), QStringLiteral("季度报表.pdf"));
    // Only the first page's size is described, whatever the others are.
    ASSERT_TRUE(source.modificationDate());
    // Points become millimetres at 25.4 / 72: 595.276 gives 210 and 841.89 gives 297.
    EXPECT_EQ(input.fileInformation, QStringLiteral("3 页") + dot + QStringLiteral("210 × 297 mm") + dot
                                         + FilePublisher::formattedModificationDate(*source.modificationDate()));
    // The expectation above uses this same formatter and would accept whatever it returns, so the
    // length is checked on its own.
    EXPECT_EQ(FilePublisher::formattedModificationDate(*source.modificationDate()).size(), 16);

    // The id belongs to one inspection, not to the file: the same source inspected twice gives two
    // ids.
    EXPECT_NE(inspect(source, QLocale::c()).id, input.id);
}

TEST(SplitSourceDescription, WithoutADateTheLineHasTwoParts)
{
    EXPECT_EQ(fileInformation(12, QSizeF(595.276, 841.89), std::nullopt, QLocale::c()),
              QStringLiteral("12 页") + dot + QStringLiteral("210 × 297 mm"));
    // Second 0 is a real date and must not be taken for a missing one. Two separators mean three
    // parts.
    EXPECT_EQ(fileInformation(1, QSizeF(841.89, 595.276), QDateTime::fromSecsSinceEpoch(0), QLocale::c()).count(dot), 2);
}

TEST_F(SplitSourcesTest, ReopeningVerifiesRevisionAndPageCount)
{
    const QString path = files.write(QStringLiteral("a.pdf"), SplitTest::pdfOf(SplitTest::a4Pages(3)));
    const PDFImportSource source = files.prepare(path);
    const Input input = inspect(source);

    // An empty outcome means the call returned without throwing.
    EXPECT_EQ(outcome([&] { checkRevision(input); }), QString());
    std::shared_ptr<PdfDocument> fresh = open(input);
    EXPECT_EQ(fresh->pageCount(), 3);
    PDFPreviewDocuments documents;
    // With a PDFPreviewDocuments passed in, the second call returns the very document the first
    // one got. Without one, each call makes its own; fresh is still held at that point, so a
    // different pointer really is a different document.
    std::shared_ptr<PdfDocument> cached = open(input, &documents);
    EXPECT_EQ(open(input, &documents), cached);
    EXPECT_NE(open(input), fresh);

    // Another file of the same size and date but with two pages: the revision check passes, the
    // page count does not.
    const QString working = source.path();
    const QFileInfo before(working);
    QByteArray shorter = SplitTest::pdfOf(SplitTest::a4Pages(2));
    // Guards the padding below, whose length would otherwise be negative.
    ASSERT_LE(shorter.size(), before.size());
    // Newlines after the end of the shorter PDF bring it to the old length, so its size does not
    // give the swap away.
    shorter.append(QByteArray(before.size() - shorter.size(), '\n'));
    PdfFixtures::writeFile(working, shorter);
    SplitTest::setModificationTime(working, 1700000000);
    Input sameRevision = input;
    // Taken after the swap, so the revision matches the disk and only the page count, 3 inspected
    // against 2 found, can reveal the other file.
    sameRevision.revision = PDFFileRevision(working);
    EXPECT_EQ(outcome([&] { checkRevision(sameRevision); }), QString());
    EXPECT_EQ(outcome([&] { open(sameRevision); }), changedMessage(QStringLiteral("a.pdf")));
    // A new cache has nothing for this file, so the document must come from the disk. The one used
    // above already handed out the three-page document.
    PDFPreviewDocuments another;
    EXPECT_EQ(outcome([&] { open(sameRevision, &another); }), changedMessage(QStringLiteral("a.pdf")));

    // The inspected revision no longer matches.
    EXPECT_EQ(outcome([&] { checkRevision(input); }), changedMessage(QStringLiteral("a.pdf")));
    // This cache was filled with the three-page document earlier, yet the call is refused: having
    // opened a document before does not excuse the file from the check.
    EXPECT_EQ(outcome([&] { open(input, &documents); }), changedMessage(QStringLiteral("a.pdf")));

    // A vanished working copy keeps the file system's failure.
    QFile::remove(working);
    EXPECT_EQ(outcome([&] { checkRevision(input); }), SystemError(ENOENT).message());
}

TEST_F(SplitSourcesTest, MessagesNameThePickedFileNeverTheUnlockedCopy)
{
    const QString plain = files.write(QStringLiteral("plain.pdf"), ProtectedPdfFixtures::outlinedPdf());
    const QString locked = files.dir.filePath(QStringLiteral("保密.pdf"));
    ProtectedPdfFixtures::encrypt(plain, locked, QStringLiteral("secret"), QStringLiteral("owner"));
    // The script holds the password the file was encrypted with, so preparing it succeeds without
    // a person.
    ScriptedPasswordPrompt prompt({QStringLiteral("secret")});
    const PDFImportSource source =
        await(PDFImportSource::prepare(PickedFile(locked), prompt, {}, files.dir.filePath(QStringLiteral("work"))));
    // Without an unlocked copy the working file would not differ from the picked one in the way
    // this test is about.
    ASSERT_TRUE(source.isUnlocked());
    const Input input = inspect(source);
    EXPECT_EQ(input.pageCount, int(ProtectedPdfFixtures::outlinedPageSizes().size()));
    // A new date alone, with the bytes untouched, is enough to make the revision differ.
    SplitTest::setModificationTime(source.path(), 1600000000);
    EXPECT_EQ(outcome([&] { open(input); }), changedMessage(QStringLiteral("保密.pdf")));
}

TEST_F(SplitSourcesTest, AnUnreadableWorkingCopyKeepsTheDocumentServicesMessage)
{
    const QString path = files.write(QStringLiteral("b.pdf"), SplitTest::pdfOf(SplitTest::a4Pages(1)));
    const PDFImportSource source = files.prepare(path);
    const Input input = inspect(source);
    PdfFixtures::writeFile(source.path(), "not a pdf at all");
    const QString expected = PDFDocumentSupport::Failure::unreadable(QStringLiteral("b.pdf")).message();
    EXPECT_EQ(outcome([&] { inspect(source); }), expected);
    // With the inspected revision, open would stop at the changed message. The current revision
    // lets it get as far as reading the bytes.
    Input current = input;
    current.revision = PDFFileRevision(source.path());
    EXPECT_EQ(outcome([&] { open(current); }), expected);
}

TEST_F(SplitSourcesTest, ARevisionThatMovesWhileMeasuringIsRefused)
{
    // Many pages make measuring take long enough for the date to move meanwhile.
    const QString path = files.write(QStringLiteral("moving.pdf"), SplitTest::pdfOf(SplitTest::a4Pages(400)));
    const PDFImportSource source = files.prepare(path);
    std::atomic<bool> stop = false;
    // Every round sets a later second, so two looks at the file with a round between them see
    // different revisions.
    std::thread toucher([&] {
        for (qint64 second = 1500000000; !stop; ++second)
            SplitTest::setModificationTime(source.path(), second);
    });
    // Because outcome turns the failure into text, control reaches the join below. An exception
    // leaving this scope would destroy a joinable thread and end the process.
    const QString message = outcome([&] { inspect(source); });
    stop = true;
    toucher.join();
    // Whichever layer saw the change reports it: the metrics service or the inspection itself.
    EXPECT_TRUE(message == PDFDocumentSupport::Failure::changed(QStringLiteral("moving.pdf")).message()
                || message == changedMessage(QStringLiteral("moving.pdf")))
        << message.toStdString();
}

TEST_F(SplitSourcesTest, InspectionStopsWhenCancelledBeforeMeasuring)
{
    const QString path = files.write(QStringLiteral("c.pdf"), SplitTest::pdfOf(SplitTest::a4Pages(2)));
    const PDFImportSource source = files.prepare(path);
    std::stop_source stopper;
    stopper.request_stop();
    // No token is passed to inspect, so the request reaches it through this scope, which has to
    // stay alive around the call.
    Cancellation::Scope scope(stopper.get_token());
    EXPECT_EQ(outcome([&] { inspect(source); }), QStringLiteral("<cancelled>"));
}

TEST_F(SplitSourcesTest, OutputSizeLineDescribesTheFirstPageOfTheGroups)
{
    const QString path = files.write(QStringLiteral("mixed.pdf"),
                                     SplitTest::pdfOf({pageWith(QRectF(0, 0, 595.276, 841.89)), pageWith(QRectF(0, 0, 595.276, 841.89)),
                                                       pageWith(QRectF(0, 0, 841.89, 595.276)), pageWith(QRectF(0, 0, 595.276, 841.89))}));
    const Input input = inspect(files.prepare(path), QLocale::c());
    ASSERT_TRUE(input.metrics.mixed);
    const auto group = [](QList<int> pages) { return Group{QUuid::createUuid(), QStringLiteral("g"), pages, Disposition::output}; };
    // Only page 2 is landscape. The size comes from the first page of the first group, and an
    // empty first group gives no line even if the next has pages. The suffix for several sizes
    // depends on the pages in the groups, not on the whole document: {0, 1} and {3} are alike and
    // get none, while {0} and {1, 2} get it because of page 2. In the last case page 9 does not
    // exist, so it adds no second size.
    const struct {
        QList<Group> groups;
        std::optional<QString> line;
    } cases[] = {
        {{}, std::nullopt},
        {{group({}), group({0, 1})}, std::nullopt},
        {{group({0, 1}), group({3})}, QStringLiteral("210 × 297 mm")},
        {{group({0}), group({1, 2})}, QStringLiteral("210 × 297 mm（多种尺寸）")},
        {{group({2}), group({3})}, QStringLiteral("297 × 210 mm（多种尺寸）")},
        {{group({2})}, QStringLiteral("297 × 210 mm")},
        // A page the document does not have is never read.
        {{group({4})}, std::nullopt},
        {{group({0}), group({9})}, QStringLiteral("210 × 297 mm")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(input.outputSizeDescription(c.groups, QLocale::c()), c.line);

    // Without mixed sizes nothing is compared.
    Input uniform = input;
    // Pages 0 and 2 still differ in size here. Clearing the flag by hand shows that it alone
    // decides whether they are compared.
    uniform.metrics.mixed = false;
    EXPECT_EQ(uniform.outputSizeDescription({group({0}), group({2})}, QLocale::c()), QStringLiteral("210 × 297 mm"));
}

} // namespace
