/*
 * Takes a picked PDF to a private file that can be read without a password. prepare drives the
 * steps: one worker copies the file, a second tries to open the copy, and the loop of prompt and
 * unlock runs only when that attempt asks for a password. The blocking steps are free functions
 * that work on paths and names, and they turn PDF library errors into failures the user can read.
 * The result holds either the snapshot or the unlocked copy in one variant, and path() picks
 * whichever is there.
 */
#include "pdfservices/PDFImportSource.h"

#include "pdfservices/PDFDocumentSupport.h"
#include "platform/async/BackgroundWorker.h"
#include "platform/async/Disposal.h"
#include "platform/fs/FileStat.h"
#include "platform/fs/PrivateBaseFolder.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfUnlock.h"

#include <cerrno>

namespace {

// Zeroes the typed password when the attempt ends, however it ends.
struct SecretBuffer {
    // Held through a pointer so that the worker's closure and this guard refer to one array. With
    // a QByteArray by value, fill would detach from the shared data and zero a new copy, leaving
    // the worker's bytes as they were.
    std::shared_ptr<QByteArray> bytes;
    ~SecretBuffer()
    {
        if (bytes)
            bytes->fill('\0');
    }
};

PickedFile makeSnapshot(const PickedFile& file, const std::optional<QString>& workingFolder)
{
    // Returned before access is started, so no stopAccess is owed on this way out.
    if (file.copy())
        return file;
    // A refusal does not end the attempt: the copy is still tried, and the flag only decides
    // whether stopAccess has to balance the start.
    const bool granted = file.startAccess();
    std::shared_ptr<const TemporaryPDFFile> copy;
    try {
        // Looked up inside the try block so that the EACCES below also passes through the handler
        // that stops access.
        const std::optional<QString> folder = workingFolder ? workingFolder : PDFImportSource::defaultWorkingFolder();
        // An unusable private folder is never used or repaired.
        if (!folder)
            throw SystemError(EACCES);
        copy = PickedFile::makeCopy(file.path(), PDFDocumentSupport::lastPathComponent(file.path()), *folder);
    } catch (...) {
        if (granted)
            file.stopAccess();
        throw;
    }
    if (granted)
        file.stopAccess();
    return PickedFile(std::move(copy));
}

// The snapshot opened, or nothing when it needs a password before it can be read.
std::optional<PDFImportSource::ProbedDocument> openUnlocked(const QString& path, const QString& name)
{
    PDFImportSource::ProbedDocument probed;
    try {
        // Taken before the file is opened. If the file changes in between, the recorded revision
        // is the older one, so a later comparison with the current revision fails and the document
        // is not reused for the new content.
        probed.revision = PDFFileRevision(path);
        probed.document = PdfDocument::openFile(path);
    } catch (const PdfPasswordError&) {
        // A password error is an answer here, not a failure: prepare reads the empty result as the
        // signal to prompt.
        return std::nullopt;
    } catch (const PdfError&) {
        throw PDFDocumentSupport::Failure::unreadable(name);
    }
    PdfDocument* document = probed.document.get();
    // Freed on the disposal thread when nobody takes it: a long document takes a while.
    const Disposal::HandOverOnExit handover{probed.document};
    bool pages = false;
    try {
        pages = document->hasPages();
    } catch (const PdfError&) {
        throw PDFDocumentSupport::Failure::unreadable(name);
    }
    if (!pages)
        throw PDFDocumentSupport::Failure::unreadable(name);
    return std::move(probed);
}

// The unlocked copy of the snapshot at `path`, or null when `password` is refused.
std::shared_ptr<const UnlockedPDFCopy> unlock(const QString& path, const QString& name, const QByteArray& password,
                                              const std::optional<QString>& workingFolder)
{
    // Only a null result means a wrong password, which makes prepare ask again. Each exception
    // from here ends the import, so a damaged file does not lead to endless prompts.
    std::unique_ptr<PdfUnlock> document;
    int pages = 0;
    try {
        document = PdfUnlock::open(path, password);
        if (!document)
            return nullptr;
        pages = document->pageCount();
    } catch (const PdfError&) {
        throw PDFDocumentSupport::Failure::unreadable(name);
    }
    if (pages < 1)
        throw PDFDocumentSupport::Failure::unreadable(name);
    // Cancellation is looked at between the slow steps. Once the copy exists, a throw releases it
    // through the local pointer.
    Cancellation::check();

    const std::optional<QString> folder = workingFolder ? workingFolder : PDFImportSource::defaultWorkingFolder();
    if (!folder)
        throw PDFImportSource::Failure::prepareCopy(name);
    std::shared_ptr<const UnlockedPDFCopy> copy;
    try {
        copy = std::make_shared<const UnlockedPDFCopy>(*folder);
    } catch (const std::exception&) {
        // The underlying error is dropped: the user sees one message for every way this fails.
        throw PDFImportSource::Failure::prepareCopy(name);
    }
    Cancellation::check();
    try {
        document->writeUnencrypted(copy->path());
    } catch (const PdfError&) {
        throw PDFImportSource::Failure::prepareCopy(name);
    }
    // The file as written is examined again, with the page count of the open document, before it
    // is handed out. A failed test drops the copy.
    if (!PdfUnlock::isUnencrypted(copy->path(), pages))
        throw PDFImportSource::Failure::prepareCopy(name);
    return copy;
}

} // namespace

QString PDFImportSource::Failure::message() const
{
    switch (kind_) {
    case Kind::unlockCancelled:
        return QStringLiteral("已取消解锁“%1”。").arg(name_);
    case Kind::prepareCopy:
        return QStringLiteral("无法准备“%1”的解锁副本。").arg(name_);
    }
    // Reached only by a value outside the enum, since both kinds return above.
    return {};
}

QString PDFImportSource::PasswordRequest::informativeText() const
{
    return retry ? QStringLiteral("“%1”的密码有误，请重新输入。").arg(filename)
                 : QStringLiteral("请输入“%1”的密码。").arg(filename);
}

std::optional<QString> PDFImportSource::defaultWorkingFolder()
{
    return PrivateBaseFolder::path();
}

QString PDFImportSource::displayName() const
{
    return PDFDocumentSupport::lastPathComponent(displayPath_);
}

QString PDFImportSource::path() const
{
    if (const PickedFile* file = snapshot())
        return file->path();
    // The variant has two alternatives, so without a snapshot it holds the unlocked copy.
    return std::get<std::shared_ptr<const UnlockedPDFCopy>>(contents_)->path();
}

std::shared_ptr<const UnlockedPDFCopy> PDFImportSource::unlockedCopy() const
{
    if (const auto* copy = std::get_if<std::shared_ptr<const UnlockedPDFCopy>>(&contents_))
        return *copy;
    return nullptr;
}

QCoro::Task<PDFImportSource> PDFImportSource::prepare(PickedFile file, PasswordPrompt& prompt, std::stop_token token,
                                                      std::optional<QString> workingFolder, ProbedDocument* probed)
{
    auto copyStep = [file, workingFolder] { return makeSnapshot(file, workingFolder); };
    auto copyStepRun = BackgroundWorker::run(TaskPriority::userInitiated, token, std::move(copyStep));
    PickedFile snapshot = co_await std::move(copyStepRun);
    // Taken from the picked path, not the snapshot's, so prompts and errors show the name the user
    // knows.
    const QString name = PDFDocumentSupport::lastPathComponent(file.path());
    // Stays empty when the stat fails; a missing date does not stop the import.
    std::optional<QDateTime> date;
    if (const std::optional<FileStat> stat = fileStat(snapshot.path()))
        date = stat->modificationDate();

    // The probe's document goes back only to a caller that wants it; otherwise it is freed on the
    // disposal thread, never here on the main thread.
    auto probe = [path = snapshot.path(), name, keep = probed != nullptr]() -> std::optional<ProbedDocument> {
        std::optional<ProbedDocument> opened = openUnlocked(path, name);
        if (opened && !keep)
            Disposal::later(std::exchange(opened->document, nullptr));
        return opened;
    };
    auto probeRun = BackgroundWorker::run(TaskPriority::userInitiated, token, std::move(probe));
    std::optional<ProbedDocument> unlocked = co_await std::move(probeRun);
    // Has to come before the check below: its exception would unwind this frame and free the
    // document on the main thread.
    if (unlocked && token.stop_requested())
        Disposal::later(std::move(unlocked->document));
    Cancellation::check(token);
    if (unlocked) {
        // Written only after the cancellation check, so the caller's object is untouched when the
        // call throws or the file needs a password.
        if (probed)
            *probed = std::move(*unlocked);
        co_return PDFImportSource(file.path(), date, std::move(snapshot));
    }

    // Only a refused password comes round again. The first request has retry false; after one
    // refusal the next has retry true, which changes the text and gives the warning style.
    for (bool retry = false;; retry = true) {
        const PasswordRequest request{name, retry};
        auto asking = prompt.requestPassword(request, token);
        std::optional<QString> typed = co_await std::move(asking);
        // Declared inside the loop so that each attempt's bytes are zeroed before the next prompt,
        // and also when a step below throws.
        SecretBuffer secret;
        if (typed) {
            secret.bytes = std::make_shared<QByteArray>(typed->toUtf8());
            typed->fill(QChar(0));
        }
        // Comes before the test for a missing password: a prompt ended by the token also gives
        // nothing, and that must count as cancellation, not as the user declining.
        Cancellation::check(token);
        // An empty password still has a buffer, so it is tried like any other.
        if (!secret.bytes)
            throw Failure::unlockCancelled(name);
        auto attempt = [path = snapshot.path(), name, password = secret.bytes, workingFolder] {
            return unlock(path, name, *password, workingFolder);
        };
        auto attemptRun = BackgroundWorker::run(TaskPriority::userInitiated, token, std::move(attempt));
        std::shared_ptr<const UnlockedPDFCopy> copy = co_await std::move(attemptRun);
        Cancellation::check(token);
        // The snapshot goes with this frame; its folder follows its last holder.
        if (copy)
            co_return PDFImportSource(file.path(), date, std::move(copy));
    }
}
