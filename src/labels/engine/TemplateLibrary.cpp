/*
 * Keeps label templates on disk, each in a folder named by its UUID that holds a PDF and a
 * JSON-like record beside it, with one order file in the root. Import builds a folder under a
 * staging name and renames it into place once complete; later changes re-read the stored record,
 * edit it and write it back under a lock on the folder. A mutex serialises most operations of one
 * instance, while the folder lock also holds between instances and processes. Where both are
 * needed, the mutex is taken first. Order files go through a single queue, so a listing sees the
 * orders submitted before it.
 */
#include "labels/engine/TemplateLibrary.h"

#include "labels/engine/LabelTemplateDetection.h"
#include "labels/engine/LabelTemplateDiskCache.h"
#include "pdfservices/AppIdentity.h"
#include "pdfservices/FilePublisher.h"
#include "pdfservices/PDFDocumentSupport.h"
#include "platform/async/Cancellation.h"
#include "platform/async/SerialQueue.h"
#include "platform/fs/FileOperations.h"
#include "platform/fs/FileStat.h"
#include "platform/fs/StoredFile.h"
#include "platform/fs/UniqueFd.h"
#include "platform/fs/UuidText.h"
#include "platform/pdf/PdfDocument.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace {
constexpr auto orderQueueLabelText = AppIdentity::derivedLabel(".template-order");
}
const char* const TemplateLibrary::orderQueueLabel = orderQueueLabelText.data();

namespace {

using Detection = LabelArtwork::Detection;

// Guarantees a nonzero code, so a SystemError built from it cannot carry 0, which would read as
// success.
int errnoOrEIO() { return errno != 0 ? errno : EIO; }

QByteArray encodePath(const QString& path) { return QFile::encodeName(path); }

// One serial queue for the whole process: every order-file write, and the order-file read of each
// listing, run on its thread in submission order; waitForOrderWrites() drains it at quit.
SerialQueue& orderQueue()
{
    // Thread names are limited to 15 bytes: keep the distinctive end of the label.
    static SerialQueue* queue = [] {
        // The queue is allocated once and not deleted, so no static destructor tears it down at
        // exit while jobs may still be using it. The suffix ".template-order" is exactly 15
        // characters, so the cut below keeps that part of the label; a label shorter than 15 would
        // make the subtraction wrap and substr throw.
        const std::string label = TemplateLibrary::orderQueueLabel;
        return new SerialQueue(label.substr(label.size() - 15));
    }();
    return *queue;
}

// Upper bounds of our own small files; anything larger is not ours (or damaged) and is never read
// into memory. A record holds a name and two small rules; the order file one UUID per template.
constexpr qsizetype recordFileLimit = 1 << 20;
// In compact JSON a 36-character id costs 39 bytes with its quotes and comma, so 4194304 bytes
// leave room for roughly 107000 templates.
constexpr qsizetype orderFileLimit = 4 << 20;

// Reads a small regular file whole with read(), at most `limit` bytes. Throws SystemError; a
// non-regular file (a FIFO would block, a folder has no bytes) fails with EINVAL or EISDIR, a file
// larger than `limit` (checked before reading, and again while reading) with EFBIG.
QByteArray readFileBytes(const QString& path, qsizetype limit)
{
    // Opening a FIFO for reading normally waits for a writer. O_NONBLOCK makes open return at
    // once, so the type check after fstat gets the chance to refuse it.
    UniqueFd fd(::open(encodePath(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        throw SystemError(errnoOrEIO());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throw SystemError(errnoOrEIO());
    if (!S_ISREG(st.st_mode))
        throw SystemError(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    if (st.st_size > limit)
        throw SystemError(EFBIG);
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            // A signal that arrives before any byte was read is not a failure; the same read is
            // simply tried again.
            if (errno == EINTR)
                continue;
            throw SystemError(errnoOrEIO());
        }
        if (got == 0)
            break;
        // The file grew since fstat.
        if (bytes.size() + got > limit)
            throw SystemError(EFBIG);
        bytes.append(buffer, got);
    }
    return bytes;
}

// An oversized record file reads as an unreadable record.
TemplateRecord readRecordFile(const QString& path)
{
    QByteArray bytes;
    try {
        bytes = readFileBytes(path, recordFileLimit);
    } catch (const SystemError& error) {
        // Only the size failure is translated here. Other codes, such as ENOENT or EACCES, pass
        // through unchanged, so callers can still tell a missing file from a damaged one.
        if (error.code() == EFBIG)
            throw TemplateRecord::CodingError(TemplateRecord::CodingError::Kind::unreadable);
        throw;
    }
    return TemplateRecord::decoded(bytes);
}

// mkdir -p with the failing call's errno.
void createDirectories(const QString& path)
{
    // The absolute, cleaned form has no trailing slash or ".." part, so cutting at the last slash
    // below really gives the parent folder.
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    struct stat st {};
    if (::stat(encodePath(clean).constData(), &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            throw SystemError(ENOTDIR);
        return;
    }
    // Parents are created first. For "/a/b" the slash is at 2, so "/a" is handled by a nested
    // call; there the slash is at 0, which ends the recursion because the root directory needs no
    // creating.
    const qsizetype slash = clean.lastIndexOf(u'/');
    if (slash > 0)
        createDirectories(clean.left(slash));
    // EEXIST counts as success because another process may create the same folder between the stat
    // above and this call.
    if (::mkdir(encodePath(clean).constData(), 0755) != 0 && errno != EEXIST)
        throw SystemError(errnoOrEIO());
}

// The names in `folder`, hidden ones included, in the order the system lists them.
std::vector<QString> listNames(const QString& folder)
{
    DIR* dir = ::opendir(encodePath(folder).constData());
    if (!dir)
        throw SystemError(errnoOrEIO());
    std::vector<QString> names;
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared before each call because the work in the loop body may leave a stale value behind.
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(QFile::decodeName(entry->d_name));
        errno = 0;
    }
    // Saved before closedir, which may change errno itself.
    const int error = errno;
    ::closedir(dir);
    if (error != 0)
        throw SystemError(error);
    return names;
}

// Device and inode together identify a file whatever its path, which is how a handle is compared
// with what a name refers to now.
bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Copies st_mtim of `from` onto `to`; returns 0 or the errno.
int copyModificationTime(const QString& from, const QString& to)
{
    struct stat st {};
    if (::stat(encodePath(from).constData(), &st) != 0)
        return errnoOrEIO();
    // UTIME_OMIT leaves the access time of the target alone; the modification time is carried over
    // with its nanoseconds.
    const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    if (::utimensat(AT_FDCWD, encodePath(to).constData(), times, 0) != 0)
        return errnoOrEIO();
    return 0;
}

// The ids of an order file; any failure reads as no order.
std::vector<QUuid> readOrderFile(const QString& path)
{
    QByteArray bytes;
    try {
        bytes = readFileBytes(path, orderFileLimit);
    } catch (const SystemError&) {
        return {};
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return {};
    std::vector<QUuid> ids;
    for (const QJsonValue& value : document.array()) {
        const std::optional<QUuid> id = value.isString() ? UuidText::parse(value.toString()) : std::nullopt;
        // One entry that is not a UUID discards the whole order instead of applying part of it.
        // records() then finds no positions and sorts purely by creation time.
        if (!id)
            return {};
        ids.push_back(*id);
    }
    return ids;
}

struct UuidHash {
    size_t operator()(const QUuid& id) const noexcept { return qHash(id); }
};

// The page count of the PDF at `path`, or nothing when it cannot be opened (or needs a password).
std::optional<int> pageCountOf(const QString& path)
{
    // A file that cannot be opened and a PDF that cannot be parsed give the same empty result, so
    // callers handle one case. Other exceptions, cancellation included if it is not a UserError,
    // are not caught here.
    try {
        return PDFDocumentSupport::open(path)->pageCount();
    } catch (const UserError&) {
        return std::nullopt;
    } catch (const PdfError&) {
        return std::nullopt;
    }
}

} // namespace

// --- Small types ---

QString TemplateLibrary::LibraryError::message() const
{
    switch (kind_) {
    case Kind::invalidPDF:
        return QStringLiteral("无法读取 PDF 的第 1 页，请选择可打开的 PDF 文件。");
    case Kind::emptyName:
        return QStringLiteral("请输入数据名称。");
    case Kind::recordUnavailable:
        return QStringLiteral("无法更新这条模板记录，请重新打开码标生成后重试。");
    }
    return {};
}

std::optional<QString> TemplateLibrary::Listing::warning() const
{
    if (skipped < 1)
        return std::nullopt;
    return QStringLiteral("已跳过 ") + QString::number(skipped) + QStringLiteral(" 条无法读取的模板记录，原文件已保留。");
}

TemplateLibrary::Services TemplateLibrary::Services::standard()
{
    // Import and compaction reach digests and detection through these two functions, so passing
    // another pair to the constructor replaces both there. persistDetection() does not use them
    // and asks the disk cache directly.
    Services services;
    services.revision = [](const QString& path) { return LabelTemplateDiskCache::revision(path); };
    services.detect = [](const QString& path, const LabelArtwork::FileRevision& revision) {
        // The staged file lies outside every template folder, so the detection stores nothing in a
        // record; it is still remembered for its content.
        return LabelTemplateDetection::resolve(path, revision, std::nullopt, std::nullopt);
    };
    return services;
}

QString TemplateLibrary::defaultRoot()
{
    return PDFDocumentSupport::templateLibraryRoot();
}

TemplateLibrary& TemplateLibrary::local()
{
    // Built on the first call; the language makes that initialisation happen once even when
    // several threads arrive together.
    static TemplateLibrary library(defaultRoot());
    return library;
}

// Cleaning the root drops a trailing slash, so the paths built later as root, slash, name stay
// uniform.
TemplateLibrary::TemplateLibrary(QString root, Services services)
    : root_(QDir::cleanPath(std::move(root))), services_(std::move(services))
{
}

QString TemplateLibrary::folderName(const TemplateRecord& record) const
{
    const QString idText = record.idText();
    // The map holds only folders whose spelling differs from the record's id text, as found by the
    // last records() call; other ids are their own folder name. It has its own mutex because
    // update(), remove() and importTemplate() get here with actor_ already held.
    std::lock_guard lock(foldersMutex_);
    const auto found = folderNames_.find(idText);
    return found == folderNames_.end() ? idText : found->second;
}

QString TemplateLibrary::folderPath(const TemplateRecord& record) const { return root_ + u'/' + folderName(record); }

QString TemplateLibrary::pdfPath(const TemplateRecord& record) const
{
    return folderPath(record) + u'/' + QLatin1String(templateFileName);
}

// --- Folder lock ---

TemplateLibrary::DirectoryLock::DirectoryLock(const QString& folder)
{
    const QByteArray path = encodePath(folder);
    // O_NOFOLLOW refuses a symbolic link in place of the folder, so the lock cannot land on a
    // directory elsewhere.
    UniqueFd fd(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        throw SystemError(errnoOrEIO());
    // Waits without a time limit. Cancellation is looked at only when a signal interrupts the
    // wait, so a cancelled task may stay here until the lock is free.
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            throw SystemError(errnoOrEIO());
        if (Cancellation::isCancelled())
            throw TaskCancelled();
    }
    // The folder may have been removed, replaced or moved while we waited.
    struct stat opened {}, named {};
    // flock belongs to the opened directory and not to its name. If the name now leads to another
    // directory, holding this lock would protect nothing at that path, so the operation stops.
    if (::fstat(fd.get(), &opened) != 0 || ::lstat(path.constData(), &named) != 0 || !sameFile(opened, named))
        throw LibraryError::recordUnavailable();
    // Ownership moves to the member as the last step. When an earlier check throws, the destructor
    // of this object does not run, and the local handle closes the descriptor and drops the lock.
    fd_ = fd.release();
}

TemplateLibrary::DirectoryLock::~DirectoryLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// --- Records ---

TemplateRecord TemplateLibrary::update(const TemplateRecord& record, const QString& recordPath,
                                       const std::function<void(TemplateRecord&)>& apply)
{
    // The caller must hold the folder lock from this read to the write below, otherwise two
    // updates could each read the old record and one change would be lost. Starting from the
    // stored record, not the caller's copy, keeps fields that others changed since that copy was
    // loaded.
    TemplateRecord stored = readRecordFile(recordPath);
    if (stored.id != record.id)
        throw LibraryError::recordUnavailable();
    // An exception from apply leaves the record file as it was, because the write comes after it;
    // persistDetection() relies on this to abandon a result.
    apply(stored);
    StoredFile::write(recordPath, stored.encoded());
    return stored;
}

void TemplateLibrary::save(const TemplateRecord& record, const QString& folder)
{
    // Writes the whole record without reading the stored one, so it suits a folder nobody else
    // edits yet; importTemplate() uses it on its staging folder.
    StoredFile::write(folder + u'/' + QLatin1String(recordFileName), record.encoded());
}

std::optional<TemplateRecord> TemplateLibrary::readManagedRecord(const QString& pdfPath, const QString& recordPath)
{
    // A PDF counts as managed only when three things agree: its own file name, a parent folder
    // named by a UUID, and a readable record carrying that same UUID. Failing one of them gives an
    // empty result, not an error.
    const QFileInfo pdf(pdfPath);
    if (pdf.fileName() != QLatin1String(templateFileName))
        return std::nullopt;
    const std::optional<QUuid> folderID = UuidText::parse(QFileInfo(pdf.path()).fileName());
    if (!folderID)
        return std::nullopt;
    try {
        TemplateRecord record = readRecordFile(recordPath);
        if (record.id != *folderID)
            return std::nullopt;
        return record;
    } catch (const UserError&) {
        return std::nullopt;
    }
}

void TemplateLibrary::persistDetection(const LabelTemplateDetection::Result& result, const TemplateRecord& record,
                                       const QString& pdfPath, const QString& recordPath,
                                       const std::optional<PDFFileRevision>& fileStamp)
{
    // Takes the folder lock but not actor_, so a detection result can be stored while the instance
    // is busy with another template.
    withDirectoryLock(QFileInfo(recordPath).path(), [&] {
        update(record, recordPath, [&](TemplateRecord& stored) {
            bool unchanged = false;
            // With a stamp, the check compares file attributes captured before the scan; without
            // one, the file is digested again and the digest compared. A PDF that can no longer be
            // examined counts as changed.
            if (fileStamp) {
                try {
                    unchanged = PDFFileRevision(pdfPath) == *fileStamp;
                } catch (const UserError&) {
                    unchanged = false;
                }
            } else {
                const std::optional<LabelArtwork::FileRevision> now = LabelTemplateDiskCache::revision(pdfPath);
                unchanged = now && now->digest == result.revision.digest;
            }
            // The file changed since it was scanned: the result belongs to other content.
            if (!unchanged)
                throw TaskCancelled();
            stored.barcodeDetection = result;
        });
    });
}

TemplateRecord TemplateLibrary::update(const TemplateRecord& record, const std::function<void(TemplateRecord&)>& apply)
{
    // The mutex orders callers of this instance, and the folder lock then keeps out other
    // instances, other processes and persistDetection().
    std::lock_guard actor(actor_);
    const QString folder = folderPath(record);
    return withDirectoryLock(folder, [&] { return update(record, folder + u'/' + QLatin1String(recordFileName), apply); });
}

TemplateRecord TemplateLibrary::rename(const TemplateRecord& record, const QString& name)
{
    // A name made only of white space becomes empty and is refused before the record is touched;
    // otherwise the trimmed text is stored.
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        throw LibraryError::emptyName();
    return update(record, [&](TemplateRecord& stored) { stored.name = trimmed; });
}

TemplateRecord TemplateLibrary::updatePageRule(const TemplateRecord& record, const PDFPageNumbering::Settings& defaults,
                                               const std::function<void(PDFPageNumbering::Style&)>& apply)
{
    return update(record, [&](TemplateRecord& stored) {
        // A record without a rule of its own starts from mode off with the given defaults. If
        // apply changes only the mode, those default settings are therefore stored along with it
        // and no longer follow later changes of the defaults.
        PDFPageNumbering::Style style = stored.numberStyle.value_or(PDFPageNumbering::Style{PDFPageNumbering::Mode::off, defaults});
        apply(style);
        stored.numberStyle = style;
    });
}

void TemplateLibrary::remove(const TemplateRecord& record)
{
    std::lock_guard actor(actor_);
    const QString folder = folderPath(record);
    withDirectoryLock(folder, [&] {
        // The tree is removed by name relative to an open handle on the root, while the template
        // folder stays locked. errno is cleared before the removal so that a failure without a
        // code is reported as EIO and not as some older error.
        UniqueFd rootFd(::open(encodePath(root_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!rootFd)
            throw SystemError(errnoOrEIO());
        errno = 0;
        if (!FileOperations::removeTreeAt(rootFd.get(), encodePath(QFileInfo(folder).fileName()).constData()))
            throw SystemError(errnoOrEIO());
    });
    // The spelling is forgotten only after the deletion succeeded. If it threw, a second attempt
    // still finds a folder whose name differs from the id text.
    std::lock_guard lock(foldersMutex_);
    folderNames_.erase(record.idText());
}

// --- Storage and listing ---

void TemplateLibrary::prepareStorage()
{
    std::lock_guard actor(actor_);
    createDirectories(root_);
    const QString prefix = QLatin1String(stagingPrefix);
    for (const QString& name : listNames(root_)) {
        // Only names made of the staging prefix followed by a UUID are candidates, so finished
        // templates and unrelated entries in the root are left alone.
        if (!name.startsWith(prefix) || !UuidText::parse(QStringView(name).mid(prefix.size())))
            continue;
        const QByteArray path = encodePath(root_ + u'/' + name);
        UniqueFd fd(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd)
            continue;
        // A held lock means the import that owns the folder is still running.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        // Between open and flock another process may have finished its import and renamed this
        // folder to its final name, which also frees the lock. The handle would then point into a
        // live template, and the unlinkat calls would delete its PDF and record; the name check
        // catches that.
        struct stat opened {}, named {};
        if (::fstat(fd.get(), &opened) != 0 || ::lstat(path.constData(), &named) != 0 || !sameFile(opened, named))
            continue;
        ::unlinkat(fd.get(), templateFileName, 0);
        ::unlinkat(fd.get(), recordFileName, 0);
        // Anything else in it (not ours to judge) keeps the folder.
        ::rmdir(path.constData());
    }
}

TemplateLibrary::Listing TemplateLibrary::records()
{
    std::lock_guard actor(actor_);
    Listing listing;
    // Two folder names may be different spellings of one UUID. The first one listed with a
    // matching record wins, and the other counts as skipped.
    std::unordered_set<QUuid, UuidHash> seen;
    std::unordered_map<QString, QString> folderNames;
    for (const QString& name : listNames(root_)) {
        Cancellation::check();
        if (name.startsWith(u'.'))
            continue;
        const std::optional<QUuid> folderID = UuidText::parse(name);
        if (!folderID)
            continue;
        const QString folder = root_ + u'/' + name;
        struct stat st {};
        bool usable = false;
        if (::lstat(encodePath(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
            try {
                TemplateRecord record = readRecordFile(folder + u'/' + QLatin1String(recordFileName));
                if (record.id == *folderID && seen.insert(record.id).second) {
                    if (name != record.idText())
                        folderNames.emplace(record.idText(), name);
                    listing.records.push_back(std::move(record));
                    usable = true;
                }
            } catch (const UserError&) {
            }
        }
        // Hidden names and names that are not UUIDs were passed over above without counting. What
        // counts is a UUID name with no usable record: not a real folder, unreadable, carrying a
        // foreign id, or a duplicate.
        if (!usable)
            ++listing.skipped;
    }
    {
        // The map is replaced in one step after the scan, so a cancelled or failed listing leaves
        // the previous spellings in force.
        std::lock_guard lock(foldersMutex_);
        folderNames_ = std::move(folderNames);
    }

    std::vector<QUuid> order;
    const QString orderPath = root_ + u'/' + QLatin1String(orderFileName);
    // The read runs behind the writes already queued, so an order saved just before this listing
    // is the one it applies.
    orderQueue().call<void>([&] { order = readOrderFile(orderPath); });
    std::unordered_map<QUuid, int, UuidHash> position;
    // emplace keeps the first position when an id appears twice in the file.
    for (std::size_t i = 0; i < order.size(); ++i)
        position.emplace(order[i], int(i));
    const auto positionOf = [&](const TemplateRecord& record) {
        const auto found = position.find(record.id);
        return found == position.end() ? -1 : found->second;
    };
    // Records missing from the order get -1 and so come before the placed ones, newest first. With
    // the order file [B, A] and two unplaced templates C (created 200) and D (created 300), the
    // result is D, C, B, A. Ids are unique here, so the comparison by time is reached only between
    // two unplaced records.
    std::stable_sort(listing.records.begin(), listing.records.end(), [&](const TemplateRecord& a, const TemplateRecord& b) {
        const int pa = positionOf(a);
        const int pb = positionOf(b);
        if (pa != pb)
            return pa < pb;
        return a.created > b.created;
    });
    return listing;
}

// --- Order file ---

void TemplateLibrary::saveOrder(const std::vector<TemplateRecord>& records,
                                std::function<void(std::optional<QString>)> completion) const
{
    // The path and the ids are computed on the caller's thread and captured by value, so the
    // queued job does not touch this object or the caller's list.
    const QString path = root_ + u'/' + QLatin1String(orderFileName);
    QJsonArray ids;
    for (const TemplateRecord& record : records)
        ids.append(record.idText());
    orderQueue().post([path, ids = std::move(ids), completion = std::move(completion)] {
        std::optional<QString> failure;
        try {
            // An empty list is stored as the absence of the file, and a file that is already gone
            // is a success.
            if (ids.isEmpty()) {
                if (::unlink(encodePath(path).constData()) != 0 && errno != ENOENT)
                    throw SystemError(errnoOrEIO());
            } else {
                StoredFile::write(path, QJsonDocument(ids).toJson(QJsonDocument::Compact));
            }
        } catch (const UserError& error) {
            failure = error.message();
        }
        // Runs on the queue's thread, with the failure text or an empty value on success. It must
        // not wait for this queue or for actor_: records() holds actor_ while it waits for the
        // queue, so either would block for good.
        if (completion)
            completion(failure);
    });
}

void TemplateLibrary::flushPendingOrders()
{
    // The queue runs jobs in submission order and call() waits for its job, so when this empty one
    // returns, the orders posted before it have been written or have reported their failure.
    orderQueue().call<void>([] {});
}

QString TemplateLibrary::templateModificationDescription(const TemplateRecord& record) const
{
    // importTemplate() and compaction carry the modification time over to the stored PDF, so this
    // normally shows when the user's own file last changed. Without a readable file, the record's
    // creation date stands in.
    const std::optional<FileStat> stat = fileStat(pdfPath(record));
    const QDateTime date = stat ? stat->modificationDate() : record.createdDate();
    return QStringLiteral("模板修改 ") + FilePublisher::formattedModificationDate(date);
}

// --- Import ---

TemplateRecord TemplateLibrary::importTemplate(const QString& from, const QString& originalPath)
{
    std::lock_guard actor(actor_);
    Cancellation::check();
    // Checked before anything is created, so a refused PDF leaves no folder behind.
    const std::optional<int> pages = pageCountOf(from);
    if (!pages || *pages < 1)
        throw LibraryError::invalidPDF();

    TemplateRecord record;
    record.id = QUuid::createUuid();
    record.name = PDFDocumentSupport::lastPathComponent(originalPath);
    record.created = TemplateRecord::referenceSeconds(QDateTime::currentDateTimeUtc());

    createDirectories(root_);
    // The same fresh id names the staging folder and later the final one. The prefix is what lets
    // prepareStorage() recognise the folder if the process dies midway.
    const QString staging = root_ + u'/' + QLatin1String(stagingPrefix) + record.idText();
    if (::mkdir(encodePath(staging).constData(), 0755) != 0)
        throw SystemError(errnoOrEIO());

    // From here on every exit leaves no trace: on success the folder has already moved away.
    UniqueFd fd;
    // fd and staging are declared earlier and so outlive this guard, which holds references to
    // them. After a successful rename the staging name no longer exists and the removal finds
    // nothing to delete.
    struct Cleanup {
        UniqueFd& fd;
        const QString& staging;
        ~Cleanup()
        {
            fd.reset();
            FileOperations::removeTree(staging);
        }
    } cleanup{fd, staging};

    fd.reset(::open(encodePath(staging).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        throw SystemError(errnoOrEIO());
    // Never wait: a lock held on a folder made a moment ago under a fresh name can only be a
    // clean-up inspecting it.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        throw SystemError(errnoOrEIO());

    const QString stagedPdf = staging + u'/' + QLatin1String(templateFileName);
    LabelArtwork::writeFirstPage(from, stagedPdf, record.name);
    copyModificationTime(originalPath, stagedPdf); // shows when the user's own file last changed

    // Neither a missing digest nor an unavailable search stops the import; the record is then
    // saved without a detection.
    if (const std::optional<LabelArtwork::FileRevision> revision = services_.revision(stagedPdf)) {
        const Detection detection = services_.detect(stagedPdf, *revision);
        // An unavailable search is not stored, so the template is searched again when first loaded.
        if (detection.kind() != Detection::Kind::unavailable)
            record.barcodeDetection = LabelTemplateDetection::Result{*revision, LabelTemplateDetection::algorithmVersion, detection};
    }
    // The staged PDF holds only page 1, so compactTemplateIfNeeded() has nothing left to do for
    // it.
    record.normalized = true;
    save(record, staging);

    // Last point at which cancellation can undo the import. The record and PDF are already in the
    // folder, so the rename makes a complete template appear at once.
    Cancellation::check();
    const QString finalPath = folderPath(record);
    int error = FileOperations::renameNoReplace(staging, finalPath);
    // These codes mean that the system or file system does not support renaming without
    // replacement. Plain rename is an acceptable substitute for a folder because it fails when the
    // target is a folder with contents.
    if (error == EINVAL || error == ENOSYS)
        error = ::rename(encodePath(staging).constData(), encodePath(finalPath).constData()) == 0 ? 0 : errnoOrEIO();
    if (error != 0)
        throw SystemError(error);
    // The lock moved with the folder; it ends when the handle closes in the clean-up.
    return record;
}

// --- Compaction ---

void TemplateLibrary::compactTemplateIfNeeded(const TemplateRecord& record) const
{
    // The flag is optional, and comparing with true treats an absent value like false. The
    // caller's copy allows this cheap exit, but it may be outdated, so the stored record is
    // consulted next.
    if (Cancellation::isCancelled() || record.normalized == true)
        return;
    const QString folder = folderPath(record);
    const QString pdf = pdfPath(record);
    const QString recordPath = folder + u'/' + QLatin1String(recordFileName);
    struct stat folderStat {};
    if (::lstat(encodePath(folder).constData(), &folderStat) != 0)
        throw SystemError(errnoOrEIO());
    if (!S_ISDIR(folderStat.st_mode))
        return;
    // Called once before the digest is computed, to avoid that cost, and again under the lock,
    // because another run may have finished the work in between.
    const auto isNormalized = [&] {
        const std::optional<TemplateRecord> stored = readManagedRecord(pdf, recordPath);
        return stored && stored->normalized == true;
    };
    if (isNormalized())
        return;
    const std::optional<LabelArtwork::FileRevision> expected = services_.revision(pdf);
    if (!expected)
        return;

    withDirectoryLock(folder, [&] {
        Cancellation::check();
        // The digest from before the wait is compared with the present one; a difference means
        // that the PDF was replaced while waiting, and this run leaves it alone.
        const std::optional<LabelArtwork::FileRevision> current = services_.revision(pdf);
        if (!current || current->digest != expected->digest || isNormalized())
            return;
        struct stat pdfStat {};
        if (::lstat(encodePath(pdf).constData(), &pdfStat) != 0)
            throw SystemError(errnoOrEIO());
        if (!S_ISREG(pdfStat.st_mode))
            return;
        const std::optional<int> pages = pageCountOf(pdf);
        if (!pages || *pages < 1)
            return;
        // Nothing needs rewriting for a single page, so only the flag is set. This also completes
        // a run that stopped after replacing the PDF but before updating its record.
        if (*pages == 1) {
            update(record, recordPath, [](TemplateRecord& stored) { stored.normalized = true; });
            return;
        }

        // The temporary file sits in the template's own folder, so the later rename stays within
        // one file system and swaps the PDF in one step. Its generated name keeps it apart from
        // the leftovers of an earlier run.
        const QString firstPage = folder + u'/' + QLatin1String(compactionPrefix) + UuidText::generate() + QStringLiteral(".pdf");
        struct Cleanup {
            const QString& path;
            ~Cleanup() { ::unlink(encodePath(path).constData()); }
        } cleanup{firstPage};

        LabelArtwork::writeFirstPage(pdf, firstPage, record.name);
        // Uses the time read before the rewrite, so compaction does not make the template look
        // recently modified.
        const struct timespec times[2] = {{0, UTIME_OMIT}, pdfStat.st_mtim};
        if (::utimensat(AT_FDCWD, encodePath(firstPage).constData(), times, 0) != 0)
            throw SystemError(errnoOrEIO());
        Cancellation::check();
        const std::optional<LabelArtwork::FileRevision> before = services_.revision(pdf);
        if (!before || before->digest != expected->digest)
            return; // replaced meanwhile: leave the new content alone
        // Computed while the original is still in place, so a failure here costs nothing: the
        // guard removes the temporary file and the old PDF stays.
        const std::optional<LabelArtwork::FileRevision> compacted = services_.revision(firstPage);
        if (!compacted)
            return;
        if (::rename(encodePath(firstPage).constData(), encodePath(pdf).constData()) != 0)
            throw SystemError(errnoOrEIO());
        // The record follows the PDF and not the reverse, so the flag is not set while the old
        // multi-page file is still there. A detection made for some other digest is dropped, since
        // nothing ties it to this content.
        update(record, recordPath, [&](TemplateRecord& stored) {
            stored.normalized = true;
            // Page 1 is unchanged, so a placeholder found in the old file stays valid for the new one.
            if (stored.barcodeDetection && stored.barcodeDetection->revision.digest == expected->digest)
                stored.barcodeDetection->revision = *compacted;
            else
                stored.barcodeDetection.reset();
        });
    });
}
