#pragma once

#include "labels/engine/LabelArtwork.h"
#include "labels/engine/LabelTemplateDiskCache.h"

#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QString>
#include <QStringList>

#include <stop_token>

// The label tab's entry point to the prepared form of a template: assembles its artwork from the
// preview disk cache or a fresh render, decides whether a CSV may be linked to it, and lets
// concurrent detection requests for equal content share one recognition run.
//
// Threads: an instance belongs to the thread that created it (the main thread), which must run an
// event loop; its operations are coroutines started and awaited there, and its own state is touched
// only there, so its operations never interleave inside a step. File reading, hashing, rendering,
// encoding and recognition run on background workers at utility priority. Each operation takes the
// caller's cancellation token and is forwarded to its workers; a shared detection run itself is
// never cancelled.
class LabelTemplateScanCache {
public:
    // Whether a CSV code list may be linked to a template; `reason` is shown when blocked.
    struct CSVAvailability {
        enum class Kind { blocked, allowed };
        Kind kind = Kind::allowed;
        QString reason;

        static CSVAvailability blocked(const QString& reason) { return {Kind::blocked, reason}; }
        static CSVAvailability allowed() { return {Kind::allowed, {}}; }

        bool operator==(const CSVAvailability&) const = default;
    };

    // `disk` must outlive the scan cache.
    explicit LabelTemplateScanCache(LabelTemplateDiskCache& disk);

    // `allowed` when exactly one placeholder was found on page 1 of the template at `pdfPath`,
    // otherwise `blocked` with the detection's status text. Throws ArtworkError::invalidPDF when the
    // file has no content digest, the detection's errors, and TaskCancelled.
    QCoro::Task<CSVAvailability> availability(QString pdfPath, std::stop_token token);

    // The template's artwork (digest, 2200-pixel image of page 1, displayed page size in points,
    // detection), from the disk cache or rendered and then stored there. Throws the file-stamp
    // errors of PDFFileRevision when the path is not a regular file; ArtworkError::invalidPDF when
    // the file gives no digest while its stamp stays unchanged (a damaged template) or page 1
    // cannot be opened; rendering and detection errors; TaskCancelled when cancelled or when the
    // file changed during the work (nothing is stored then).
    QCoro::Task<LabelArtwork> artwork(QString pdfPath, std::stop_token token);

    // The disk cache's remove() for `pdfPaths`: one failure text per entry that stayed.
    QCoro::Task<QStringList> remove(QStringList pdfPaths);

    // Detection runs under way and how many requests wait for them (diagnostics and tests).
    int runsInFlight() const { return int(inFlight_.size()); }
    int waitersInFlight() const;

private:
    struct PendingScan {
        QString source;
        QFuture<LabelArtwork::Detection> result;
        quint64 id = 0;
        int waiters = 0;
    };

    QCoro::Task<LabelArtwork::FileRevision> revision(const QString& pdfPath, std::stop_token token);
    QCoro::Task<LabelArtwork::Detection> detection(QString pdfPath, LabelArtwork::FileRevision revision,
                                                   std::stop_token token);

    LabelTemplateDiskCache& disk_;
    // Keyed by "<digest>:<algorithm version>".
    QHash<QString, PendingScan> inFlight_;
    quint64 lastRunID_ = 0;
};
