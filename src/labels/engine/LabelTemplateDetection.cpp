/*
 * Finds the placeholder of a template PDF, using the cheapest source that matches the file's
 * content: the detection saved in the template's record, then the in-memory results, then a
 * recogniser run. Requests from any thread go through one serial queue, so a request waiting
 * behind another for the same content can reuse its result. A new result is remembered only after
 * the file is confirmed unchanged, and is passed on for saving when the template has a managed
 * record.
 */
#include "labels/engine/LabelTemplateDetection.h"

#include "labels/engine/LabelTemplateDiskCache.h"
#include "labels/engine/TemplateLibrary.h"
#include "platform/async/Cancellation.h"
#include "platform/async/SerialQueue.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <exception>
#include <list>
#include <mutex>


using Detection = LabelArtwork::Detection;
using FileRevision = LabelArtwork::FileRevision;
using ArtworkError = LabelArtwork::ArtworkError;

namespace LabelTemplateDetection {
namespace {

// A bounded least-recently-used map, safe to use from any thread.
class ResultMemory {
public:
    explicit ResultMemory(std::size_t capacity) : capacity_(capacity) {}

    std::optional<Result> find(const QString& key)
    {
        std::lock_guard lock(mutex_);
        const auto it = index_.find(key);
        if (it == index_.end())
            return std::nullopt;
        // Splicing relinks the node without invalidating list iterators, so the ones stored in the
        // index stay usable. A lookup therefore changes the order and needs the lock as much as an
        // insert does.
        order_.splice(order_.begin(), order_, it.value());
        return it.value()->second;
    }

    void insert(const QString& key, const Result& result)
    {
        std::lock_guard lock(mutex_);
        if (const auto it = index_.find(key); it != index_.end()) {
            it.value()->second = result;
            order_.splice(order_.begin(), order_, it.value());
            return;
        }
        order_.emplace_front(key, result);
        index_.insert(key, order_.begin());
        // With capacity 2, inserting A and B, finding A and then inserting C drops B. The index
        // entry goes first because its key is read from the node about to be freed.
        while (order_.size() > capacity_) {
            index_.remove(order_.back().first);
            order_.pop_back();
        }
    }

private:
    using Entry = std::pair<QString, Result>;
    std::mutex mutex_;
    std::size_t capacity_;
    std::list<Entry> order_; // most recently used first
    QHash<QString, std::list<Entry>::iterator> index_;
};

SerialQueue& queue()
{
    // Allocated once and not deleted, so no destructor runs at process exit while another thread
    // may still be using it.
    static SerialQueue* instance = new SerialQueue("template-detect");
    return *instance;
}

ResultMemory& memory()
{
    static ResultMemory* instance = new ResultMemory(memoryCapacity);
    return *instance;
}

std::mutex recogniserMutex;
Recogniser customRecogniser;

Detection recognise(const QImage& bitmap)
{
    Recogniser recogniser;
    {
        std::lock_guard lock(recogniserMutex);
        // Copied under the lock and called outside it, so a long recognition does not block
        // setRecogniser. A replacement takes effect from the next recognition.
        recogniser = customRecogniser;
    }
    return recogniser ? recogniser(bitmap) : LabelArtwork::detect(bitmap);
}

// The version is part of the key, so raising it makes older results miss. Digest "ab12" with
// version 3 gives "ab12:3".
QString memoryKey(const FileRevision& revision)
{
    return revision.digest + u':' + QString::number(algorithmVersion);
}

// An unreadable file gives no stamp, which differs from the stamp a caller supplied and so counts
// as a change.
std::optional<PDFFileRevision> currentStamp(const QString& path)
{
    try {
        return PDFFileRevision(path);
    } catch (...) {
        return std::nullopt;
    }
}

Detection resolveOnQueue(const QString& pdfPath, const std::optional<FileRevision>& givenRevision,
                         const std::optional<QImage>& bitmap, const std::optional<PDFFileRevision>& fileStamp)
{
    const std::optional<FileRevision> revision =
        givenRevision ? givenRevision : LabelTemplateDiskCache::revision(pdfPath);
    if (!revision)
        throw ArtworkError::invalidPDF();
    const QString key = memoryKey(*revision);

    const QString recordPath = QFileInfo(pdfPath).path() + u'/' + QLatin1String(TemplateLibrary::recordFileName);
    const std::optional<TemplateRecord> record = TemplateLibrary::readManagedRecord(pdfPath, recordPath);
    // A saved detection is used only if both the content and the algorithm version match;
    // otherwise it is worked out again below.
    if (record && record->barcodeDetection && record->barcodeDetection->revision == *revision &&
        record->barcodeDetection->algorithmVersion == algorithmVersion)
        return record->barcodeDetection->detection;

    std::optional<Result> result = memory().find(key);
    if (!result) {
        const Detection detection = recognise(bitmap ? *bitmap : LabelArtwork::detectionBitmap(pdfPath));
        // Retried next time: a failed search is no fact about the content.
        if (detection.kind() == Detection::Kind::unavailable)
            return detection;
        // Never remember a result for content other than the one recognised.
        if (fileStamp) {
            // Cancelled rather than reported as a detection failure: the result belongs to content
            // that is no longer at this path.
            if (currentStamp(pdfPath) != fileStamp)
                throw TaskCancelled();
        } else {
            const std::optional<FileRevision> again = LabelTemplateDiskCache::revision(pdfPath);
            if (!again || *again != *revision)
                throw TaskCancelled();
        }
        result = Result{*revision, algorithmVersion, detection};
        memory().insert(key, *result);
    }

    if (!record)
        return result->detection;
    // Also reached on a memory hit, so a record lacking this detection is offered it without
    // another recognition.
    TemplateLibrary::persistDetection(*result, *record, pdfPath, recordPath, fileStamp);
    return result->detection;
}

} // namespace

Detection resolve(const QString& pdfPath, const std::optional<FileRevision>& revision,
                  const std::optional<QImage>& bitmap, const std::optional<PDFFileRevision>& fileStamp)
{
    // The token is taken here, on the caller's thread, and installed on the queue's thread so that
    // cancelling the caller reaches the work. Capturing the arguments by reference relies on call
    // waiting for the result.
    return queue().call<Detection>([&, token = Cancellation::current()] {
        Cancellation::Scope scope(token);
        return resolveOnQueue(pdfPath, revision, bitmap, fileStamp);
    });
}

void setRecogniser(Recogniser recogniser)
{
    std::lock_guard lock(recogniserMutex);
    customRecogniser = std::move(recogniser);
}

// Bypasses the queue and starts no detection; a hit still counts as a use and moves the entry to
// the front.
std::optional<Result> remembered(const FileRevision& revision) { return memory().find(memoryKey(revision)); }

} // namespace LabelTemplateDetection
