#pragma once

#include "pdfservices/PDFFileRevision.h"
#include "pdfservices/PickedFile.h"
#include "pdfservices/UnlockedPDFCopy.h"
#include "platform/Error.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>
#include <stop_token>
#include <variant>

class PdfDocument;

// A picked PDF pinned to its private working copy: the snapshot copy, or for a password-protected
// PDF the unlocked, unencrypted copy made once the user typed the password. Every reader of an
// imported PDF reads `path()`; `displayPath` only names the file to the user. A value: copies share
// the working copy, whose folder is removed when the last holder lets go. May be sent to workers.
class PDFImportSource {
public:
    class Failure : public UserError {
    public:
        enum class Kind { unlockCancelled, prepareCopy };

        static Failure unlockCancelled(const QString& name) { return Failure(Kind::unlockCancelled, name); }
        static Failure prepareCopy(const QString& name) { return Failure(Kind::prepareCopy, name); }

        Kind kind() const { return kind_; }
        const QString& name() const { return name_; }
        QString message() const override;
        bool operator==(const Failure& other) const { return kind_ == other.kind_ && name_ == other.name_; }

    private:
        Failure(Kind kind, QString name) : kind_(kind), name_(std::move(name)) {}
        Kind kind_;
        QString name_;
    };

    // What the password prompt shows for one request.
    struct PasswordRequest {
        enum class Style { informational, warning };

        QString filename; // the display name
        bool retry = false; // the previous password was refused

        static QString messageText() { return QStringLiteral("解锁 PDF"); }
        static QString unlockButtonTitle() { return QStringLiteral("解锁"); }
        static QString cancelButtonTitle() { return QStringLiteral("取消"); }
        static QString placeholder() { return QStringLiteral("PDF 密码"); }
        QString informativeText() const;
        Style style() const { return retry ? Style::warning : Style::informational; }

        bool operator==(const PasswordRequest&) const = default;
    };

    // A document opened from the snapshot at `revision` by PdfDocument::openFile, read no further
    // than its first page; used on one thread at a time.
    struct ProbedDocument {
        std::shared_ptr<PdfDocument> document;
        PDFFileRevision revision;
    };

    // Asks the user for the password of a protected PDF. Main thread. Gives the typed text (which
    // may be empty) when the user chose "解锁", nothing for any other ending; a request made or
    // cancelled through `token` ends with nothing. The caller wipes the returned text after use.
    class PasswordPrompt {
    public:
        virtual ~PasswordPrompt() = default;
        virtual QCoro::Task<std::optional<QString>> requestPassword(PasswordRequest request, std::stop_token token) = 0;
    };

    // Pins `file` to a working copy and unlocks it when it is protected. Main thread; the copy, the
    // lock probe and every unlock attempt run on user-initiated workers. A file that already holds a
    // private copy is used as its own snapshot; otherwise access is started, the file copied into
    // `workingFolder` (default: the per-user private base folder in the temporary directory) and
    // access stopped again, on failure too. A protected file asks `prompt` until the password opens
    // it (no limit on attempts). Throws: the makeCopy errors (FileDrop::Failure::unsupported for
    // something that is not a regular file); PDFDocumentFailure::unreadable(display name) for a
    // file that is not a readable PDF or has no page; Failure::unlockCancelled when the prompt ends
    // without a password; Failure::prepareCopy when the unlocked copy cannot be made, written or
    // verified; TaskCancelled when `token` stops the work (copies made so far are released).
    // `probed`, when given, receives the document the lock probe opened on a snapshot that needs
    // no password, so that a caller reading the file next does not parse it again.
    static QCoro::Task<PDFImportSource> prepare(PickedFile file, PasswordPrompt& prompt, std::stop_token token,
                                                std::optional<QString> workingFolder = std::nullopt,
                                                ProbedDocument* probed = nullptr);

    // The folder working copies go to: "quillmark-<uid>" in the temporary directory when it is
    // usable (see PrivateBaseFolder), nothing otherwise. Any thread.
    static std::optional<QString> defaultWorkingFolder();

    // Where the user picked or dropped the file; never read.
    const QString& displayPath() const { return displayPath_; }
    // The last path component of displayPath, as shown in messages.
    QString displayName() const;
    // The content modification date of the working copy right after the snapshot (it carries the
    // source's), when it could be read.
    const std::optional<QDateTime>& modificationDate() const { return modificationDate_; }
    // The working file every reader opens.
    QString path() const;

    bool isUnlocked() const { return std::holds_alternative<std::shared_ptr<const UnlockedPDFCopy>>(contents_); }
    // The snapshot picked file; nothing for an unlocked source.
    const PickedFile* snapshot() const { return std::get_if<PickedFile>(&contents_); }
    // The unlocked copy; null for a snapshot source.
    std::shared_ptr<const UnlockedPDFCopy> unlockedCopy() const;

private:
    using Contents = std::variant<PickedFile, std::shared_ptr<const UnlockedPDFCopy>>;
    PDFImportSource(QString displayPath, std::optional<QDateTime> date, Contents contents)
        : displayPath_(std::move(displayPath)), modificationDate_(std::move(date)), contents_(std::move(contents))
    {
    }

    QString displayPath_;
    std::optional<QDateTime> modificationDate_;
    Contents contents_;
};
