#pragma once

#include "split/engine/PDFSplitModel.h"

#include "platform/ocr/RecognizedText.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

class PdfDocument;

// Text recognition of pages without a text layer, through one process-wide cache of results.
// Safe on any thread; a document is used by the calling thread only.
namespace PDFSplit {

// The settings that identify a recognition; part of every cache key.
struct OCRConfiguration {
    int revision = 0;            // the recogniser's own revision number
    QString recognitionLevel;    // "accurate"
    double pixels = 2000;        // the longer side of the rendered image
    QStringList languages;       // "zh-Hans", "en-US"
    bool usesLanguageCorrection = false;

    bool operator==(const OCRConfiguration&) const = default;
};

// The one configuration in use, made on first use.
const OCRConfiguration& ocrConfig();

// The recognised lines of page `index` of `input` (or of `region` on it), in reading order (higher
// lines first; lines whose centres lie within a hundredth of the image height of each other count
// as one row and are read left to right). Served from the cache when the same working copy,
// inspected revision, page, region and settings were recognised before: then nothing is rendered
// or checked. Otherwise renders the page (pageImage), recognises it, checks that the working copy
// still has the inspected revision and stores the result (also an empty one).
// Throws TaskCancelled (before the lookup, after recognition, after the revision check),
// Failure::unreadable, Failure::field for a region without area on the page, the measuring and
// rendering failures, TextRecognitionError, and Failure::changed (nothing is stored then).
std::vector<RecognizedText> recognizeText(PdfDocument& document, int index, const std::optional<Region>& region,
                                          const Input& input);

// The image recognised for page `index`: the region clipped to the visible page (or the whole
// page) rendered white-backed with its longer side `pixels` long, annotations that are not hidden
// included. Throws Failure::unreadable(name), PDFDocumentFailure::invalidPageSize(name),
// Failure::field when the clipped region has no area, PDFDocumentFailure::write, TaskCancelled.
QImage pageImage(PdfDocument& document, int index, const std::optional<Region>& region, const QString& name, double pixels);

// The image recognizeText gives the recogniser for page `index` (or `region` on it), with its
// pixels per point: pageImage at the configured size, or at the recognition scale for a small
// region. Throws as pageImage does.
struct RecognitionImage {
    QImage image;
    double pixelsPerPoint = 1;
};
RecognitionImage recognitionImage(PdfDocument& document, int index, const std::optional<Region>& region, const QString& name);

// The memory an entry of recognised lines holds, in bytes: what the cache counts.
qint64 ocrCost(const std::vector<RecognizedText>& lines);

// Our own memory cache of recognition results: least recently used entries go first once the
// count or the total cost limit would be passed; an entry costs ocrCost of its lines. Locked, so
// any thread may use it; the application's one cache (2048 entries, 128 MiB) is never emptied.
template <typename Key, typename Hash, typename Value = std::vector<RecognizedText>,
          qint64 (*Cost)(const Value&) = ocrCost>
class OCRCache {
public:
    static constexpr size_t defaultCountLimit = 2048;
    static constexpr qint64 defaultCostLimit = 134'217'728;

    explicit OCRCache(size_t countLimit = defaultCountLimit, qint64 costLimit = defaultCostLimit)
        : countLimit_(countLimit), costLimit_(costLimit)
    {
    }

    std::optional<Value> find(const Key& key)
    {
        std::lock_guard lock(mutex_);
        auto found = index_.find(key);
        if (found == index_.end())
            return std::nullopt;
        entries_.splice(entries_.begin(), entries_, found->second);
        return found->second->lines;
    }

    void store(const Key& key, Value lines)
    {
        const qint64 cost = Cost(lines);
        std::lock_guard lock(mutex_);
        if (auto found = index_.find(key); found != index_.end()) {
            totalCost_ -= found->second->cost;
            entries_.erase(found->second);
            index_.erase(found);
        }
        entries_.push_front(Entry{key, std::move(lines), cost});
        index_.emplace(key, entries_.begin());
        totalCost_ += cost;
        while (!entries_.empty() && (entries_.size() > countLimit_ || totalCost_ > costLimit_)) {
            totalCost_ -= entries_.back().cost;
            index_.erase(entries_.back().key);
            entries_.pop_back();
        }
    }

    size_t count() const
    {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }
    qint64 totalCost() const
    {
        std::lock_guard lock(mutex_);
        return totalCost_;
    }

private:
    struct Entry {
        Key key;
        Value lines;
        qint64 cost = 0;
    };
    size_t countLimit_;
    qint64 costLimit_;
    mutable std::mutex mutex_;
    std::list<Entry> entries_; // most recently used first
    std::unordered_map<Key, typename std::list<Entry>::iterator, Hash> index_;
    qint64 totalCost_ = 0;
};

// The look-alike values of one unmatched text-layer page as the candidate search would locate them
// (token boundaries, within `region`), kept by the keyword analysis, which reads every page anyway,
// for the search that follows it. Keyed by the working copy, its inspected revision, the page, the
// region and the examples. Safe on any thread.
std::optional<QList<KeywordLocation>> storedLookAlikes(const Input& input, int index, const std::optional<Region>& region,
                                                       const QStringList& examples);
void storeLookAlikes(const Input& input, int index, const std::optional<Region>& region, const QStringList& examples,
                     QList<KeywordLocation> locations);

// Orders recognised lines as recognizeText returns them (stable).
void sortInReadingOrder(std::vector<RecognizedText>& lines);

} // namespace PDFSplit
