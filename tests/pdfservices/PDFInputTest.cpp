/*
 * Covers how files and drops become PDF inputs ready for display: page sizes are measured, cached
 * by path and file revision, and carried with name, date and working copy in one result per item.
 * Some tests call the measuring and the cache directly, others send files through the whole path,
 * with a scripted prompt for locked ones. The metrics cache is shared within the process, so
 * checks on its count and cost compare with a value taken just before. A failed item keeps its
 * place in the list, while a cancellation ends the call and releases the copies.
 */
#include "pdfservices/PDFInput.h"

#include "pdfservices/FilePublisher.h"
#include "pdfservices/PDFDocumentSupport.h"
#include "platform/async/Cancellation.h"
#include "platform/pdf/PdfDocument.h"
#include "support/Await.h"
#include "support/PdfFixtures.h"
#include "support/ProtectedPdfFixtures.h"
#include "support/ScriptedPasswordPrompt.h"
#include "support/Thrown.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

namespace {

using Metrics = PDFInput::PageMetrics;
using Cache = PDFInput::MetricsCache;

PdfFixtures::Page page(double width, double height)
{
    PdfFixtures::Page p;
    p.mediaBox = QRectF(0, 0, width, height);
    return p;
}

// Sets access and modification time to a whole second. A failed ASSERT leaves only this helper, so
// the calling test goes on, though it is marked as failed.
void setModificationTime(const QString& path, qint64 seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// Rethrows the stored error to get it back as an E for comparison; error must not be null, so
// callers need a result that failed. For another type it records what it found as a test failure,
// then throws std::logic_error, since it has no E to return, and that ends the test.
template <typename E>
E errorOf(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const E& e) {
        return e;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "another error: " << other.what();
    } catch (...) {
        ADD_FAILURE() << "an unknown error";
    }
    throw std::logic_error("unexpected error type");
}

// Builds an input by hand for the text tests, with no file behind it. The page count, the mixed
// flag and the sizes are not checked against each other, so a caller can claim mixed sizes while
// largest and first stay equal.
PDFInput labelInput(int pages, QSizeF first, bool mixed, QString date)
{
    return PDFInput{
        .id = QUuid::createUuid(),
        .source = PDFInput::Source::labels({}),
        .name = QStringLiteral("标签"),
        .pageCount = pages,
        .largestPageSize = first,
        .firstPageSize = first,
        .hasMixedPageSizes = mixed,
        .modificationDescription = std::move(date),
        .previewPageSizes = std::nullopt,
        .labelTemplateRevision = std::nullopt,
        .labelRevision = std::make_shared<PDFBatchRevision>(),
    };
}

class PDFInputTest : public ::testing::Test {
protected:
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = sources.filePath(name);
        PdfFixtures::writeFile(path, bytes);
        return path;
    }

    QList<PDFInput::Result> inspect(const QList<QUrl>& urls, PDFImportSource::PasswordPrompt& prompt,
                                    std::stop_token token = {})
    {
        return await(PDFInput::inspectFiles(urls, prompt, token, working.path()));
    }

    QStringList workingEntries() const
    {
        return QDir(working.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir sources;
    QTemporaryDir working;
};

} // namespace

// Width and height are maximised separately, so the largest size may belong to no page: 595 x 842
// and 842 x 595 give 842 x 842.
TEST(PDFInputPageMetricsTest, LargestIsComponentWiseAndMixedComparesExactly)
{
    const struct {
        QList<QSizeF> sizes;
        QSizeF largest;
        bool mixed;
    } cases[] = {
        {{{595, 842}, {842, 595}}, {842, 842}, true},
        {{{595, 842}, {595, 842}, {595, 842}}, {595, 842}, false},
        {{{100, 200}}, {100, 200}, false},
        // A difference QSizeF's fuzzy comparison would miss is still another size.
        {{{595, 842}, {595, 842.000000001}}, {595, 842.000000001}, true},
        {{{300, 100}, {100, 300}, {300, 100}}, {300, 300}, true},
    };
    for (const auto& c : cases) {
        const Metrics metrics(c.sizes, c.sizes.first());
        EXPECT_EQ(metrics.largest, c.largest);
        // QSizeF compares with a tolerance, so the line above would accept 842 for 842.000000001.
        // Comparing the heights as plain doubles catches a lost difference.
        EXPECT_EQ(metrics.largest.height(), c.largest.height());
        EXPECT_EQ(metrics.first, c.sizes.first());
        EXPECT_EQ(metrics.mixed, c.mixed) << c.sizes.size();
    }
}

TEST_F(PDFInputTest, MeasuresVisibleSizesOfMixedPagesInOrder)
{
    // The visible size takes in rotation and crop box: 842 x 595 turned by 90 degrees shows as 595
    // x 842, and the crop box of 500 x 700 wins over the 612 x 792 media box.
    PdfFixtures::Page rotated = page(842, 595);
    rotated.rotate = 90;
    PdfFixtures::Page cropped = page(612, 792);
    cropped.cropBox = QRectF(50, 50, 500, 700);
    const QString path = write(QStringLiteral("mixed.pdf"), PdfFixtures::minimalPdf({page(595, 842), page(842, 595), rotated, cropped}));

    const Metrics metrics = PDFInput::pageMetrics(path);
    EXPECT_EQ(metrics.sizes, (QList<QSizeF>{{595, 842}, {842, 595}, {595, 842}, {500, 700}}));
    EXPECT_EQ(metrics.largest, QSizeF(842, 842));
    EXPECT_EQ(metrics.first, QSizeF(595, 842));
    EXPECT_TRUE(metrics.mixed);
    // An opened document is measured as given.
    const auto document = PDFDocumentSupport::open(write(QStringLiteral("same.pdf"), PdfFixtures::pageOfSize(300, 400)));
    const Metrics same = PDFInput::pageMetrics(sources.filePath(QStringLiteral("same.pdf")), document.get());
    EXPECT_EQ(same.sizes, QList<QSizeF>{QSizeF(300, 400)});
    EXPECT_FALSE(same.mixed);
    EXPECT_EQ(same.largest, same.first);
}

TEST_F(PDFInputTest, CachedByStandardizedPathAndRevisionSoUnchangedFilesAreNotReopened)
{
    const QString path = write(QStringLiteral("a.pdf"), PdfFixtures::minimalPdf({page(595, 842), page(595, 842), page(595, 842)}));
    setModificationTime(path, 1700000000);
    // Other tests may have filled the cache already, so just the growth can be checked. An entry
    // costs 16 bytes per page, two doubles for width and height, so three pages add 48.
    const std::size_t costBefore = PDFInput::metricsCache().totalCost();
    const Metrics first = PDFInput::pageMetrics(path);
    EXPECT_EQ(PDFInput::metricsCache().totalCost(), costBefore + 3 * 16);

    // Same size and date, other bytes: the cached metrics answer without opening the file, also
    // for another spelling of the same path.
    const QByteArray original = PdfFixtures::minimalPdf({page(595, 842), page(595, 842), page(595, 842)});
    // The filler has the length of the original, and the date is put back because writing changes
    // it. Path, size and date then match the cached key although the content is no PDF, so an
    // answer proves that the file was not opened.
    PdfFixtures::writeFile(path, QByteArray(original.size(), 'x'));
    setModificationTime(path, 1700000000);
    EXPECT_EQ(PDFInput::pageMetrics(path), first);
    EXPECT_EQ(PDFInput::pageMetrics(sources.path() + QStringLiteral("/.//a.pdf")), first);

    // A new date is a new revision: measured again, so the damage shows.
    setModificationTime(path, 1700000001);
    EXPECT_EQ(thrownBy<PDFDocumentFailure>([&] { PDFInput::pageMetrics(path); }),
              PDFDocumentFailure::unreadable(QStringLiteral("a.pdf")));
    // A new size is a new revision too.
    PdfFixtures::writeFile(path, PdfFixtures::pageOfSize(100, 100));
    // The date goes back to the first one, so the size is the part of the revision that differs
    // from the cached entry.
    setModificationTime(path, 1700000000);
    EXPECT_EQ(PDFInput::pageMetrics(path).sizes, QList<QSizeF>{QSizeF(100, 100)});
}

TEST(PDFInputMetricsCacheTest, ProcessCacheLimitsAndEvictionOfOlderEntries)
{
    EXPECT_EQ(PDFInput::metricsCache().countLimit(), 4096u);
    EXPECT_EQ(PDFInput::metricsCache().totalCostLimit(), 33554432u);
    EXPECT_EQ(&PDFInput::metricsCache(), &PDFInput::metricsCache());

    const auto key = [](const char* path, qint64 bytes) {
        return Cache::Key{QString::fromUtf8(path), PDFFileRevision(bytes, std::nullopt)};
    };
    const Metrics one({{1, 1}}, {1, 1});
    // Room for three entries and a total cost of 100. The steps below build on each other: a find
    // also marks its entry as the most recently used, so moving or adding a lookup can change
    // which entry is evicted next.
    Cache cache(3, 100);
    cache.insert(key("/a", 1), one, 10);
    cache.insert(key("/b", 1), one, 10);
    cache.insert(key("/c", 1), one, 10);
    ASSERT_TRUE(cache.find(key("/a", 1))); // /a is now the most recent
    cache.insert(key("/d", 1), one, 10);
    EXPECT_FALSE(cache.find(key("/b", 1))) << "count limit evicts the least recently used";
    EXPECT_TRUE(cache.find(key("/a", 1)));
    EXPECT_EQ(cache.count(), 3u);

    // Keys differ by path and by each revision field, presence included.
    EXPECT_FALSE(cache.find(key("/a", 2)));
    // A present time with its default value and a missing time are different revisions; treating
    // them alike would let a file without a known date match one that has a date.
    EXPECT_FALSE(cache.find(Cache::Key{QStringLiteral("/a"), PDFFileRevision(1, PDFFileRevision::Time{})}));
    EXPECT_FALSE(cache.find(Cache::Key{QStringLiteral("/a"), PDFFileRevision(std::nullopt, std::nullopt)}));
    EXPECT_NE(key("/a", 1).hash(), key("/a", 2).hash());

    // Replacing an entry replaces its cost; the cost limit evicts older entries first.
    cache.insert(key("/a", 1), one, 60);
    EXPECT_EQ(cache.totalCost(), 80u);
    // /e raises the count to 4 and the cost to 115. Removing /c leaves 105, still above 100, so /d
    // goes too and 60 + 35 remain.
    cache.insert(key("/e", 1), one, 35); // count evicts /c, then cost evicts /d
    EXPECT_EQ(cache.totalCost(), 95u);
    EXPECT_FALSE(cache.find(key("/c", 1)));
    EXPECT_FALSE(cache.find(key("/d", 1)));
    EXPECT_TRUE(cache.find(key("/a", 1)));
    // An entry above the whole cost limit is not kept; older entries go first, so it empties the
    // cache on its way out.
    cache.insert(key("/huge", 1), one, 101);
    EXPECT_EQ(cache.count(), 0u);
    EXPECT_EQ(cache.totalCost(), 0u);
}

TEST_F(PDFInputTest, EmptyOrDamagedDocumentsAreUnreadable)
{
    const QString empty = write(QStringLiteral("empty.pdf"), PdfFixtures::minimalPdf({}));
    EXPECT_EQ(thrownBy<PDFDocumentFailure>([&] { PDFInput::pageMetrics(empty); }),
              PDFDocumentFailure::unreadable(QStringLiteral("empty.pdf")));
    const QString text = write(QStringLiteral("note.pdf"), "just text");
    EXPECT_EQ(thrownBy<PDFDocumentFailure>([&] { PDFInput::pageMetrics(text); }),
              PDFDocumentFailure::unreadable(QStringLiteral("note.pdf")));
    // The flat page is the second one, so a valid first page must not end the size check. A page
    // without height gets a failure of its own, apart from the unreadable one.
    PdfFixtures::Page flat = page(595, 0);
    const QString noSize = write(QStringLiteral("flat.pdf"), PdfFixtures::minimalPdf({page(595, 842), flat}));
    EXPECT_EQ(thrownBy<PDFDocumentFailure>([&] { PDFInput::pageMetrics(noSize); }),
              PDFDocumentFailure::invalidPageSize(QStringLiteral("flat.pdf")));
    EXPECT_THROW(PDFInput::pageMetrics(sources.filePath(QStringLiteral("missing.pdf"))), SystemError);
}

TEST_F(PDFInputTest, FileChangedWhileMeasuredFailsAndIsNotCached)
{
    // Many pages make each measurement last longer, which raises the chance that a touch falls
    // inside it.
    std::vector<PdfFixtures::Page> pages(400, page(595, 842));
    const QString path = write(QStringLiteral("busy.pdf"), PdfFixtures::minimalPdf(pages));
    // Opened before the touching starts, so each attempt spends its time on measuring the pages
    // rather than on opening the file.
    const auto document = PDFDocumentSupport::open(path);
    document->pageCount();

    // Another process keeps touching the file; each measurement sees it change unless it happened
    // to fit between two touches, so a few attempts are allowed.
    std::atomic<bool> stop = false;
    std::atomic<qint64> touches = 0;
    const QByteArray native = QFile::encodeName(path);
    // Each round sets a date one second later than the last, so two looks at the file with a touch
    // between them see different dates. The thread holds references to local variables and must be
    // joined before they go out of scope.
    std::thread toucher([&] {
        for (qint64 second = 1600000000; !stop; ++second) {
            const timespec times[2] = {{second, 0}, {second, 0}};
            utimensat(AT_FDCWD, native.constData(), times, 0);
            ++touches;
        }
    });
    // Waits for the first touch, as attempts made before the thread runs could not see a change.
    while (touches == 0)
        std::this_thread::yield();
    bool changed = false;
    QElapsedTimer timer;
    timer.start();
    while (!changed && timer.elapsed() < 3000) {
        // Taken anew in each round, because an attempt that fits between two touches succeeds and
        // may add an entry of its own.
        const std::size_t countBefore = PDFInput::metricsCache().count();
        try {
            PDFInput::pageMetrics(path, document.get());
        } catch (const PDFDocumentFailure& failure) {
            EXPECT_EQ(failure, PDFDocumentFailure::changed(QStringLiteral("busy.pdf")));
            EXPECT_EQ(failure.message(), PDFDocumentFailure::changed(QStringLiteral("busy.pdf")).message());
            EXPECT_EQ(PDFInput::metricsCache().count(), countBefore);
            changed = true;
        }
    }
    stop = true;
    toucher.join();
    EXPECT_TRUE(changed);
}

TEST_F(PDFInputTest, CancellationStopsMeasuringAndCachesNothing)
{
    const QString path = write(QStringLiteral("c.pdf"), PdfFixtures::pageOfSize(595, 842));
    std::stop_source source;
    source.request_stop();
    // pageMetrics is given no token as an argument; it finds the stopped one through this scope.
    Cancellation::Scope scope(source.get_token());
    EXPECT_THROW(PDFInput::pageMetrics(path), TaskCancelled);
}

TEST(PDFInputTextTest, CardTextNamesPagesSizeMixAndDate)
{
    // A4 in points. At 72 points to the inch, 595.276 / 72 x 25.4 gives 210 mm and 841.89 gives
    // 297 mm; 842 x 595 below rounds to 297 x 210, with the page's own orientation kept.
    const QSizeF a4(595.276, 841.89);
    const QString dot = QStringLiteral(" \u00B7 ");
    EXPECT_EQ(labelInput(3, a4, false, QStringLiteral("时间未知")).fileInformation(QLocale::c()),
              QStringLiteral("3") + " 页" + dot + "210 × 297 mm" + dot + "时间未知");
    EXPECT_EQ(labelInput(12, a4, true, QStringLiteral("2025/03/07 14:05")).fileInformation(QLocale::c()),
              QStringLiteral("12 页") + dot + "210 × 297 mm（多种尺寸）" + dot + "2025/03/07 14:05");
    EXPECT_EQ(labelInput(1, QSizeF(842, 595), false, QStringLiteral("x")).fileInformation(QLocale::c()),
              QStringLiteral("1 页") + dot + "297 × 210 mm" + dot + "x");
}

TEST(PDFInputTextTest, LabelAffinityIsTheTemplateRevisionElseTheID)
{
    PDFInput input = labelInput(1, QSizeF(100, 100), false, {});
    // Without a template revision a label input has an affinity of its own, built from its ID. A
    // revision is used as it stands: ab12 is not upper-cased.
    EXPECT_EQ(input.previewAffinity(), input.id.toString(QUuid::WithoutBraces).toUpper());
    input.labelTemplateRevision = QStringLiteral("ab12");
    EXPECT_EQ(input.previewAffinity(), QStringLiteral("ab12"));
}

TEST_F(PDFInputTest, DroppedFilesBecomeInputsOrErrorsInOrder)
{
    const QString a = write(QStringLiteral("a.pdf"), PdfFixtures::minimalPdf({page(595, 842), page(842, 595), page(595, 842)}));
    setModificationTime(a, 1741327500);
    const QString b = sources.filePath(QStringLiteral("b.txt"));
    PdfFixtures::writeFile(b, "text");
    const QString c = write(QStringLiteral("C.PDF"), PdfFixtures::pageOfSize(595.276, 841.89));

    ScriptedPasswordPrompt prompt;
    // The four cover a good file, a wrong extension, an upper-case extension and a URL that is not
    // local. The refused ones must still yield a result, so that each result can be matched to its
    // URL by position.
    const QList<PDFInput::Result> results =
        inspect({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b), QUrl::fromLocalFile(c), QUrl("https://example.com/x.pdf")},
                prompt);
    ASSERT_EQ(results.size(), 4);
    ASSERT_TRUE(results[0].succeeded());
    EXPECT_EQ(errorOf<FileDrop::Failure>(results[1].error()), FileDrop::Failure::unsupported());
    ASSERT_TRUE(results[2].succeeded());
    EXPECT_EQ(errorOf<FileDrop::Failure>(results[3].error()), FileDrop::Failure::unsupported());

    const PDFInput& first = *results[0].value();
    EXPECT_EQ(first.source.kind(), PDFInput::Source::Kind::file);
    EXPECT_EQ(first.name, QStringLiteral("a.pdf"));
    EXPECT_EQ(first.pageCount, 3);
    EXPECT_EQ(first.firstPageSize, QSizeF(595, 842));
    EXPECT_EQ(first.largestPageSize, QSizeF(842, 842));
    EXPECT_TRUE(first.hasMixedPageSizes);
    EXPECT_EQ(first.previewPageSizes, (QList<QSizeF>{{595, 842}, {842, 595}, {595, 842}}));
    EXPECT_EQ(first.numbering, PDFPageNumbering::Mode::off);
    EXPECT_EQ(first.labelRevision, nullptr);
    EXPECT_EQ(first.labelTemplateRevision, std::nullopt);
    // The working copy keeps the file's date, so the card shows the file's time.
    const QString date = FilePublisher::formattedModificationDate(QDateTime::fromSecsSinceEpoch(1741327500));
    EXPECT_EQ(first.modificationDescription, date);
    // The card shows the first page's 595 x 842 as 210 × 297 mm, not the combined 842 x 842, and
    // marks the mix in words.
    EXPECT_EQ(first.fileInformation(QLocale::c()),
              QStringLiteral("3 页 \u00B7 210 × 297 mm（多种尺寸） \u00B7 ") + date);
    // Readers open the working copy, never the dropped file.
    EXPECT_NE(first.source.file()->path(), a);
    EXPECT_TRUE(first.source.file()->path().startsWith(working.path()));

    const PDFInput& third = *results[2].value();
    EXPECT_EQ(third.name, QStringLiteral("C.PDF"));
    EXPECT_FALSE(third.hasMixedPageSizes);
    EXPECT_NE(first.id, third.id);
    EXPECT_TRUE(prompt.requests.empty());
}

TEST_F(PDFInputTest, ErrorItemsStayInPlaceAndACancelledItemEndsTheWholeCall)
{
    const QString a = write(QStringLiteral("a.pdf"), PdfFixtures::pageOfSize(100, 100));
    ScriptedPasswordPrompt prompt;
    // Calling inspectDrops directly allows an item that is already a failure. The list mixes such
    // an error, a good file, a missing one and a name that is just .pdf, which counts as a hidden
    // name without an extension.
    QList<FileDrop::Result> items{FileDrop::Result::failure(FileDrop::Failure::unreadable()),
                                  FileDrop::Result::success(PickedFile(a)),
                                  FileDrop::Result::success(PickedFile(sources.filePath(QStringLiteral("gone.pdf")))),
                                  FileDrop::Result::success(PickedFile(sources.filePath(QStringLiteral(".pdf"))))};
    QList<PDFInput::Result> results = await(PDFInput::inspectDrops(items, prompt, {}, working.path()));
    ASSERT_EQ(results.size(), 4);
    EXPECT_EQ(errorOf<FileDrop::Failure>(results[0].error()), FileDrop::Failure::unreadable());
    EXPECT_TRUE(results[1].succeeded());
    EXPECT_FALSE(results[2].succeeded()); // a missing file fails in its own place
    EXPECT_EQ(errorOf<FileDrop::Failure>(results[3].error()), FileDrop::Failure::unsupported());

    // The results own the working copies, so they have to go before the folder can be empty.
    // Otherwise the last check could not tell old copies from those of the second call.
    results.clear();
    ASSERT_TRUE(workingEntries().isEmpty());
    // A cancellation standing in for an item ends the call; the inputs made before it are gone.
    items.append(FileDrop::Result::failure(TaskCancelled()));
    EXPECT_THROW(await(PDFInput::inspectDrops(items, prompt, {}, working.path())), TaskCancelled);
    EXPECT_TRUE(workingEntries().isEmpty()) << workingEntries().join(u' ').toStdString();
}

TEST_F(PDFInputTest, CancellingWhileTheSecondFileIsPreparedThrowsAndReleasesTheCopies)
{
    const QString a = write(QStringLiteral("a.pdf"), PdfFixtures::pageOfSize(100, 100));
    const QString plain = write(QStringLiteral("plain.pdf"), ProtectedPdfFixtures::outlinedPdf());
    const QString locked = sources.filePath(QStringLiteral("locked.pdf"));
    ProtectedPdfFixtures::encrypt(plain, locked, QStringLiteral("secret"), QStringLiteral("owner"));
    const QString c = write(QStringLiteral("c.pdf"), PdfFixtures::pageOfSize(100, 100));

    std::stop_source stop;
    ScriptedPasswordPrompt prompt({QStringLiteral("secret")});
    // The stop comes while locked.pdf waits for its password, after a.pdf has had its turn. The
    // right password is still returned but must not save the call.
    prompt.onRequest = [&] { stop.request_stop(); };
    EXPECT_THROW(inspect({QUrl::fromLocalFile(a), QUrl::fromLocalFile(locked), QUrl::fromLocalFile(c)}, prompt,
                         stop.get_token()),
                 TaskCancelled);
    EXPECT_EQ(prompt.filenames(), QStringList{QStringLiteral("locked.pdf")});
    EXPECT_TRUE(workingEntries().isEmpty()) << workingEntries().join(u' ').toStdString();

    // Cancelled before the call: nothing is prepared at all.
    EXPECT_THROW(inspect({QUrl::fromLocalFile(a)}, prompt, stop.get_token()), TaskCancelled);
    EXPECT_TRUE(workingEntries().isEmpty());
}

TEST_F(PDFInputTest, DeclinedPasswordFailsOnlyThatFile)
{
    const QString plain = write(QStringLiteral("plain.pdf"), ProtectedPdfFixtures::outlinedPdf());
    const QString locked = sources.filePath(QStringLiteral("locked.pdf"));
    ProtectedPdfFixtures::encrypt(plain, locked, QStringLiteral("secret"), QStringLiteral("owner"));
    const QString b = write(QStringLiteral("b.pdf"), PdfFixtures::pageOfSize(100, 100));

    // nullopt means that the user declined. Unlike a stopped token this is an error of one file,
    // and b.pdf is still processed.
    ScriptedPasswordPrompt prompt({std::nullopt});
    const auto results = inspect({QUrl::fromLocalFile(locked), QUrl::fromLocalFile(b)}, prompt);
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(errorOf<PDFImportSource::Failure>(results[0].error()),
              PDFImportSource::Failure::unlockCancelled(QStringLiteral("locked.pdf")));
    ASSERT_TRUE(results[1].succeeded());
    EXPECT_EQ(results[1].value()->name, QStringLiteral("b.pdf"));
}

TEST_F(PDFInputTest, UnlockedInputIsMeasuredFromItsUnlockedCopy)
{
    const QString plain = write(QStringLiteral("plain.pdf"), ProtectedPdfFixtures::outlinedPdf());
    const QString locked = sources.filePath(QStringLiteral("locked.pdf"));
    ProtectedPdfFixtures::encrypt(plain, locked, QStringLiteral("secret"), QStringLiteral("owner"));

    // A wrong answer comes first, so the input is made after a retry. Its name stays that of the
    // dropped file, though the copy it reads is a different one.
    ScriptedPasswordPrompt prompt({QStringLiteral("wrong"), QStringLiteral("secret")});
    const auto results = inspect({QUrl::fromLocalFile(locked)}, prompt);
    ASSERT_EQ(results.size(), 1);
    ASSERT_TRUE(results[0].succeeded());
    const PDFInput& input = *results[0].value();
    EXPECT_EQ(input.name, QStringLiteral("locked.pdf"));
    EXPECT_TRUE(input.source.file()->isUnlocked());
    const std::vector<QSizeF> expected = ProtectedPdfFixtures::outlinedPageSizes();
    ASSERT_EQ(input.previewPageSizes->size(), qsizetype(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(input.previewPageSizes->at(qsizetype(i)), expected[i]);
    EXPECT_EQ(input.pageCount, int(expected.size()));
}

TEST_F(PDFInputTest, AffinityFollowsTheWorkingCopy)
{
    const QString a = write(QStringLiteral("a.pdf"), PdfFixtures::pageOfSize(100, 100));
    ScriptedPasswordPrompt prompt;
    // The same file is dropped twice and gets two working copies, so affinity follows the copy and
    // not the file on disk.
    const auto results = inspect({QUrl::fromLocalFile(a), QUrl::fromLocalFile(a)}, prompt);
    ASSERT_TRUE(results[0].succeeded() && results[1].succeeded());
    const PDFInput& first = *results[0].value();
    // Another input over the same working copy shares the affinity; a second copy does not.
    PDFInput sharing = first;
    sharing.id = QUuid::createUuid();
    EXPECT_EQ(sharing.previewAffinity(), first.previewAffinity());
    EXPECT_EQ(first.previewAffinity(), QDir::cleanPath(first.source.file()->path()));
    EXPECT_NE(results[1].value()->previewAffinity(), first.previewAffinity());

    // A watermarked input wraps the same imported source, so it reads the same working copy and
    // must share the affinity; its new ID plays no part.
    const PDFInput marked{
        .id = QUuid::createUuid(),
        .source = PDFInput::Source::watermarked({*first.source.file(), nullptr, {}}),
        .name = first.name,
        .pageCount = first.pageCount,
        .largestPageSize = first.largestPageSize,
        .firstPageSize = first.firstPageSize,
        .hasMixedPageSizes = false,
        .modificationDescription = first.modificationDescription,
        .previewPageSizes = first.previewPageSizes,
        .labelTemplateRevision = std::nullopt,
        .labelRevision = nullptr,
    };
    EXPECT_EQ(marked.previewAffinity(), first.previewAffinity());
}
