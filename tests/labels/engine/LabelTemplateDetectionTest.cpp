#include "labels/engine/LabelTemplateDetection.h"

#include "labels/engine/LabelTemplateDiskCache.h"
#include "labels/engine/TemplateLibrary.h"
#include "labels/engine/TemplateRecord.h"
#include "platform/async/Cancellation.h"
#include "support/LabelFixtures.h"
#include "support/PdfFixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using Detection = LabelArtwork::Detection;
using FileRevision = LabelArtwork::FileRevision;

namespace {

// Fractions of the page: the square from 0.4 to 0.6 in both directions.
const Detection foundCentre = Detection::found({0.4, 0.4, 0.2, 0.2});

// The recogniser is shared by the whole process, so installing it before a test and removing it
// afterwards must stay paired.
class DetectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The function captures the fixture, which is why it may not stay installed once the test
        // is over. The hook runs before the answer is returned, so a test can act while the
        // recognition is still under way.
        LabelTemplateDetection::setRecogniser([this](const QImage& bitmap) {
            ++recognitions;
            lastBitmapSize = bitmap.size();
            if (duringRecognition)
                duringRecognition();
            return answer;
        });
    }
    // A null recogniser brings back the real search; two tests rely on this within their own body.
    void TearDown() override { LabelTemplateDetection::setRecogniser(nullptr); }

    // PDF bytes unique to this test run, so no other test's memory answers for them.
    QByteArray uniquePdf()
    {
        // At 200 × 100 points the page is twice as wide as high, which makes the size of the
        // rendered bitmap easy to predict.
        PdfFixtures::Page page;
        page.mediaBox = QRectF(0, 0, 200, 100);
        // In a PDF content stream "%" starts a comment that lasts to the end of the line. The UUID
        // therefore changes the digest but not the drawing, a small blue square in the corner.
        page.content = "% " + QUuid::createUuid().toByteArray() + "\n0 0 1 rg 0 0 10 10 re f";
        return PdfFixtures::minimalPdf({page});
    }

    // Creates missing parent folders, so names such as "a/first.pdf" work, and replaces a file
    // that is already there.
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        PdfFixtures::writeFile(path, bytes);
        return path;
    }

    // A library template: "template.pdf" and "record.json" in a folder named by the record's id.
    QString libraryTemplate(const QByteArray& bytes, TemplateRecord* recordOut = nullptr,
                            std::optional<LabelTemplateDetection::Result> stored = std::nullopt)
    {
        // A stored result can be planted to imitate a template that was recognised earlier;
        // without one the record starts with no detection.
        TemplateRecord record;
        record.id = QUuid::createUuid();
        record.name = "模板";
        record.barcodeDetection = stored;
        const QString folder = dir.filePath(record.idText());
        QDir().mkpath(folder);
        // The record is saved before the PDF is written, so the folder is already a library
        // template when its path is returned.
        TemplateLibrary::save(record, folder);
        if (recordOut)
            *recordOut = record;
        return write(record.idText() + "/template.pdf", bytes);
    }

    // Reads the record back from disk, so a test sees what was really saved and not what memory
    // holds.
    std::optional<LabelTemplateDetection::Result> storedResult(const QString& pdfPath)
    {
        QFile file(QFileInfo(pdfPath).path() + "/record.json");
        // ASSERT macros return without a value and can't be used in a function that returns one.
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return TemplateRecord::decoded(file.readAll()).barcodeDetection;
    }

    QTemporaryDir dir;
    Detection answer = foundCentre;
    // Atomic because recognitions run on the detection thread while the test reads the count on
    // its own.
    std::atomic<int> recognitions = 0;
    QSize lastBitmapSize;
    // Empty by default; when set, it runs on the thread that performs the recognition.
    std::function<void()> duringRecognition;
};

// Two files with equal bytes but different names and folders must share one recognition, so the
// path plays no part in the lookup.
TEST_F(DetectionTest, EqualContentIsRecognisedOnceAndRememberedByDigest)
{
    const QByteArray bytes = uniquePdf();
    const QString first = write("a/first.pdf", bytes);
    const QString second = write("b/second.pdf", bytes);

    // The last three arguments are revision, bitmap and file stamp. With all of them left out,
    // resolve() has to work out the digest and render the page itself.
    EXPECT_EQ(LabelTemplateDetection::resolve(first, std::nullopt, std::nullopt, std::nullopt), foundCentre);
    EXPECT_EQ(recognitions, 1);
    // The page was rendered as the 2200-pixel detection bitmap (200 x 100 points).
    EXPECT_EQ(lastBitmapSize, QSize(2200, 1100));
    EXPECT_EQ(LabelTemplateDetection::resolve(second, std::nullopt, std::nullopt, std::nullopt), foundCentre);
    EXPECT_EQ(LabelTemplateDetection::resolve(first, std::nullopt, std::nullopt, std::nullopt), foundCentre);
    // Still 1 after three calls: the second file and the repeated first one were both answered
    // from memory.
    EXPECT_EQ(recognitions, 1);

    const FileRevision revision = *LabelTemplateDiskCache::revision(first);
    const auto remembered = LabelTemplateDetection::remembered(revision);
    ASSERT_TRUE(remembered);
    EXPECT_EQ(*remembered, (LabelTemplateDetection::Result{revision, LabelTemplateDetection::algorithmVersion, foundCentre}));
}

TEST_F(DetectionTest, OnlyUnavailableIsNeverRemembered)
{
    struct Case {
        const char* name;
        Detection outcome;
        // Two means that the second call searched again, one means that it was answered from
        // memory.
        int recognitionsAfterTwoCalls;
    };
    const std::vector<Case> cases = {
        {"unavailable", Detection::unavailable(), 2},
        {"missing", Detection::missing(), 1},
        {"multiple", Detection::multiple(2), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer = c.outcome;
        recognitions = 0;
        // New content for each case, or the answer remembered from the previous case could be
        // returned.
        const QString path = write(QString("%1.pdf").arg(c.name), uniquePdf());
        EXPECT_EQ(LabelTemplateDetection::resolve(path, std::nullopt, std::nullopt, std::nullopt), c.outcome);
        EXPECT_EQ(LabelTemplateDetection::resolve(path, std::nullopt, std::nullopt, std::nullopt), c.outcome);
        EXPECT_EQ(recognitions, c.recognitionsAfterTwoCalls);
        // Missing and multiple are findings about the content and stay true for the same bytes.
        // Unavailable says that no finding was made, so a later call must be free to try again.
        EXPECT_EQ(LabelTemplateDetection::remembered(*LabelTemplateDiskCache::revision(path)).has_value(),
                  c.outcome.kind() != Detection::Kind::unavailable);
    }
}

TEST_F(DetectionTest, LibraryTemplateGetsTheResultInItsRecordAndAnswersFromIt)
{
    // A result other than the fixture's default, so that it can be told apart from the answer
    // given later in the test.
    answer = Detection::multiple(2);
    const QString pdf = libraryTemplate(uniquePdf());
    const FileRevision revision = *LabelTemplateDiskCache::revision(pdf);

    EXPECT_EQ(LabelTemplateDetection::resolve(pdf, std::nullopt, std::nullopt, std::nullopt), Detection::multiple(2));
    const auto stored = storedResult(pdf);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, (LabelTemplateDetection::Result{revision, LabelTemplateDetection::algorithmVersion, Detection::multiple(2)}));

    // Unavailable is not stored either.
    answer = Detection::unavailable();
    const QString other = libraryTemplate(uniquePdf());
    EXPECT_EQ(LabelTemplateDetection::resolve(other, std::nullopt, std::nullopt, std::nullopt), Detection::unavailable());
    // Nothing may reach the record in this case, or the template would keep a failed attempt as
    // its result.
    EXPECT_FALSE(storedResult(other));

    // A second template with equal bytes answers from memory and stores into its own record.
    answer = foundCentre;
    // The recogniser would now say something else, so a new recognition would show up both in the
    // count and in the result.
    recognitions = 0;
    QFile source(pdf);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QString twin = libraryTemplate(source.readAll());
    EXPECT_EQ(LabelTemplateDetection::resolve(twin, std::nullopt, std::nullopt, std::nullopt), Detection::multiple(2));
    EXPECT_EQ(recognitions, 0);
    // Equal bytes have equal digests, so the two records hold the same revision as well as the
    // same detection.
    EXPECT_EQ(storedResult(twin), stored);
}

TEST_F(DetectionTest, StoredResultOfAnotherVersionOrDigestIsIgnoredAndRewritten)
{
    // A stored result counts only if both its algorithm version and its digest match, so the two
    // are made wrong one at a time.
    for (const bool otherVersion : {true, false}) {
        SCOPED_TRACE(otherVersion ? "version 2" : "other digest");
        const QByteArray bytes = uniquePdf();
        // The digest is needed before the record can be written, so the same bytes are first saved
        // as a plain file.
        const QString probe = write("probe.pdf", bytes);
        const FileRevision revision = *LabelTemplateDiskCache::revision(probe);
        // The old result says missing while the recogniser says found, so using it by mistake
        // would be visible in the answer.
        const LabelTemplateDetection::Result old =
            otherVersion ? LabelTemplateDetection::Result{revision, 2, Detection::missing()}
                         : LabelTemplateDetection::Result{FileRevision{QString(64, 'e')},
                                                          LabelTemplateDetection::algorithmVersion, Detection::missing()};
        const QString pdf = libraryTemplate(bytes, nullptr, old);
        recognitions = 0;
        EXPECT_EQ(LabelTemplateDetection::resolve(pdf, revision, std::nullopt, std::nullopt), foundCentre);
        EXPECT_EQ(recognitions, 1);
        // The outdated entry has been replaced, which is why the next call needs no recognition
        // and the count stays at 1.
        EXPECT_EQ(storedResult(pdf), (LabelTemplateDetection::Result{revision, LabelTemplateDetection::algorithmVersion, foundCentre}));

        // Now the record answers without recognising, even with the memory saying otherwise.
        EXPECT_EQ(LabelTemplateDetection::resolve(pdf, revision, std::nullopt, std::nullopt), foundCentre);
        EXPECT_EQ(recognitions, 1);
    }
}

TEST_F(DetectionTest, FileReplacedDuringRecognitionIsCancelledAndNothingRemembered)
{
    const QString pdf = libraryTemplate(uniquePdf());
    const FileRevision revision = *LabelTemplateDiskCache::revision(pdf);
    // Swaps the file while its picture is being examined. The result then belongs to content no
    // longer at that path, so it must be dropped.
    duringRecognition = [&] { PdfFixtures::writeFile(pdf, uniquePdf()); };
    EXPECT_THROW(LabelTemplateDetection::resolve(pdf, std::nullopt, std::nullopt, std::nullopt), TaskCancelled);
    // Looked up under the digest from before the swap: not even the old content may have gained an
    // entry.
    EXPECT_FALSE(LabelTemplateDetection::remembered(revision));
    EXPECT_FALSE(storedResult(pdf));

    // The same with a file stamp: the stamp check catches it.
    const QString plain = write("plain.pdf", uniquePdf());
    const FileRevision plainRevision = *LabelTemplateDiskCache::revision(plain);
    // Taken before the recognition starts, so it describes the file as it was when the given
    // bitmap would have been made.
    const PDFFileRevision stamp(plain);
    duringRecognition = [&] {
        // UUID text has a fixed length, so two results of uniquePdf() are equally long. The added
        // line makes the size change too.
        PdfFixtures::writeFile(plain, uniquePdf() + "% longer so the size differs\n");
    };
    EXPECT_THROW(LabelTemplateDetection::resolve(plain, plainRevision, QImage(10, 10, QImage::Format_RGB32), stamp),
                 TaskCancelled);
    EXPECT_FALSE(LabelTemplateDetection::remembered(plainRevision));
}

// Text without a PDF header, a PDF without pages and a path with no file all give the same error,
// and the count of 0 shows that none of them reached the recogniser.
TEST_F(DetectionTest, FilesWithoutDigestOrPageAreInvalid)
{
    const QString notPdf = write("notes.pdf", "just text");
    const QString noPages = write("empty.pdf", PdfFixtures::minimalPdf({}));
    for (const QString& path : {notPdf, noPages, dir.filePath("missing.pdf")}) {
        try {
            LabelTemplateDetection::resolve(path, std::nullopt, std::nullopt, std::nullopt);
            ADD_FAILURE() << "resolved " << path.toStdString();
        } catch (const LabelArtwork::ArtworkError& error) {
            EXPECT_EQ(error.kind(), LabelArtwork::ArtworkError::Kind::invalidPDF);
            EXPECT_EQ(error.message(), "无法读取模板 PDF。");
        }
    }
    EXPECT_EQ(recognitions, 0);
}

TEST_F(DetectionTest, ResolutionsFromManyThreadsRunOneAtATimeOnTheDetectionQueue)
{
    std::atomic<int> running = 0;
    std::atomic<int> mostAtOnce = 0;
    char threadName[16] = {};
    std::mutex nameMutex;
    // Counts itself in on entry and out on exit, so two overlapping recognitions would make the
    // second one see 2.
    duringRecognition = [&] {
        const int now = ++running;
        mostAtOnce = std::max(mostAtOnce.load(), now);
        {
            std::lock_guard lock(nameMutex);
            pthread_getname_np(pthread_self(), threadName, sizeof threadName);
        }
        // Keeps each recognition open for 30 ms, long enough for the other threads to arrive and
        // overlap if nothing held them back.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        --running;
    };
    std::vector<QString> paths;
    // Different content for each file. With equal bytes, memory could answer some of the calls and
    // the count would not reach 4.
    for (int i = 0; i < 4; ++i)
        paths.push_back(write(QString("t%1.pdf").arg(i), uniquePdf()));
    std::vector<std::thread> threads;
    // The path is captured by value because the thread may outlive the loop step; everything else
    // is a reference to locals that last until the threads are joined.
    for (const QString& path : paths)
        threads.emplace_back([&, path] {
            LabelTemplateDetection::resolve(path, std::nullopt, QImage(20, 20, QImage::Format_RGB32), std::nullopt);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(recognitions, 4);
    EXPECT_EQ(mostAtOnce, 1);
    // Linux allows 15 characters plus the terminator for a thread name, which is what this name
    // and the 16-byte buffer fill exactly. The longer queue label is checked separately.
    EXPECT_STREQ(threadName, "template-detect");
    EXPECT_STREQ(LabelTemplateDetection::queueLabel, "com.veltrane.quillmark.template-detection");
}

TEST_F(DetectionTest, CallersCancellationReachesTheQueue)
{
    const QString pdf = write("t.pdf", uniquePdf());
    std::stop_source source;
    std::atomic<bool> sawCancellation = false;
    duringRecognition = [&] { sawCancellation = Cancellation::isCancelled(); };
    // The stop is requested before the call, so whatever the recogniser sees must have been
    // carried over from the caller's scope.
    source.request_stop();
    Cancellation::Scope scope(source.get_token());
    LabelTemplateDetection::resolve(pdf, std::nullopt, QImage(20, 20, QImage::Format_RGB32), std::nullopt);
    EXPECT_TRUE(sawCancellation);
}

TEST_F(DetectionTest, RectangularPlaceholderStoredAsMissingByTheOlderSearchIsFoundAgain)
{
    LabelTemplateDetection::setRecogniser(nullptr);
    for (const char* size : {"16x48", "12x36", "8x32"}) {
        SCOPED_TRACE(size);
        LabelArtwork::Region placed;
        const QByteArray bytes = LabelFixtures::rectangularPlaceholderTemplate(size, &placed);
        const FileRevision revision = *LabelTemplateDiskCache::revision(write("probe.pdf", bytes));
        // The bytes and digest are right but the version is 2, so the stored "missing" must not be
        // taken as the answer.
        const QString pdf = libraryTemplate(bytes, nullptr, LabelTemplateDetection::Result{revision, 2, Detection::missing()});

        const Detection detection = LabelTemplateDetection::resolve(pdf, revision, std::nullopt, std::nullopt);
        // Fatal because the region is read from an optional on the next line.
        ASSERT_TRUE(detection.isFound()) << detection.status().toStdString();
        const LabelArtwork::Region region = *detection.region();
        // Within three pixels of the 1556 × 2200 detection bitmap.
        const double acrossX = 3.0 / 1556, acrossY = 3.0 / 2200;
        EXPECT_NEAR(region.x, placed.x, acrossX);
        EXPECT_NEAR(region.y, placed.y, acrossY);
        // The right and bottom edges are compared, not width and height, so the tolerance of three
        // pixels applies to each edge by itself. Across the width that is 3 / 1556, about 0.0019
        // of the page.
        EXPECT_NEAR(region.x + region.width, placed.x + placed.width, acrossX);
        EXPECT_NEAR(region.y + region.height, placed.y + placed.height, acrossY);
        EXPECT_EQ(storedResult(pdf), (LabelTemplateDetection::Result{revision, LabelTemplateDetection::algorithmVersion, detection}));
    }
}

// The page isn't quite empty: it carries the small blue square, which the real search must not
// mistake for a symbol. The answer must be missing and not unavailable, since the search did run.
TEST_F(DetectionTest, RealSearchOfABlankPageIsMissing)
{
    LabelTemplateDetection::setRecogniser(nullptr);
    const QString path = write("blank.pdf", uniquePdf());
    EXPECT_EQ(LabelTemplateDetection::resolve(path, std::nullopt, std::nullopt, std::nullopt), Detection::missing());
}

} // namespace
