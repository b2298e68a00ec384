#pragma once

#include "pdfservices/PDFBatchRevision.h"
#include "pdfservices/PDFFileRevision.h"
#include "pdfservices/PDFImportSource.h"
#include "pdfservices/PDFPageNumbering.h"
#include "pdfservices/PDFPageRegion.h"
#include "pdfservices/PickedFile.h"
#include "platform/Fallible.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QLocale>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <cstddef>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <unordered_map>
#include <variant>
#include <vector>

class PdfDocument;

namespace PDFWatermark {
struct Settings;
}

// One input document of the merge and watermark tools: what it is, its display name, its page
// count and page sizes, and the texts of its file card. All sizes are visible page sizes in points
// (crop box within media box, rotation applied). A value; copies share the working copy of a file
// input.
struct PDFInput {
    // What an input is. File and watermarked inputs read the working copy of their import source;
    // a label batch draws one page per code from its template.
    class Source {
    public:
        enum class Kind { file, labels, watermarked };

        struct Labels {
            QByteArray templateBytes; // the template PDF
            QStringList codes;        // one label page per code
            QStringList files;        // the template file's location
            PDFPageNumbering::Style numberStyle;
            PDFPageRegion region;      // the placeholder region of the template page
        };

        struct Watermarked {
            PDFImportSource file;
            // The watermark tab's marks, shared with it; never read here.
            std::shared_ptr<const std::vector<PDFWatermark::Settings>> marks;
            PDFPageNumbering::Style numbering;
        };

        static Source file(PDFImportSource source) { return Source(std::move(source)); }
        static Source labels(Labels labels) { return Source(std::move(labels)); }
        static Source watermarked(Watermarked watermarked) { return Source(std::move(watermarked)); }

        Kind kind() const { return Kind(payload_.index()); }
        // The payload of the matching kind; null for the other kinds.
        const PDFImportSource* file() const { return std::get_if<PDFImportSource>(&payload_); }
        const Labels* labels() const { return std::get_if<Labels>(&payload_); }
        const Watermarked* watermarked() const { return std::get_if<Watermarked>(&payload_); }

    private:
        using Payload = std::variant<PDFImportSource, Labels, Watermarked>;
        explicit Source(Payload payload) : payload_(std::move(payload)) {}
        Payload payload_;
    };

    // Every page's size of one document, in page order.
    struct PageMetrics {
        QList<QSizeF> sizes;
        QSizeF largest; // width and height maximised separately, from (0, 0)
        QSizeF first;
        bool mixed = false; // some page after the first differs from `first` in width or height

        PageMetrics() = default;
        // Computes `largest` and `mixed` from `sizes` and the given first size (exact comparison).
        PageMetrics(QList<QSizeF> sizes, QSizeF first);

        bool operator==(const PageMetrics&) const = default;
    };

    // The process-wide memory of measured documents, keyed by standardized path and file revision.
    // Least recently used entries go first once the count or the total cost passes its limit. Safe
    // on any thread; two threads measuring one file both store the same value.
    class MetricsCache {
    public:
        struct Key {
            QString path; // standardized: absolute and cleaned, links not resolved
            PDFFileRevision revision;
            bool operator==(const Key&) const = default;
            // The path, then the revision's size and date, each with its presence flag.
            std::size_t hash() const;
        };

        MetricsCache(std::size_t countLimit, std::size_t totalCostLimit)
            : countLimit_(countLimit), totalCostLimit_(totalCostLimit)
        {
        }

        std::optional<PageMetrics> find(const Key& key);
        // Stores `metrics` under `key` (replacing an entry of the same key), then evicts the least
        // recently used entries, the new one last, until both limits hold.
        void insert(const Key& key, PageMetrics metrics, std::size_t cost);

        std::size_t countLimit() const { return countLimit_; }
        std::size_t totalCostLimit() const { return totalCostLimit_; }
        std::size_t count() const;
        std::size_t totalCost() const;

    private:
        struct Entry {
            Key key;
            PageMetrics metrics;
            std::size_t cost;
        };
        struct KeyHash {
            std::size_t operator()(const Key& key) const { return key.hash(); }
        };

        const std::size_t countLimit_;
        const std::size_t totalCostLimit_;
        mutable std::mutex mutex_;
        std::list<Entry> entries_; // most recently used first
        std::unordered_map<Key, std::list<Entry>::iterator, KeyHash> index_;
        std::size_t totalCost_ = 0;
    };

    // An inspected item: the input, or the error that stands in its place.
    using Result = Fallible<PDFInput>;

    QUuid id; // new for every input built
    Source source;
    QString name;
    int pageCount = 0;
    QSizeF largestPageSize;
    QSizeF firstPageSize;
    bool hasMixedPageSizes = false;
    // The formatted modification date, or "时间未知" for a file input without one.
    QString modificationDescription;
    // A file input's page sizes in order; absent for a label batch.
    std::optional<QList<QSizeF>> previewPageSizes;
    // A label batch's template revision text; absent for files.
    std::optional<QString> labelTemplateRevision;
    // A label batch's CSV token; null for files.
    std::shared_ptr<PDFBatchRevision> labelRevision;
    PDFPageNumbering::Mode numbering = PDFPageNumbering::Mode::off;

    // The one cache of the process: 4096 entries, 33,554,432 bytes of sizes (16 per page).
    static MetricsCache& metricsCache();

    // Measures every page of the PDF at `path`, once per file revision: a cached result is returned
    // without opening anything; otherwise `document` (already opened from `path`, used on this
    // thread) or a freshly opened one is measured and the result cached. Throws: the errors of
    // PDFFileRevision(path); PDFDocumentFailure::unreadable(name) when the file cannot be opened or
    // has no page; the visibleSize errors; PDFDocumentFailure::changed(name) when the file's size
    // or date changed while it was measured (nothing is cached then); TaskCancelled, checked before
    // every page. `name` is the last path component of `path`. Any thread; blocking.
    static PageMetrics pageMetrics(const QString& path, PdfDocument* document = nullptr);

    // Turns dropped items into inputs, one after the other in order: a picked file whose path ends
    // in ".pdf" (any letter case) is prepared (PDFImportSource::prepare, which may ask `prompt`) and
    // measured on a user-initiated worker; any other file gives FileDrop::Failure::unsupported, and
    // an error item stays that error. Each item's failure takes its place and the others go on.
    // Cancellation through `token`, at any step, makes the whole call throw TaskCancelled, and the
    // inputs gathered so far are released with their working copies. Main thread.
    static QCoro::Task<QList<Result>> inspectDrops(QList<FileDrop::Result> items,
                                                   PDFImportSource::PasswordPrompt& prompt, std::stop_token token,
                                                   std::optional<QString> workingFolder = std::nullopt);

    // inspectDrops for chosen URLs: a local file URL becomes a picked file with the default access
    // callbacks, any other URL FileDrop::Failure::unsupported. Main thread.
    static QCoro::Task<QList<Result>> inspectFiles(QList<QUrl> urls, PDFImportSource::PasswordPrompt& prompt,
                                                   std::stop_token token,
                                                   std::optional<QString> workingFolder = std::nullopt);

    // The card's second line: "3 页 · 210 × 297 mm · 2025/03/07 14:05", with "（多种尺寸）" right
    // after the size when the pages differ in size. Sizes are formatted by `locale`.
    QString fileInformation(const QLocale& locale = QLocale()) const;

    // Which document a thumbnail belongs to, so one document's thumbnails share a rendering worker:
    // the standardized path of the working file for file and watermarked inputs, the template
    // revision (else the id text) for a label batch.
    QString previewAffinity() const;

private:
    // pageMetrics, measuring `probed` when it was read from `path` at the file's current revision.
    static PageMetrics measureFile(const QString& path, PdfDocument* document, PDFImportSource::ProbedDocument probed);
    // A file input from a prepared source; measures its working file. Blocking; throws as
    // pageMetrics does.
    // `probed` is what preparing `source` opened, measured instead of a second parse of the file.
    static PDFInput inspect(const PDFImportSource& source, PDFImportSource::ProbedDocument probed = {});
};
