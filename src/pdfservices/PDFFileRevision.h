#pragma once

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

// The change token of a file on disk: its size and content modification time as the file system
// reports them. Every cache of documents, metrics, previews and text is keyed by it, so a file
// rewritten in place is never served from a cache. Stateless; safe on any thread.
struct PDFFileRevision {
    using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

    std::optional<qint64> bytes;  // st_size
    std::optional<Time> modified; // st_mtim, nanosecond precision (QDateTime would drop below ms)

    PDFFileRevision() = default;
    PDFFileRevision(std::optional<qint64> bytes, std::optional<Time> modified)
        : bytes(bytes), modified(modified)
    {
    }

    // Reads a fresh stat of `path` (symbolic links followed; nothing cached is reused). Throws
    // SystemError(errno) when stat fails (a missing file: ENOENT), and
    // PDFDocumentFailure::unreadable(last path component) when the item is not a regular file.
    explicit PDFFileRevision(const QString& path);

    bool operator==(const PDFFileRevision&) const = default;

    // Feeds, per field in order, 0 when absent or 1 followed by the value when present.
    size_t hash(size_t seed = 0) const;
};

inline size_t qHash(const PDFFileRevision& revision, size_t seed = 0) { return revision.hash(seed); }

template <>
struct std::hash<PDFFileRevision> {
    size_t operator()(const PDFFileRevision& revision) const noexcept { return revision.hash(); }
};
