/*
 * Drives the thumbnail renderer through scheduling, cancellation, trimming, release and document
 * reuse. The first tests replace the drawing step with one that blocks in a Gates object, so the
 * test decides when each worker becomes free. Requests run detached through start(), which records
 * how each one ended in a shared Outcome. The tests then poll those outcomes with waitFor, which
 * keeps the Qt event loop turning on the test's thread. The later tests draw real PDF files, and
 * count how often a document is opened or measure the memory the process needed.
 */
#include "preview/PDFThumbnailRenderer.h"

#include "pdfservices/PDFDocumentFailure.h"
#include "pdfservices/PDFDocumentSupport.h"
#include "platform/async/Cancellation.h"
#include "platform/pdf/PdfDocument.h"
#include "support/Await.h"
#include "support/PdfFixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <set>
#include <mutex>
#include <thread>

namespace {

// Polls on the calling thread and handles Qt events between polls, so that work posted to this
// thread can run while the test waits. The condition is tested before the clock: one that already
// holds succeeds without handling any event.
bool waitFor(const std::function<bool()>& condition, int milliseconds = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// Holds fake drawings on their worker threads until the test lets them go.
class Gates {
public:
    // A drawing step that records where it ran, waits for `name` to open, then returns a small image.
    PDFThumbnailRenderer::Draw draw(const std::string& name)
    {
        // The step keeps a pointer to this object, so the Gates must outlive every drawing made
        // from it.
        return [this, name](int, double, PDFPreviewDocuments&) {
            std::unique_lock guard(lock_);
            // Recorded before the wait, so a worker number of 0 or more means the drawing has
            // begun, not that it has ended.
            started_[name] = PDFThumbnailRenderer::currentWorker();
            changed_.notify_all();
            // Waiting gives up the lock, so several drawings can be held at once and the test can
            // still call open() and worker(). A gate opened before its drawing starts lets that
            // drawing straight through.
            changed_.wait(guard, [&] { return open_.count(name) > 0; });
            QImage image(8, 8, QImage::Format_RGB32);
            image.fill(Qt::white);
            return image;
        };
    }
    // A gate stays open once opened. All drawings share one condition variable, so every one is
    // woken and checks its own name; waking a single one could reach the wrong drawing.
    void open(const std::string& name)
    {
        std::lock_guard guard(lock_);
        open_.insert(name);
        changed_.notify_all();
    }
    // The worker the drawing `name` runs on, or −1 while it has not started.
    int worker(const std::string& name)
    {
        std::lock_guard guard(lock_);
        const auto found = started_.find(name);
        return found == started_.end() ? -1 : found->second;
    }
    ~Gates()
    {
        std::lock_guard guard(lock_);
        open_.insert("*");
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::map<std::string, int> started_;
    std::set<std::string> open_;
};

// The outcome of a task started without being awaited.
struct Outcome {
    // Set last, so once it is true the other fields are final.
    bool done = false;
    bool cancelled = false;
    QString error;
    QImage image;
};

std::shared_ptr<Outcome> start(QCoro::Task<QImage> task)
{
    auto outcome = std::make_shared<Outcome>();
    // The task and the outcome are passed as parameters because a coroutine keeps its parameters
    // in its own frame. Captures would live in this temporary lambda, which is gone at the end of
    // the statement while the coroutine may still be suspended. The returned QCoro task is dropped
    // on purpose; the coroutine runs on without it.
    [](QCoro::Task<QImage> t, std::shared_ptr<Outcome> o) -> QCoro::Task<> {
        try {
            o->image = co_await std::move(t);
        } catch (const TaskCancelled&) {
            // The specific handlers stand before the one for std::exception, which would otherwise
            // take any type derived from it. A cancelled task sets only the flag and leaves the
            // error text empty.
            o->cancelled = true;
        } catch (const UserError& e) {
            o->error = e.message();
        } catch (const std::exception& e) {
            o->error = QString::fromUtf8(e.what());
        }
        o->done = true;
    }(std::move(task), outcome);
    return outcome;
}

// Affinities "w0" … "w9" prefer the worker of their digit.
PDFThumbnailRenderer::Options byDigit()
{
    PDFThumbnailRenderer::Options options;
    // 8 GiB, that is 8 × 2^30 bytes. The ull suffix is needed because the shift would overflow a
    // 32-bit int.
    options.physicalMemory = 8ull << 30;
    // Only the last character counts: "w3" gives 3. The affinity must not be empty and must end in
    // a digit, since digitValue() returns −1 for other characters and the cast would turn that
    // into a huge number.
    options.affinityHash = [](const QString& affinity) { return static_cast<std::uint64_t>(affinity.back().digitValue()); };
    return options;
}

// The name serves both as the thumbnail namespace and as the gate, so differently named requests
// are different pictures. The tests look a result up again with the same 0, 256, 0 and the name.
std::shared_ptr<Outcome> request(PDFThumbnailRenderer& renderer, Gates& gates, const std::string& name,
                                 std::optional<QString> affinity, std::stop_token token = {},
                                 WorkbenchTab owner = WorkbenchTab::merge)
{
    return start(renderer.image(0, 256, 0, ThumbnailNamespace(QString::fromStdString(name)), std::move(affinity), owner,
                                gates.draw(name), std::move(token)));
}

TEST(PDFThumbnailRenderer, YoungerRequestsForABusyWorkerSpreadOverFreeOnes)
{
    PDFThumbnailRenderer renderer(4, byDigit());
    Gates gates;
    // Every worker held, then three requests that prefer worker 0, oldest R1.
    auto h0 = request(renderer, gates, "h0", "w0");
    auto h1 = request(renderer, gates, "h1", "w1");
    auto h2 = request(renderer, gates, "h2", "w2");
    auto h3 = request(renderer, gates, "h3", "w3");
    ASSERT_TRUE(waitFor([&] { return gates.worker("h3") == 3; }));
    auto r1 = request(renderer, gates, "R1", "w0");
    auto r2 = request(renderer, gates, "R2", "w0");
    auto r3 = request(renderer, gates, "R3", "w0");
    // Also shows that none of the four holders is still queued: only the three R requests wait.
    EXPECT_EQ(renderer.waitingCount(), 3);

    // Worker 1 comes free while 0 is still busy. R1 is the oldest request for worker 0 and keeps
    // its claim on it, so only R2 and R3 may move. R3 then occupies worker 1, because its own gate
    // is still shut, and R2 has to wait for worker 2.
    gates.open("h1");
    ASSERT_TRUE(waitFor([&] { return gates.worker("R3") >= 0; }));
    EXPECT_EQ(gates.worker("R3"), 1) << "the newest goes first";
    gates.open("h2");
    ASSERT_TRUE(waitFor([&] { return gates.worker("R2") >= 0; }));
    EXPECT_EQ(gates.worker("R2"), 2);
    gates.open("h3");
    // Waiting for the outcome makes sure worker 3 has finished its drawing. Checked any earlier,
    // R1 could be at −1 merely because nothing had come free yet.
    ASSERT_TRUE(waitFor([&] { return h3->done; }));
    EXPECT_EQ(gates.worker("R1"), -1) << "the oldest waits for the worker it prefers, though 3 is free";
    gates.open("h0");
    ASSERT_TRUE(waitFor([&] { return gates.worker("R1") >= 0; }));
    EXPECT_EQ(gates.worker("R1"), 0);
    // The three drawings still block on gates of their own and would never finish otherwise.
    for (const char* name : {"R1", "R2", "R3"})
        gates.open(name);
    ASSERT_TRUE(waitFor([&] { return r1->done && r2->done && r3->done; }));
    EXPECT_EQ(renderer.busyCount(), 0);
}

TEST(PDFThumbnailRenderer, AssignsWorkersNewestFirst)
{
    // In the last row age beats affinity: worker 1 is the only free one and the older request
    // prefers it, but the newer request without a preference is served first and takes it.
    const struct {
        const char* what;
        std::vector<std::optional<int>> preferred; // oldest first
        std::vector<bool> busy;
        // Listed in the order of assignment, newest request first. In the first row position 2
        // gets worker 1 and position 1 gets worker 2. Position 0, the oldest that prefers busy
        // worker 0, is left out although worker 3 is free.
        std::vector<std::pair<int, int>> taken; // (request position, worker)
    } cases[] = {
        {"the Part's case", {0, 0, 0}, {true, false, false, false}, {{2, 1}, {1, 2}}},
        {"preferred free worker beats a lower one", {2}, {false, false, false, false}, {{0, 2}}},
        {"no affinity takes the lowest free", {std::nullopt}, {true, false, false}, {{0, 1}}},
        {"all busy", {std::nullopt, 1}, {true, true}, {}},
        {"one free worker serves the newest that may use it", {1, std::nullopt}, {true, false}, {{1, 1}}},
    };
    for (const auto& c : cases) {
        std::vector<bool> busy = c.busy;
        EXPECT_EQ(PDFThumbnailRenderer::assignWorkers(c.preferred, busy), c.taken) << c.what;
    }
}

TEST(PDFThumbnailRenderer, CancellingAWaitingRequestWithdrawsItAndCancellingLaterFreesTheWorkerOnce)
{
    PDFThumbnailRenderer renderer(1, byDigit());
    Gates gates;
    std::stop_source running;
    auto held = request(renderer, gates, "held", "w0", running.get_token());
    ASSERT_TRUE(waitFor([&] { return gates.worker("held") == 0; }));
    std::stop_source waiting;
    auto queued = request(renderer, gates, "queued", "w0", waiting.get_token());
    ASSERT_TRUE(waitFor([&] { return renderer.waitingCount() == 1; }));

    // The stop callback may come from any thread; it only posts the withdrawal.
    std::thread([&] { waiting.request_stop(); }).join();
    // join() only guarantees that the stop was requested. The withdrawal itself is run by the
    // event loop, which waitFor turns.
    ASSERT_TRUE(waitFor([&] { return queued->done; }));
    EXPECT_TRUE(queued->cancelled);
    EXPECT_EQ(renderer.waitingCount(), 0);

    running.request_stop(); // after dispatch: noticed once the drawing returns
    gates.open("held");
    ASSERT_TRUE(waitFor([&] { return held->done; }));
    EXPECT_TRUE(held->cancelled);
    EXPECT_EQ(renderer.busyCount(), 0);
    EXPECT_EQ(renderer.cache().count(), 0) << "a cancelled drawing is not cached";

    // With a single worker this request can finish only if the cancelled drawing gave the worker
    // back.
    auto next = request(renderer, gates, "next", "w0");
    gates.open("next");
    ASSERT_TRUE(waitFor([&] { return next->done; }));
    EXPECT_FALSE(next->image.isNull());
}

TEST(PDFThumbnailRenderer, ReleasingCancelsWaitersAtOnceAndARunningDrawReturnsUncached)
{
    PDFThumbnailRenderer renderer(1, byDigit());
    Gates gates;
    auto running = request(renderer, gates, "running", "w0");
    ASSERT_TRUE(waitFor([&] { return gates.worker("running") == 0; }));
    auto a = request(renderer, gates, "a", "w0");
    // One waiter has a preference and the other has none, so the release is checked for both
    // kinds.
    auto b = request(renderer, gates, "b", std::nullopt);
    ASSERT_TRUE(waitFor([&] { return renderer.waitingCount() == 2; }));

    renderer.releasePreviews();
    // No event is handled between the release and this check, so the queue must have been emptied
    // inside the call. The waiters' tasks may end later, which is why they are awaited below.
    EXPECT_EQ(renderer.waitingCount(), 0) << "at once, on the calling thread";
    EXPECT_EQ(renderer.cache().generation(), 1u);
    ASSERT_TRUE(waitFor([&] { return a->done && b->done; }));
    EXPECT_TRUE(a->cancelled);
    EXPECT_TRUE(b->cancelled);

    gates.open("running");
    ASSERT_TRUE(waitFor([&] { return running->done; }));
    EXPECT_FALSE(running->cancelled);
    EXPECT_FALSE(running->image.isNull()) << "the caller still gets its picture";
    EXPECT_EQ(renderer.cache().count(), 0) << "but it is not cached";
}

TEST(PDFThumbnailRenderer, DrawingFinishedAfterATrimOfItsTabIsNotCached)
{
    PDFThumbnailRenderer renderer(2, byDigit());
    Gates gates;
    auto merge = request(renderer, gates, "merge", "w0", {}, WorkbenchTab::merge);
    auto split = request(renderer, gates, "split", "w1", {}, WorkbenchTab::split);
    ASSERT_TRUE(waitFor([&] { return gates.worker("merge") == 0 && gates.worker("split") == 1; }));
    // Wraps the trim in a task that yields an image, the only kind start() accepts. The renderer
    // is a parameter, not a capture, so that it is kept in the coroutine's frame.
    auto trim = [](PDFThumbnailRenderer& r) -> QCoro::Task<QImage> {
        co_await r.trimPreviews(WorkbenchTab::merge);
        co_return QImage();
    }(renderer);
    auto trimmed = start(std::move(trim));
    // The order matters: a QCoro task starts running when it is called, so the trim has begun
    // before either drawing may finish. Both pictures were therefore started before the trim and
    // completed after it.
    gates.open("merge");
    gates.open("split");
    ASSERT_TRUE(waitFor([&] { return merge->done && split->done && trimmed->done; }));
    EXPECT_FALSE(renderer.cachedImage(0, 256, 0, ThumbnailNamespace(QStringLiteral("merge")), WorkbenchTab::merge));
    // The counterpart: the same timing on a tab that was not trimmed still ends in the cache.
    EXPECT_TRUE(renderer.cachedImage(0, 256, 0, ThumbnailNamespace(QStringLiteral("split")), WorkbenchTab::split));
}

TEST(PDFThumbnailRenderer, TrimmingWaitsForTheRunningDrawWithoutBlockingTheCaller)
{
    PDFThumbnailRenderer renderer(2, byDigit());
    Gates gates;
    auto held = request(renderer, gates, "held", "w0");
    ASSERT_TRUE(waitFor([&] { return gates.worker("held") == 0; }));
    auto trim = [](PDFThumbnailRenderer& r) -> QCoro::Task<QImage> {
        co_await r.trimPreviews(std::nullopt);
        co_return QImage();
    }(renderer);
    auto trimmed = start(std::move(trim));
    // A timeout is the expected result here. The trim must stay unfinished for the whole 100 ms
    // while the held drawing runs, yet the call that began it has already returned.
    EXPECT_FALSE(waitFor([&] { return trimmed->done; }, 100)) << "the event loop kept running meanwhile";
    // No request was made for this tab. Trimming with no tab named reaches it all the same.
    EXPECT_EQ(renderer.cache().epoch(WorkbenchTab::watermark), 1u) << "the image cache is trimmed at once";
    gates.open("held");
    ASSERT_TRUE(waitFor([&] { return trimmed->done && held->done; }));
    EXPECT_FALSE(renderer.cachedImage(0, 256, 0, ThumbnailNamespace(QStringLiteral("held")), WorkbenchTab::merge))
        << "drawn before the trim, finished after it: not cached";
}

TEST(PDFThumbnailRenderer, AThrowingDrawFreesItsWorkerAndReachesTheCallerUnchanged)
{
    PDFThumbnailRenderer renderer(1, byDigit());
    Gates gates;
    auto failing = start(renderer.image(
        0, 256, 0, ThumbnailNamespace(QStringLiteral("bad")), QStringLiteral("w0"), WorkbenchTab::merge,
        [](int, double, PDFPreviewDocuments&) -> QImage { throw PDFDocumentFailure::unreadable(QStringLiteral("a.pdf")); }));
    // Queued behind the failing drawing on the only worker, so its completion shows that the
    // exception released that worker.
    auto next = request(renderer, gates, "next", "w0");
    gates.open("next");
    ASSERT_TRUE(waitFor([&] { return failing->done && next->done; }));
    // The message is compared with that of a freshly built failure, so any rewording or wrapping
    // on the way from the worker to the caller would show.
    EXPECT_EQ(failing->error, PDFDocumentFailure::unreadable(QStringLiteral("a.pdf")).message());
    EXPECT_FALSE(next->image.isNull());
    EXPECT_FALSE(renderer.cachedImage(0, 256, 0, ThumbnailNamespace(QStringLiteral("bad")), WorkbenchTab::merge));
    EXPECT_EQ(renderer.workerCount(), 1);
    // A request for no workers still yields one, since a renderer with none could never draw.
    EXPECT_EQ(PDFThumbnailRenderer(0).workerCount(), 1);
    EXPECT_EQ(PDFThumbnailRenderer::workerCountFor(2), 4);
    EXPECT_EQ(PDFThumbnailRenderer::workerCountFor(16), 16);
}

// Real pages through the bare-page step, with an opener that counts.
class RendererOnFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Two files of two pages each, so that a test can keep both workers busy with a document
        // of their own and still have a second page to ask for.
        for (int i = 0; i < 2; ++i) {
            paths.push_back(dir.filePath(QStringLiteral("doc%1.pdf").arg(i)));
            PdfFixtures::Page portrait;
            // A blue rectangle covering x 100 to 300 and y 100 to 400, in PDF coordinates that
            // count up from the bottom of the page.
            portrait.content = "0 0 1 rg 100 100 200 300 re f";
            PdfFixtures::Page landscape;
            landscape.mediaBox = QRectF(0, 0, 400, 200);
            PdfFixtures::writeFile(paths.back(), PdfFixtures::minimalPdf({portrait, landscape}));
        }
    }

    PDFThumbnailRenderer::Options counting()
    {
        PDFThumbnailRenderer::Options options = byDigit();
        // Called on the worker threads, which is why the counter is atomic. It refers to the
        // fixture, so a renderer using these options must be destroyed before the fixture is.
        options.opener = [this](const QString& path) {
            ++opened;
            return PDFDocumentSupport::open(path);
        };
        return options;
    }

    // Renders page `page` of document `doc` with the document's own affinity "w<doc>".
    std::shared_ptr<Outcome> render(PDFThumbnailRenderer& renderer, int doc, int page, double pixels = 256)
    {
        // A copy that the drawing step captures by value, because the step runs on a worker after
        // this function may have returned.
        const QString path = paths[static_cast<size_t>(doc)];
        return start(renderer.image(page, pixels, 0, ThumbnailNamespace(path), QStringLiteral("w%1").arg(doc), WorkbenchTab::merge,
                                    [path](int index, double px, PDFPreviewDocuments& documents) {
                                        return PDFThumbnailRenderer::drawBarePage(path, index, px, documents);
                                    }));
    }

    QTemporaryDir dir;
    std::vector<QString> paths;
    std::atomic<int> opened = 0;
};

TEST_F(RendererOnFiles, DrawsBarePagesAtTheLongerSideAndKeepsDocumentsOpenPerWorker)
{
    PDFThumbnailRenderer renderer(2, counting());
    auto portrait = render(renderer, 0, 0, 300.5);
    // Worker 1 is idle, yet this request waits for worker 0: the oldest request for a busy worker
    // is not moved. That is what keeps the number of opened documents at one.
    auto landscape = render(renderer, 0, 1, 300.5);
    ASSERT_TRUE(waitFor([&] { return portrait->done && landscape->done; }));
    ASSERT_TRUE(portrait->error.isEmpty()) << portrait->error.toStdString();
    // With the longer side at 301 the width is 612 × 301 / 792 = 232.6, which becomes 233. The
    // landscape page gives 200 × 301 / 400 = 150.5, which becomes 151.
    EXPECT_EQ(portrait->image.size(), QSize(233, 301)) << "612 × 792 points, longer side ceil(300.5)";
    EXPECT_EQ(landscape->image.size(), QSize(301, 151));
    EXPECT_EQ(portrait->image.pixel(0, 0), qRgb(255, 255, 255));
    // The middle of the blue rectangle, point (200, 250), falls on pixel (76, 206). The height is
    // subtracted from 301 because image rows count downwards.
    EXPECT_EQ(portrait->image.pixel(233 * 200 / 612, 301 - 301 * 250 / 792), qRgb(0, 0, 255));
    EXPECT_EQ(opened, 1) << "both pages of one file on one worker";

    // The same keys again come from the cache without a worker.
    auto again = render(renderer, 0, 0, 300.5);
    EXPECT_TRUE(waitFor([&] { return again->done; }));
    EXPECT_EQ(opened, 1);

    auto missing = render(renderer, 0, 5);
    ASSERT_TRUE(waitFor([&] { return missing->done; }));
    // The file has two pages, so index 5 does not exist. The message names the file without its
    // folder.
    EXPECT_EQ(missing->error, PDFDocumentFailure::invalidPageSize(QStringLiteral("doc0.pdf")).message());
}

TEST_F(RendererOnFiles, TrimmingOneTabReopensDocumentsOncePerWorker)
{
    PDFThumbnailRenderer renderer(2, counting());
    auto a = render(renderer, 0, 0);
    auto b = render(renderer, 1, 0);
    ASSERT_TRUE(waitFor([&] { return a->done && b->done; }));
    EXPECT_EQ(opened, 2);

    // The trim has to close the workers' documents as well as drop the images, or the count below
    // would stay at 2.
    await(renderer.trimPreviews(WorkbenchTab::merge));
    EXPECT_EQ(renderer.cache().count(), 0);
    std::vector<std::shared_ptr<Outcome>> pages;
    // Each worker gets two pages of its own document. One is drawn while the other waits for that
    // same worker, so every document is opened once more: 2 + 2 = 4.
    for (int doc = 0; doc < 2; ++doc)
        for (int page = 0; page < 2; ++page)
            pages.push_back(render(renderer, doc, page));
    ASSERT_TRUE(waitFor([&] { return std::all_of(pages.begin(), pages.end(), [](auto& o) { return o->done; }); }));
    EXPECT_EQ(opened, 4) << "each worker reopened its document once";
}

TEST_F(RendererOnFiles, ReleasingMakesEveryWorkerReopenBeforeItsNextDrawingAndLendsDocuments)
{
    PDFThumbnailRenderer renderer(2, counting());
    auto first = render(renderer, 0, 0);
    ASSERT_TRUE(waitFor([&] { return first->done; }));
    EXPECT_EQ(opened, 1);

    renderer.releasePreviews();
    EXPECT_FALSE(renderer.cachedImage(0, 256, 0, ThumbnailNamespace(paths[0]), WorkbenchTab::merge));
    auto again = render(renderer, 0, 0);
    ASSERT_TRUE(waitFor([&] { return again->done; }));
    EXPECT_TRUE(again->error.isEmpty());
    EXPECT_EQ(opened, 2) << "the document was dropped and opened again";

    // A lent worker runs the body on its thread with its own open documents.
    const QString path = paths[0];
    // Assertions inside the body run on the worker's thread, not on the test's.
    std::function<int(PDFPreviewDocuments&)> body = [path](PDFPreviewDocuments& documents) {
        EXPECT_GE(PDFThumbnailRenderer::currentWorker(), 0);
        return documents.open(path)->pageCount();
    };
    auto lent = renderer.withDocuments<int>(QStringLiteral("w0"), body);
    EXPECT_EQ(await(std::move(lent)), 2);
    EXPECT_EQ(opened, 2) << "the worker of w0 already had it open";
    EXPECT_EQ(renderer.busyCount(), 0);
}

} // namespace

namespace {

// The process's peak resident size since the last reset, in bytes (0 where the kernel does not say).
std::uint64_t peakResidentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // A line such as "VmHWM:   2048 kB" loses its six-character label and its unit, and 2048 ×
    // 1024 gives 2,097,152 bytes.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toULongLong() * 1024;
    return 0;
}

// Makes the peak start again from the current resident size.
bool resetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // On Linux, writing 5 to this file resets the peak resident size. The byte is buffered and
    // goes out when the file closes on return, before the caller reads the peak again.
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// A one-page document carrying an attachment of `attachmentBytes`, written in slices so the test
// itself never holds the file.
void writeDocumentWithAttachment(const QString& path, qint64 attachmentBytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The byte position of each object, object 1 first. The cross-reference table at the end needs
    // these exactly.
    std::vector<qint64> offsets;
    // The position is stored first, so the new size of the list is the object's number. Objects
    // must therefore be written in the order in which the "n 0 R" references number them.
    auto object = [&](const QByteArray& body) {
        offsets.push_back(file.pos());
        file.write(QByteArray::number(qsizetype(offsets.size())) + " 0 obj\n" + body + "\nendobj\n");
    };
    // The second line is a comment of bytes above 127, the customary sign to other programs that
    // the file is binary.
    file.write("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
    object("<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(data.bin) 5 0 R] >> >> >>");
    object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>");
    object(PdfFixtures::stream("", "0 0 1 rg 50 50 100 100 re f"));
    object("<< /Type /Filespec /F (data.bin) /EF << /F 6 0 R >> >>");
    // Object 6 is written by hand because its stream is too big to build in memory. Its position
    // must still be recorded before its first byte.
    offsets.push_back(file.pos());
    file.write("6 0 obj\n<< /Type /EmbeddedFile /Length " + QByteArray::number(attachmentBytes) + " >>\nstream\n");
    const QByteArray slice(1 << 20, 'x');
    for (qint64 left = attachmentBytes; left > 0; left -= slice.size())
        file.write(slice.constData(), std::min<qint64>(left, slice.size()));
    file.write("\nendstream\nendobj\n");
    const qint64 xref = file.pos();
    // Six objects make seven entries, because entry 0 is the head of the free list. Every entry
    // must be exactly 20 bytes long, hence the ten-digit offsets and the space before each line
    // break.
    QByteArray tail = "xref\n0 " + QByteArray::number(qsizetype(offsets.size() + 1)) + "\n0000000000 65535 f \n";
    for (qint64 offset : offsets)
        tail += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    tail += "trailer\n<< /Size " + QByteArray::number(qsizetype(offsets.size() + 1)) + " /Root 1 0 R >>\nstartxref\n" +
            QByteArray::number(xref) + "\n%%EOF\n";
    file.write(tail);
    ASSERT_TRUE(file.flush());
}

TEST(PDFThumbnailRendererMemory, ALargeFileRenderedByEveryWorkerIsHeldOnce)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.pdf"));
    constexpr qint64 attachment = 150ll << 20;
    writeDocumentWithAttachment(path, attachment);
    // A failed ASSERT in the helper returns only from the helper, so the test has to stop itself.
    if (HasFailure())
        return;

    // One worker per processor at least, each drawing the same file with an affinity of its own.
    const int workers = PDFThumbnailRenderer::workerCountFor(int(std::thread::hardware_concurrency()));
    PDFThumbnailRenderer::Options options;
    options.physicalMemory = 8ull << 30;
    // Reads the whole number after the "w". The last digit alone would put "w2" and "w12" on the
    // same worker.
    options.affinityHash = [](const QString& affinity) { return affinity.mid(1).toULongLong(); };
    PDFThumbnailRenderer renderer(workers, options);
    // Done after the file is written and the renderer is built, so that neither counts towards the
    // measured growth.
    const bool peakKnown = resetPeakResident();
    const std::uint64_t before = peakResidentBytes();

    std::vector<std::shared_ptr<Outcome>> outcomes;
    std::mutex lock;
    std::set<int> drawnOn;
    for (int worker = 0; worker < workers; ++worker) {
        // The third argument differs from request to request, so no two ask for the same picture
        // and none can be answered from the cache.
        outcomes.push_back(start(renderer.image(0, 64, worker, ThumbnailNamespace(path), QStringLiteral("w%1").arg(worker),
                                                WorkbenchTab::merge, [&, path](int index, double px, PDFPreviewDocuments& documents) {
                                                    {
                                                        // Guards the set, which several workers fill. The
                                                        // lock is released before drawing so that the
                                                        // drawings can overlap.
                                                        std::lock_guard guard(lock);
                                                        drawnOn.insert(PDFThumbnailRenderer::currentWorker());
                                                    }
                                                    return PDFThumbnailRenderer::drawBarePage(path, index, px, documents);
                                                })));
    }
    ASSERT_TRUE(waitFor([&] { return std::all_of(outcomes.begin(), outcomes.end(), [](auto& o) { return o->done; }); }, 60000));
    for (const auto& outcome : outcomes) {
        ASSERT_TRUE(outcome->error.isEmpty()) << outcome->error.toStdString();
        // The 200-point page is drawn 64 pixels wide, so the blue square from 50 to 150 covers
        // pixels 16 to 48 and contains the centre.
        EXPECT_EQ(outcome->image.pixel(32, 32), qRgb(0, 0, 255));
    }
    EXPECT_EQ(int(drawnOn.size()), workers) << "every worker opened the file";

    // Every worker keeps its document open: the file's bytes are there once.
    const std::uint64_t size = std::uint64_t(QFileInfo(path).size());
    EXPECT_EQ(PdfDocument::sharedFileBytes(), size);
    if (peakKnown && before > 0) {
        // Half the file's size is left for everything else. With about 150 MiB the limit is about
        // 225 MiB, while two copies would need 300.
        EXPECT_LT(peakResidentBytes() - before, size + size / 2)
            << workers << " workers; a second copy of the file anywhere would pass " << 2 * size << " bytes";
    }
}

} // namespace
