/*
 * Checks how requests for a template's artwork or CSV availability share work, using a real disk
 * cache and a stub in place of the Data Matrix recogniser. The stub counts its calls and can be
 * held at a gate, which keeps a run in flight while further requests arrive. Requests are started
 * as coroutines, and the test thread pumps the event loop until they finish. Tests therefore wait
 * for the expected number of waiters before they open the gate, since a late request would not
 * overlap. Detections are remembered by content digest beyond a single fixture, so templates get
 * unique bytes.
 */
#include "labels/engine/LabelTemplateScanCache.h"

#include "labels/engine/LabelTemplateDetection.h"
#include "labels/engine/LabelTemplateDiskCache.h"
#include "pdfservices/PDFDocumentFailure.h"
#include "platform/async/Cancellation.h"
#include "support/Await.h"
#include "support/PdfFixtures.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using Detection = LabelArtwork::Detection;
using FileRevision = LabelArtwork::FileRevision;
using CSVAvailability = LabelTemplateScanCache::CSVAvailability;

namespace {

const Detection foundCentre = Detection::found({0.4, 0.4, 0.2, 0.2});

// Holds recognitions until the test opens it.
class Gate {
public:
    // Returns at once if the gate is already open. The ten-second limit lets a recognition go on
    // when a failed test leaves the gate shut, instead of hanging the run.
    void wait()
    {
        std::unique_lock lock(mutex_);
        opened_.wait_for(lock, std::chrono::seconds(10), [this] { return open_; });
    }
    void open()
    {
        {
            // The flag changes under the mutex, so a waiter cannot check it and then miss the
            // notification. There is no way to close a gate again; a new round needs a new one.
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Keeps a coroutine running while the test pumps the event loop.
template <typename T>
struct Started {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    QCoro::Task<> runner;
};

// The result sits in a shared state, because both the test and the wrapping coroutine need it and
// either may finish first.
template <typename T>
std::shared_ptr<Started<T>> start(QCoro::Task<T> task)
{
    auto state = std::make_shared<Started<T>>();
    // State and task are passed as parameters, not captured. Parameters are moved into the
    // coroutine frame, whereas captures would vanish with this temporary lambda at the end of the
    // statement.
    state->runner = [](std::shared_ptr<Started<T>> s, QCoro::Task<T> t) -> QCoro::Task<> {
        try {
            s->value.emplace(co_await t);
        } catch (...) {
            // Kept for the test to inspect or rethrow; otherwise a failed request would be lost
            // inside the runner.
            s->error = std::current_exception();
        }
        // Set last, so done means that either value or error is already filled in.
        s->done = true;
    }(state, std::move(task));
    return state;
}

bool pumpUntil(const std::function<bool()>& condition)
{
    QDeadlineTimer deadline(10000);
    // The condition is tested before the deadline, so one that already holds succeeds without
    // processing events. False means ten seconds went by, which callers turn into a fatal failure.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class ScanCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The recogniser is global and captures the fixture, so TearDown must take it out again.
        // The count rises before the gate, which lets a test see that a recognition has begun
        // while it is still held; answer is read last.
        LabelTemplateDetection::setRecogniser([this](const QImage&) {
            ++recognitions;
            if (gate)
                gate->wait();
            if (duringRecognition)
                duringRecognition();
            return answer;
        });
    }
    void TearDown() override
    {
        // Releases a recognition still held after a failed assertion before the stub is removed.
        if (gate)
            gate->open();
        LabelTemplateDetection::setRecogniser(nullptr);
    }

    QByteArray uniquePdf(std::optional<int> rotate = std::nullopt)
    {
        PdfFixtures::Page page;
        page.mediaBox = QRectF(0, 0, 400, 200);
        page.rotate = rotate;
        // The random comment gives each PDF its own digest. Without it, a detection remembered
        // from another test could answer and the recognition counts would be wrong.
        page.content = "% " + QUuid::createUuid().toByteArray() + "\n0 0 1 rg 0 0 10 10 re f";
        return PdfFixtures::minimalPdf({page});
    }

    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        PdfFixtures::writeFile(path, bytes);
        return path;
    }

    QTemporaryDir dir;
    LabelTemplateDiskCache disk{dir.filePath("cache/Veltrane/TemplatePreviews-v3")};
    // Must come after disk, which it is given on construction; members are initialised in the
    // order of declaration.
    LabelTemplateScanCache scans{disk};
    Detection answer = foundCentre;
    // Atomic because the recogniser has to run off the test thread: the test goes on pumping
    // events while the gate holds it.
    std::atomic<int> recognitions = 0;
    std::unique_ptr<Gate> gate;
    std::function<void()> duringRecognition;
};

TEST_F(ScanCacheTest, OverlappingRequestsForEqualContentShareOneRecognition)
{
    // Unavailable is never remembered, so only a shared run explains a single recognition.
    answer = Detection::unavailable();
    gate = std::make_unique<Gate>();
    const QString path = write("t.pdf", uniquePdf());
    auto first = start(scans.availability(path, {}));
    auto second = start(scans.availability(path, {}));
    // Both requests must have joined before the gate opens, or the second could start a run of its
    // own.
    ASSERT_TRUE(pumpUntil([&] { return scans.waitersInFlight() == 2; }));
    EXPECT_EQ(scans.runsInFlight(), 1);
    gate->open();
    ASSERT_TRUE(pumpUntil([&] { return first->done && second->done; }));
    ASSERT_FALSE(first->error);
    ASSERT_FALSE(second->error);
    EXPECT_EQ(*first->value, CSVAvailability::blocked("无法识别 Data Matrix"));
    EXPECT_EQ(*second->value, CSVAvailability::blocked("无法识别 Data Matrix"));
    EXPECT_EQ(recognitions, 1);
    EXPECT_EQ(scans.runsInFlight(), 0);

    // Once the starter has resumed, a later request starts a run of its own.
    const CSVAvailability later = await(scans.availability(path, std::stop_token()));
    EXPECT_EQ(later, CSVAvailability::blocked("无法识别 Data Matrix"));
    // The count rises to two because the "unavailable" result was shared with overlapping requests
    // but not kept for later ones.
    EXPECT_EQ(recognitions, 2);
}

TEST_F(ScanCacheTest, OverlappingArtworkRequestsForEqualContentRecogniseOnce)
{
    gate = std::make_unique<Gate>();
    const QByteArray bytes = uniquePdf();
    const QString path = write("a.pdf", bytes);
    const QString twin = write("b.pdf", bytes);
    auto first = start(scans.artwork(path, {}));
    auto second = start(scans.artwork(twin, {}));
    auto third = start(scans.availability(path, {}));
    // Only the start of the first recognition is awaited here. Whether the others join that run or
    // find its result in memory, the count must stay at one.
    ASSERT_TRUE(pumpUntil([&] { return recognitions == 1; }));
    gate->open();
    ASSERT_TRUE(pumpUntil([&] { return first->done && second->done && third->done; }));
    ASSERT_TRUE(first->value && second->value && third->value);
    EXPECT_EQ(first->value->detection, foundCentre);
    EXPECT_EQ(second->value->detection, foundCentre);
    EXPECT_EQ(*third->value, CSVAvailability::allowed());
    EXPECT_EQ(recognitions, 1);
}

TEST_F(ScanCacheTest, TwinFileWaitsForTheRunThenResolvesForItself)
{
    const QByteArray bytes = uniquePdf();
    const QString path = write("a.pdf", bytes);
    const QString twin = write("b.pdf", bytes);
    // The two outcomes take different routes to the same count: "missing" is remembered by digest,
    // "unavailable" is not.
    for (const Detection outcome : {Detection::missing(), Detection::unavailable()}) {
        SCOPED_TRACE(outcome.status().toStdString());
        answer = outcome;
        recognitions = 0;
        gate = std::make_unique<Gate>();
        auto first = start(scans.availability(path, {}));
        auto second = start(scans.availability(twin, {}));
        ASSERT_TRUE(pumpUntil([&] { return scans.waitersInFlight() == 2; }));
        gate->open();
        ASSERT_TRUE(pumpUntil([&] { return first->done && second->done; }));
        EXPECT_EQ(*first->value, CSVAvailability::blocked(outcome.status()));
        EXPECT_EQ(*second->value, CSVAvailability::blocked(outcome.status()));
        // missing: the twin's own resolve comes from memory; unavailable: shared as is.
        EXPECT_EQ(recognitions, 1);
        gate.reset();
        // Fresh bytes for the next round.
        PdfFixtures::writeFile(path, uniquePdf());
        // QFile::copy() does not overwrite an existing file, so the old twin has to go first.
        // Otherwise the two would no longer have equal content in the next round.
        QFile::remove(twin);
        QFile::copy(path, twin);
    }
}

TEST_F(ScanCacheTest, CancelledStarterEndsOnlyAfterTheRunAndOthersStillGetTheResult)
{
    gate = std::make_unique<Gate>();
    const QString path = write("t.pdf", uniquePdf());
    std::stop_source cancel;
    auto starter = start(scans.availability(path, cancel.get_token()));
    // Makes sure that this request is the one that starts the run before the second joins.
    ASSERT_TRUE(pumpUntil([&] { return scans.waitersInFlight() == 1; }));
    auto joiner = start(scans.availability(path, {}));
    ASSERT_TRUE(pumpUntil([&] { return scans.waitersInFlight() == 2; }));
    cancel.request_stop();
    // Gives the cancellation time to be delivered. The starter must still not be done, since the
    // gate holds the run it began.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(starter->done);
    gate->open();
    ASSERT_TRUE(pumpUntil([&] { return starter->done && joiner->done; }));
    // The starter does get its cancellation, but only once the run has ended; the joiner has its
    // own stop token and is unaffected.
    EXPECT_THROW(std::rethrow_exception(starter->error), TaskCancelled);
    ASSERT_TRUE(joiner->value);
    EXPECT_EQ(*joiner->value, CSVAvailability::allowed());
    EXPECT_EQ(scans.runsInFlight(), 0);
    // The run still reached the detection memory.
    EXPECT_TRUE(LabelTemplateDetection::remembered(*LabelTemplateDiskCache::revision(path)));
}

TEST_F(ScanCacheTest, AvailabilityBlocksWithTheDetectionStatus)
{
    const std::vector<std::pair<Detection, QString>> cases = {
        {Detection::missing(), "未识别到 Data Matrix"},
        {Detection::multiple(3), "识别到 3 个 Data Matrix，无法唯一定位"},
        {Detection::unavailable(), "无法识别 Data Matrix"},
    };
    for (const auto& [outcome, text] : cases) {
        answer = outcome;
        // The same name is reused with new bytes, so the answer remembered for the previous
        // content does not apply.
        const QString path = write("t.pdf", uniquePdf());
        EXPECT_EQ(await(scans.availability(path, {})), CSVAvailability::blocked(text));
    }

    const QString notPdf = write("n.pdf", "plain text");
    try {
        await(scans.availability(notPdf, {}));
        // Reached only if nothing was thrown; without it a missing error would pass unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const LabelArtwork::ArtworkError& error) {
        EXPECT_EQ(error.kind(), LabelArtwork::ArtworkError::Kind::invalidPDF);
    }
}

TEST_F(ScanCacheTest, FreshArtworkIsRenderedDetectedAndStoredInTheDiskCache)
{
    const QString path = write("t.pdf", uniquePdf(90));
    const LabelArtwork artwork = await(scans.artwork(path, {}));
    EXPECT_EQ(artwork.cacheRevision, LabelTemplateDiskCache::revision(path));
    EXPECT_EQ(artwork.detection, foundCentre);
    // Rotated by 90 degrees: width and height exchanged against the 400 x 200 box.
    EXPECT_EQ(artwork.pageSize, QSizeF(200, 400));
    // The longer side is scaled to 2200: 2200 / 400 = 5.5, and 200 x 5.5 = 1100.
    EXPECT_EQ(artwork.templateImage.size(), QSize(1100, 2200));
    EXPECT_EQ(recognitions, 1);
    ASSERT_TRUE(QFileInfo::exists(disk.entryPath(path)));

    // A second scan cache over the same disk cache takes the stored image and writes nothing.
    const auto written = QFileInfo(disk.entryPath(path)).lastModified();
    LabelTemplateScanCache again(disk);
    const LabelArtwork cached = await(again.artwork(path, {}));
    // Exact equality is possible because PNG keeps pixels without loss.
    EXPECT_EQ(cached.templateImage, artwork.templateImage);
    EXPECT_EQ(cached.pageSize, artwork.pageSize);
    EXPECT_EQ(cached.detection, foundCentre);
    // An unchanged date rules out a second save. The entry is also far less than an hour old, so
    // reading it does not refresh its date.
    EXPECT_EQ(QFileInfo(disk.entryPath(path)).lastModified(), written);
}

TEST_F(ScanCacheTest, ValidDiskEntryIsUsedWithoutRendering)
{
    const QString path = write("t.pdf", uniquePdf());
    const FileRevision revision = *LabelTemplateDiskCache::revision(path);
    LabelArtwork stored;
    // The longer side is 2200, as the disk cache demands; a smaller picture would be deleted as
    // malformed and the template rendered after all.
    stored.templateImage = QImage(2200, 1000, QImage::Format_RGB32);
    stored.templateImage.fill(qRgb(10, 200, 10));
    stored.pageSize = QSizeF(123, 56);
    disk.save(*LabelTemplateDiskCache::encoded(stored, revision), path, revision, std::nullopt);

    const LabelArtwork artwork = await(scans.artwork(path, {}));
    // Only the stored entry has this colour and size: nothing was rendered.
    EXPECT_EQ(artwork.templateImage.pixel(5, 5), qRgb(10, 200, 10));
    EXPECT_EQ(artwork.pageSize, QSizeF(123, 56));
    // The stored artwork had no detection set, so this one comes from recognising the stored
    // image.
    EXPECT_EQ(artwork.detection, foundCentre);
}

TEST_F(ScanCacheTest, DamagedTemplateFailsWithInvalidPDFNotSilentCancellation)
{
    const QString damaged = write("template.pdf", "this is no PDF at all");
    try {
        await(scans.artwork(damaged, {}));
        ADD_FAILURE() << "no error";
    } catch (const LabelArtwork::ArtworkError& error) {
        EXPECT_EQ(error.kind(), LabelArtwork::ArtworkError::Kind::invalidPDF);
        EXPECT_EQ(error.message(), "无法读取模板 PDF。");
    }
    // A folder in its place fails with the file-stamp error.
    EXPECT_THROW(await(scans.artwork(dir.path(), {})), PDFDocumentFailure);
    // Page 1 cannot be opened for a fresh render.
    EXPECT_THROW(await(scans.artwork(write("empty.pdf", PdfFixtures::minimalPdf({})), {})),
                 LabelArtwork::ArtworkError);
}

TEST_F(ScanCacheTest, TemplateChangedDuringTheWorkIsCancelledAndNothingStored)
{
    const QString path = write("t.pdf", uniquePdf());
    const FileRevision revision = *LabelTemplateDiskCache::revision(path);
    // Replaces the template while its recognition is running, so the digest taken at the start no
    // longer fits the file.
    duringRecognition = [&] { PdfFixtures::writeFile(path, uniquePdf() + "% grown\n"); };
    EXPECT_THROW(await(scans.artwork(path, {})), TaskCancelled);
    EXPECT_FALSE(QFileInfo::exists(disk.entryPath(path)));
    // The result is not remembered for the old digest either, as the work can no longer be tied to
    // that content.
    EXPECT_FALSE(LabelTemplateDetection::remembered(revision));
}

TEST_F(ScanCacheTest, CancelledCallerGetsCancellation)
{
    const QString path = write("t.pdf", uniquePdf());
    std::stop_source cancel;
    // The stop is requested before either call, so both must notice it ahead of recognition, as
    // the zero count confirms.
    cancel.request_stop();
    EXPECT_THROW(await(scans.artwork(path, cancel.get_token())), TaskCancelled);
    EXPECT_THROW(await(scans.availability(path, cancel.get_token())), TaskCancelled);
    EXPECT_EQ(recognitions, 0);
}

TEST_F(ScanCacheTest, RemoveForwardsToTheDiskCache)
{
    const QString path = write("t.pdf", uniquePdf());
    await(scans.artwork(path, {}));
    ASSERT_TRUE(QFileInfo::exists(disk.entryPath(path)));
    // The second path has no entry, and the empty list shows that this is not reported as a
    // failure.
    EXPECT_EQ(await(scans.remove({path, dir.filePath("other.pdf")})), QStringList());
    EXPECT_FALSE(QFileInfo::exists(disk.entryPath(path)));
}

} // namespace
