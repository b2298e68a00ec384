#pragma once

#include "labels/engine/LabelArtwork.h"
#include "labels/engine/LabelTemplateDetectionResult.h"
#include "labels/engine/TemplateRecord.h"
#include "pdfservices/PDFFileRevision.h"
#include "pdfservices/PDFPageNumbering.h"
#include "platform/Error.h"

#include <QString>

#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

// The user's label templates on disk, and the only writer of them.
//
// Layout inside `root()`: one folder per template named by its UUID text (upper case when we make it;
// a folder found in another letter case is addressed by the name it has on disk), holding
// "template.pdf" and "record.json"; ".template-order.json", the list order as a compact JSON array
// of upper-case UUID texts (deleted instead of written empty); ".quillmark-import-" + UUID, the
// locked staging folder of an import in progress. Hidden names are never templates.
//
// Locking: every write into an existing template folder holds an exclusive flock on the open folder
// (withDirectoryLock), whatever thread or process it comes from; an import locks its staging folder
// without waiting. No operation holds two folder locks.
//
// Threads: the operations marked "serialised" run one at a time per library object (a mutex held
// for the whole call; they block, so call them off the main thread). The others run on the
// caller's thread. Cancellation is the thread's current token (Cancellation::check); a cancelled
// operation throws TaskCancelled.
class TemplateLibrary {
public:
    // The library's errors; the message is what the user is shown. Other failures pass through:
    // SystemError for the file system and the folder lock, TemplateRecord::CodingError for records,
    // LabelArtwork::ArtworkError and PDFDocumentFailure::invalidPageSize for writing the template
    // page, TaskCancelled.
    class LibraryError : public UserError {
    public:
        enum class Kind { invalidPDF, emptyName, recordUnavailable };
        static LibraryError invalidPDF() { return LibraryError(Kind::invalidPDF); }
        static LibraryError emptyName() { return LibraryError(Kind::emptyName); }
        static LibraryError recordUnavailable() { return LibraryError(Kind::recordUnavailable); }

        Kind kind() const { return kind_; }
        QString message() const override;
        bool operator==(const LibraryError&) const = default;

    private:
        explicit LibraryError(Kind kind) : kind_(kind) {}
        Kind kind_;
    };

    // The result of a listing: the usable records in list order and how many template-like entries
    // (names that read as a UUID) were left out.
    struct Listing {
        std::vector<TemplateRecord> records;
        int skipped = 0;

        // "已跳过 N 条无法读取的模板记录，原文件已保留。" when anything was skipped.
        std::optional<QString> warning() const;

        bool operator==(const Listing&) const = default;
    };

    // What the library computes through other parts of the label engine; replaceable for tests.
    struct Services {
        // The content revision (SHA-256 of the bytes) of the file at a path; nothing when it is not
        // a readable regular file starting like a PDF.
        std::function<std::optional<LabelArtwork::FileRevision>(const QString& path)> revision;
        // The placeholder detection of page 1 of the PDF at a path whose content has the given
        // revision, run synchronously on the detection queue; throws its errors (TaskCancelled
        // included).
        std::function<LabelArtwork::Detection(const QString& path, const LabelArtwork::FileRevision& revision)> detect;

        // The label engine's own implementations.
        static Services standard();
    };

    static constexpr const char* recordFileName = "record.json";
    static constexpr const char* templateFileName = "template.pdf";
    static constexpr const char* orderFileName = ".template-order.json";
    static constexpr const char* stagingPrefix = ".quillmark-import-";
    static constexpr const char* compactionPrefix = ".first-page-";
    // The order queue's label: the bundle identifier followed by ".template-order".
    static const char* const orderQueueLabel;

    // GenericDataLocation + "/Veltrane/TransparencyLabels".
    static QString defaultRoot();
    // The one library the application uses (default root, standard services), made on first use.
    static TemplateLibrary& local();

    explicit TemplateLibrary(QString root, Services services = Services::standard());
    TemplateLibrary(const TemplateLibrary&) = delete;
    TemplateLibrary& operator=(const TemplateLibrary&) = delete;

    // The root folder; exporters refuse destinations inside it. Any thread.
    const QString& root() const { return root_; }

    // --- Serialised operations ---

    // Creates the root (with parents), then removes abandoned import staging folders: for each
    // ".quillmark-import-" + UUID folder whose lock can be taken without waiting and that is still
    // the folder at that name, "template.pdf" and "record.json" are unlinked and the folder removed
    // if that emptied it. Throws SystemError only for creating or listing the root.
    void prepareStorage();

    // Reads every template folder's record and sorts them: templates missing from the order file
    // first, newest first, then the ordered ones in file order. An entry named by a UUID that is
    // not a real folder (links never are) with a readable record of the same id, seen for the first
    // time in this listing, counts as skipped; other names are ignored. Throws SystemError when the
    // root cannot be listed, TaskCancelled between entries.
    Listing records();

    // Imports page 1 of the PDF at `from` as a new template named after the last path component of
    // `originalPath`, via a locked hidden staging folder that is moved into place when complete:
    // one-page "template.pdf" carrying the modification time of `originalPath`, the detection of its
    // placeholder, and a normalized record. Throws LibraryError::invalidPDF for a source without a
    // readable page 1 (a PDF that needs a password included), PDFDocumentFailure::invalidPageSize
    // with the template's name for a page 1 without a usable size, SystemError, ArtworkError,
    // CodingError, the detection's errors and TaskCancelled; after any failure the staging folder
    // is gone. Never writes into an existing template folder.
    TemplateRecord importTemplate(const QString& from, const QString& originalPath);

    // Stores the name trimmed of white space; LibraryError::emptyName (nothing written) when
    // nothing is left. Returns the stored record after the edit.
    TemplateRecord rename(const TemplateRecord& record, const QString& name);

    // Edits the stored page-number rule (a new one in mode off with `defaults` when there is none)
    // with `apply`. Returns the stored record after the edit.
    TemplateRecord updatePageRule(const TemplateRecord& record, const PDFPageNumbering::Settings& defaults,
                                  const std::function<void(PDFPageNumbering::Style&)>& apply);

    // Deletes the template's folder under its lock. SystemError(ENOENT) when it is gone already.
    void remove(const TemplateRecord& record);

    // The locked read-modify-write behind rename and updatePageRule: `apply` edits the record as
    // stored (so fields written by others meanwhile survive).
    TemplateRecord update(const TemplateRecord& record, const std::function<void(TemplateRecord&)>& apply);

    // --- Any thread, outside the serialisation ---

    // Queues a write of the order file with the ids of `records` in their order (an empty list
    // deletes the file) on the process-wide order queue, and returns at once. `completion` runs on
    // the order queue's thread afterwards with nothing, or the failure's description. Writes happen
    // in call order; the last one wins.
    void saveOrder(const std::vector<TemplateRecord>& records,
                   std::function<void(std::optional<QString>)> completion = {}) const;

    // root / the template's folder name / "template.pdf". The folder name is the one the latest
    // listing found on disk for the record's id (the file system is case-sensitive and an older or
    // copied library may name folders in lower case), else the upper-case id text.
    QString pdfPath(const TemplateRecord& record) const;

    // "模板修改 " + the modification date of the template file (the record's creation time when
    // that cannot be read), in FilePublisher::formattedModificationDate's format.
    QString templateModificationDescription(const TemplateRecord& record) const;

    // Makes a legacy template hold only its first page and marks its record normalized, carrying a
    // stored detection of the old content over to the new digest. Returns without change when it
    // meets anything it does not handle (cancelled before starting, already normalized, not a plain
    // folder or file, unreadable PDF, content changed meanwhile). Throws SystemError, LibraryError::
    // recordUnavailable, CodingError, ArtworkError, PDFDocumentFailure::invalidPageSize (the
    // record's name) and TaskCancelled (inside the lock).
    void compactTemplateIfNeeded(const TemplateRecord& record) const;

    // --- Static, any thread ---

    // Returns when every order write queued before the call has run. Never on the order queue.
    static void flushPendingOrders();
    // The drain at termination; the same as flushPendingOrders().
    static void waitForOrderWrites() { flushPendingOrders(); }

    // The stored record of a library template: only when `pdfPath` is named exactly "template.pdf"
    // inside a folder whose name reads as a UUID, and `recordPath` decodes to a record of that id.
    static std::optional<TemplateRecord> readManagedRecord(const QString& pdfPath, const QString& recordPath);

    // Runs `body` under the exclusive lock of the folder at `folder` (opened without following a
    // link), waiting for the lock. Throws SystemError(errno) when the folder cannot be opened or
    // locked, LibraryError::recordUnavailable when the path no longer names the locked folder once
    // the lock is held (removed or replaced while waiting), TaskCancelled when cancelled during an
    // interrupted wait; the body's own errors pass through. The lock ends with the call.
    template <typename Body>
    static auto withDirectoryLock(const QString& folder, Body&& body) -> std::invoke_result_t<Body&>
    {
        const DirectoryLock lock(folder);
        return body();
    }

    // Reads the record file, checks that it holds `record`'s id (LibraryError::recordUnavailable
    // otherwise), applies `apply` to the stored record and writes it back by atomic replace; nothing
    // is written when any step fails. Returns the stored record. Call inside the folder lock.
    static TemplateRecord update(const TemplateRecord& record, const QString& recordPath,
                                 const std::function<void(TemplateRecord&)>& apply);

    // Writes `record` as `folder`/"record.json" by atomic replace.
    static void save(const TemplateRecord& record, const QString& folder);

    // Stores `result` in the record of a library template, under the folder lock of `recordPath`'s
    // folder. The file must still be what was scanned: with `fileStamp`, its PDFFileRevision must
    // equal it; without, its content digest must equal the result's. Otherwise TaskCancelled and
    // nothing is written. The record update's errors pass through.
    static void persistDetection(const LabelTemplateDetection::Result& result, const TemplateRecord& record,
                                 const QString& pdfPath, const QString& recordPath,
                                 const std::optional<PDFFileRevision>& fileStamp);

private:
    // The held lock of one folder (see withDirectoryLock).
    class DirectoryLock {
    public:
        explicit DirectoryLock(const QString& folder);
        ~DirectoryLock();
        DirectoryLock(const DirectoryLock&) = delete;
        DirectoryLock& operator=(const DirectoryLock&) = delete;

    private:
        int fd_ = -1;
    };

    QString folderName(const TemplateRecord& record) const;
    QString folderPath(const TemplateRecord& record) const;

    QString root_;
    Services services_;
    std::mutex actor_;
    // The on-disk folder name of each id the latest listing returned, when it differs from the id's
    // upper-case text. Guarded by its own mutex: pdfPath runs outside the serialisation.
    mutable std::mutex foldersMutex_;
    std::unordered_map<QString, QString> folderNames_;
};
