#pragma once

#include "labels/engine/LabelArtwork.h"
#include "pdfservices/PDFFileRevision.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

// The rendered first page of every template the label tab has shown, kept across launches: one
// entry file per template path (a binary property list with the content digest, the page size in
// points and page 1 as a PNG whose longer side is 2200 pixels). Bounded by entry count and bytes;
// least recently used entries go first. Every entry is validated when read and deleted when it
// fails, so a damaged or stale entry is re-rendered, never trusted.
//
// Threads: the instance operations are serialised by one mutex (a caller waits for the one before
// it) and do file I/O, so call them from background workers, never the main thread. The static
// operations hold no state and run on any thread. Cancellation is read from the calling thread's
// current token (Cancellation) at the documented points. No operation throws.
class LabelTemplateDiskCache {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    static constexpr std::int64_t defaultMaximumBytes = 2147483648;
    static constexpr int defaultMaximumEntries = 1024;
    // No entry is read or written above this size, whatever the folder's limit: a 2200-pixel PNG of
    // the worst kind stays well below it, so a larger file is damage and is deleted unread.
    static constexpr std::int64_t maximumEntryBytes = 33554432;
    // The folder is listed again after this many successful writes.
    static constexpr int writesPerScan = 128;
    // An entry read later than this after its last write or touch gets a fresh date.
    static constexpr std::chrono::seconds touchInterval{3600};

    // The process's instance over defaultRoot() with the default limits; created at first use.
    static LabelTemplateDiskCache& shared();
    // GenericCacheLocation + "Veltrane/TemplatePreviews-v3".
    static QString defaultRoot();

    // `root` is the cache folder (created with its parents by the first write). `maximumBytes`
    // bounds the folder and each entry (each also by maximumEntryBytes). `clock` replaces the system
    // clock (tests). The folder is listed at the first write and then every writesPerScan writes;
    // that pass also deletes the hidden temporary files an interrupted write of an entry left.
    explicit LabelTemplateDiskCache(QString root, std::int64_t maximumBytes = defaultMaximumBytes,
                                    int maximumEntries = defaultMaximumEntries, Clock clock = {});

    LabelTemplateDiskCache(const LabelTemplateDiskCache&) = delete;
    LabelTemplateDiskCache& operator=(const LabelTemplateDiskCache&) = delete;

    // The cached artwork of the template at `templatePath` when its entry holds `revision`, with
    // `detection` put into the result. Nothing when cancelled or when there is no readable entry;
    // an entry that fails validation is deleted and nothing is returned.
    std::optional<LabelArtwork> artwork(const QString& templatePath, const LabelArtwork::FileRevision& revision,
                                        const LabelArtwork::Detection& detection);

    // Writes `bytes` (from encoded()) as the entry of `templatePath` when the template still
    // matches: with `fileStamp`, its current stamp equals it; without, its digest equals
    // `revision`. Skips silently when cancelled, oversized, changed, or when writing fails.
    void save(const QByteArray& bytes, const QString& templatePath, const LabelArtwork::FileRevision& revision,
              const std::optional<PDFFileRevision>& fileStamp);

    // Deletes the entries of `templatePaths`; an entry already gone counts as deleted. Returns one
    // user-facing failure text per entry that could not be deleted, in order.
    QStringList remove(const QStringList& templatePaths);

    // Deletes the entry files of the two older cache generations, sibling folders
    // "TemplatePreviews-v1" and "TemplatePreviews-v2", but only when the root is
    // ".../Veltrane/TemplatePreviews-v3" and "Veltrane" is no symbolic link. Stops when cancelled.
    void cleanLegacyPreviews();

    // The content digest of a file: SHA-256 of its bytes, read in 262144-byte chunks, as 64
    // lowercase hex digits. Nothing for an unreadable, non-regular or empty file, a read error, or
    // a file without "%PDF-" inside its first 1024 bytes.
    static std::optional<LabelArtwork::FileRevision> revision(const QString& path);

    // The entry bytes of `artwork` made from content `revision`; nothing when cancelled or when
    // encoding fails.
    static std::optional<QByteArray> encoded(const LabelArtwork& artwork, const LabelArtwork::FileRevision& revision);

    // The entry file of `templatePath`: SHA-256 of its cleaned absolute path (links not resolved)
    // in lowercase hex, then ".preview", inside the root.
    QString entryPath(const QString& templatePath) const;

    const QString& root() const { return root_; }
    // What the index holds now (for diagnostics and tests).
    int indexedEntries() const;
    std::int64_t storedBytes() const;
    std::optional<std::chrono::system_clock::time_point> lastUsed(const QString& templatePath) const;

private:
    struct CachedFile {
        std::int64_t bytes = 0;
        std::chrono::system_clock::time_point lastUsed;
    };

    std::chrono::system_clock::time_point now() const;
    QString entryName(const QString& templatePath) const;
    void forget(const QString& name);
    void deleteEntry(const QString& name);
    bool rebuildIndex();
    void prune();

    QString root_;
    std::int64_t maximumBytes_;
    std::int64_t maximumEntrySize_;
    int maximumEntries_;
    Clock clock_;

    mutable std::mutex mutex_;
    std::map<QString, CachedFile> files_;
    std::int64_t storedBytes_ = 0;
    int writesUntilScan_ = 0;
};
