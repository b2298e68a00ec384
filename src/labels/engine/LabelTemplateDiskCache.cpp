/*
 * Keeps rendered first pages on disk, one file per template path, named by a hash of that path.
 * encoded() turns an artwork into bytes, save() writes them while the template still matches, and
 * artwork() reads them back, checks them and deletes what fails. files_ and storedBytes_ index the
 * folder for the size limits; they stay empty until the first save() lists it, so artwork() goes
 * straight to the file. Operations touching entries or the index take mutex_, which is not
 * recursive; forget(), deleteEntry(), rebuildIndex() and prune() expect it to be held already.
 */
#include "labels/engine/LabelTemplateDiskCache.h"

#include "platform/Error.h"
#include "platform/async/Cancellation.h"
#include "platform/fs/FileOperations.h"
#include "platform/fs/StoredFile.h"
#include "platform/fs/UniqueFd.h"
#include "platform/plist/BinaryPlist.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cctype>
#include <cstring>
#include <string_view>
#include <vector>

using FileRevision = LabelArtwork::FileRevision;
using Detection = LabelArtwork::Detection;
using TimePoint = std::chrono::system_clock::time_point;

namespace {

constexpr qsizetype chunkSize = 262144;
constexpr qsizetype signatureWindow = 1024;
const QString entrySuffix = QStringLiteral(".preview");


QByteArray encodedPath(const QString& path) { return QFile::encodeName(path); }

// The temporary file StoredFile writes an entry through: "." + 64 lowercase hex digits + ".preview"
// + "." + six characters of mkstemp. Left behind only when a write was interrupted (the process
// ended before the rename); our own writes to this folder are serialised by the cache's mutex.
bool isInterruptedWrite(const std::string& name)
{
    static constexpr std::string_view suffix = ".preview.";
    // The full length is 1 + 64 + 9 + 6 = 80 characters. Testing it first keeps the fixed offsets
    // below in range: digits at 1 to 64, the suffix from 65, the random part from 74.
    if (name.size() != 1 + 64 + suffix.size() + 6 || name[0] != '.')
        return false;
    for (std::size_t i = 1; i <= 64; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i])) || std::isupper(static_cast<unsigned char>(name[i])))
            return false;
    if (std::string_view(name).substr(65, suffix.size()) != suffix)
        return false;
    for (std::size_t i = 65 + suffix.size(); i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

TimePoint toTimePoint(const struct timespec& ts)
{
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::seconds(ts.tv_sec) +
                                                                     std::chrono::nanoseconds(ts.tv_nsec)));
}

struct timespec toTimespec(TimePoint time)
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    struct timespec ts {};
    ts.tv_sec = time_t(ns / 1000000000);
    ts.tv_nsec = long(ns % 1000000000);
    // Division truncates toward zero, so a time before 1970 leaves a negative remainder, which
    // timespec does not allow. For -0.5 s the division gives 0 and -500000000, corrected here to
    // -1 s and 500000000 ns.
    if (ts.tv_nsec < 0) {
        ts.tv_nsec += 1000000000;
        ts.tv_sec -= 1;
    }
    return ts;
}

// Reads up to `limit` bytes, retrying short reads; -1 on a read error.
qsizetype readFully(int fd, char* buffer, qsizetype limit)
{
    qsizetype total = 0;
    while (total < limit) {
        const ssize_t got = ::read(fd, buffer + total, size_t(limit - total));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // A zero read is the end of the file. A result shorter than `limit` therefore means the
        // end was reached, while an error after some bytes discards them and reports -1.
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

struct EntryContent {
    FileRevision revision;
    QSizeF pageSize;
    QByteArray png;
};

// Exactly the stored layout: "revision" {"digest": string}, "pageSize" [real, real], "png" data.
std::optional<EntryContent> decodeEntry(const QByteArray& bytes)
{
    const std::optional<PlistValue> root = BinaryPlist::parse(bytes);
    // The dictionary sizes are compared exactly, so an extra key fails just as a missing one does.
    // encoded() writes this layout; a change to one side only would make artwork() delete each
    // entry it reads.
    if (!root || root->type != PlistValue::Type::dictionary || root->dictionary.size() != 3)
        return std::nullopt;
    const PlistValue* revision = root->find(QStringLiteral("revision"));
    const PlistValue* pageSize = root->find(QStringLiteral("pageSize"));
    const PlistValue* png = root->find(QStringLiteral("png"));
    if (!revision || !pageSize || !png)
        return std::nullopt;
    if (revision->type != PlistValue::Type::dictionary || revision->dictionary.size() != 1)
        return std::nullopt;
    const PlistValue* digest = revision->find(QStringLiteral("digest"));
    if (!digest || digest->type != PlistValue::Type::string)
        return std::nullopt;
    // Only reals are accepted, integers are not: encoded() stores both sides with fromReal(), even
    // for a whole number of points.
    if (pageSize->type != PlistValue::Type::array || pageSize->array.size() != 2 ||
        pageSize->array[0].type != PlistValue::Type::real || pageSize->array[1].type != PlistValue::Type::real)
        return std::nullopt;
    if (png->type != PlistValue::Type::data)
        return std::nullopt;
    return EntryContent{FileRevision{digest->string}, QSizeF(pageSize->array[0].real, pageSize->array[1].real),
                        png->data};
}

// The PNG's size is checked from its header before anything is decoded.
std::optional<QImage> decodePreview(const QByteArray& png)
{
    QBuffer buffer;
    buffer.setData(png);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&buffer, "png");
    reader.setDecideFormatFromContent(false);
    const QSize size = reader.size();
    // The longer side has to equal the detection edge exactly. With an edge of 2200, 1556 x 2200
    // passes, while 1100 x 1556 is refused as too small and 2200 x 2300 as too large.
    const int edge = LabelArtwork::detectionEdge;
    if (!size.isValid() || size.width() < 1 || size.height() < 1 || size.width() > edge || size.height() > edge ||
        std::max(size.width(), size.height()) != edge)
        return std::nullopt;
    QImage image = reader.read();
    if (image.isNull() || image.size() != size)
        return std::nullopt;
    // The reader chooses a pixel format to suit the PNG, for example a grayscale one, so the image
    // is converted to give callers one format in each case.
    if (image.format() != QImage::Format_RGB32)
        image = image.convertToFormat(QImage::Format_RGB32);
    if (image.isNull())
        return std::nullopt;
    return image;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A legacy entry name: 64 ASCII hex digits (either case) and ".preview", 72 bytes in all.
bool isLegacyEntryName(const char* name)
{
    const std::size_t length = std::strlen(name);
    // The length test must come first, because the comparison of the last 8 bytes and the scan of
    // the first 64 rely on all 72 being there.
    if (length != 72 || std::memcmp(name + 64, ".preview", 8) != 0)
        return false;
    return std::all_of(name, name + 64, isHexDigit);
}

// Deletes old entries through the open folder descriptor, so names are resolved in the folder that
// was opened even if its path changes meanwhile. O_NOFOLLOW makes the open fail when the folder
// itself is a symbolic link. The folder and files with other names stay; `cancelled` is only ever
// set to true, telling the caller to skip the remaining folders.
void cleanLegacyFolder(const QString& path, bool& cancelled)
{
    UniqueFd fd(::open(encodedPath(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return;
    std::vector<std::string> names;
    if (!FileOperations::listNames(fd.get(), names))
        return;
    for (const std::string& name : names) {
        if (Cancellation::isCancelled()) {
            cancelled = true;
            return;
        }
        if (!isLegacyEntryName(name.c_str()))
            continue;
        struct stat st {};
        if (::fstatat(fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(fd.get(), name.c_str(), 0);
    }
}

} // namespace

LabelTemplateDiskCache& LabelTemplateDiskCache::shared()
{
    // Created once, even when several threads get here together, and never deleted, so workers
    // still running while the process exits do not meet a destroyed mutex or index.
    static LabelTemplateDiskCache* instance = new LabelTemplateDiskCache(defaultRoot());
    return *instance;
}

QString LabelTemplateDiskCache::defaultRoot()
{
    // The generic location: the legacy clean-up needs the parent folder named "Veltrane".
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/Veltrane/TemplatePreviews-v3");
}

// Touches no disk. cleanPath() drops a trailing slash, which entry paths and the folder name test
// in cleanLegacyPreviews() depend on. The entry limit is the smaller of the two bounds: a folder
// limit of 1000000 bytes also caps an entry at 1000000, while the default folder limit leaves it
// at 33554432.
LabelTemplateDiskCache::LabelTemplateDiskCache(QString root, std::int64_t maximumBytes, int maximumEntries, Clock clock)
    : root_(QDir::cleanPath(root)), maximumBytes_(maximumBytes),
      maximumEntrySize_(std::min(maximumBytes, maximumEntryBytes)), maximumEntries_(maximumEntries),
      clock_(std::move(clock))
{
}

TimePoint LabelTemplateDiskCache::now() const { return clock_ ? clock_() : std::chrono::system_clock::now(); }

QString LabelTemplateDiskCache::entryName(const QString& templatePath) const
{
    // Different spellings of one path share an entry: "/a/../b/t.pdf" and "/b/t.pdf" hash alike. A
    // relative path is resolved against the current working directory, so its entry changes with
    // that directory.
    const QString standardized = QDir::cleanPath(QFileInfo(templatePath).absoluteFilePath());
    return QString::fromLatin1(QCryptographicHash::hash(standardized.toUtf8(), QCryptographicHash::Sha256).toHex()) +
           entrySuffix;
}

QString LabelTemplateDiskCache::entryPath(const QString& templatePath) const
{
    return root_ + u'/' + entryName(templatePath);
}

int LabelTemplateDiskCache::indexedEntries() const
{
    std::lock_guard lock(mutex_);
    return int(files_.size());
}

std::int64_t LabelTemplateDiskCache::storedBytes() const
{
    std::lock_guard lock(mutex_);
    return storedBytes_;
}

// Answers from the index alone. An entry that is on disk but not yet listed, as before the first
// save() of a launch, gives nothing.
std::optional<TimePoint> LabelTemplateDiskCache::lastUsed(const QString& templatePath) const
{
    std::lock_guard lock(mutex_);
    const auto it = files_.find(entryName(templatePath));
    if (it == files_.end())
        return std::nullopt;
    return it->second.lastUsed;
}

// Changes the bookkeeping only and leaves the file alone. The size is subtracted before the erase,
// while the iterator is still valid; an unknown name changes nothing.
void LabelTemplateDiskCache::forget(const QString& name)
{
    const auto it = files_.find(name);
    if (it == files_.end())
        return;
    storedBytes_ -= it->second.bytes;
    files_.erase(it);
}

void LabelTemplateDiskCache::deleteEntry(const QString& name)
{
    // The index lets go of the entry only once the file is really gone, so a file that could not
    // be deleted still counts toward the limits.
    if (::unlink(encodedPath(root_ + u'/' + name).constData()) == 0)
        forget(name);
}

// The lock is held for the whole read, including the PNG decoding, so a save() or remove() from
// another thread cannot interfere halfway. The detection is not part of the stored entry; the
// caller's value is passed through to the result.
std::optional<LabelArtwork> LabelTemplateDiskCache::artwork(const QString& templatePath, const FileRevision& revision,
                                                            const Detection& detection)
{
    std::lock_guard lock(mutex_);
    if (Cancellation::isCancelled())
        return std::nullopt;
    const QString name = entryName(templatePath);
    const QByteArray path = encodedPath(root_ + u'/' + name);

    // Read with read(), never mapped: another process truncating the file would raise SIGBUS.
    UniqueFd fd(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    // The size is known before reading, so an oversized entry is never loaded.
    if (std::int64_t(st.st_size) > maximumEntrySize_) {
        fd.reset();
        deleteEntry(name);
        return std::nullopt;
    }
    QByteArray bytes;
    // One byte more than the size shows a file that grew meanwhile.
    const qsizetype expected = qsizetype(st.st_size);
    bytes.resize(expected + 1);
    const qsizetype got = readFully(fd.get(), bytes.data(), bytes.size());
    fd.reset();
    if (got < 0)
        return std::nullopt;
    // The buffer has one byte more than the first size, so this can hold only when that size was
    // exactly the limit: 33554432 expected and 33554433 read. A smaller file that grew goes on to
    // the normal validation.
    if (got > expected && std::int64_t(got) > maximumEntrySize_) {
        deleteEntry(name);
        return std::nullopt;
    }
    bytes.truncate(got);

    const std::optional<EntryContent> entry = decodeEntry(bytes);
    const auto usable = [](double v) { return std::isfinite(v) && v > 0; };
    std::optional<QImage> image;
    // The digest and page size are tested before the PNG is decoded, so a stale entry costs no
    // decoding. The finite test also rejects NaN and infinity, which a stored real can hold.
    if (entry && entry->revision == revision && usable(entry->pageSize.width()) &&
        usable(entry->pageSize.height()))
        image = decodePreview(entry->png);
    // One exit for each way to fail: an unreadable layout, another digest, a bad page size or a
    // bad image. Cancellation is tested only after this, so it never causes a valid entry to be
    // deleted.
    if (!image) {
        deleteEntry(name);
        return std::nullopt;
    }
    if (Cancellation::isCancelled())
        return std::nullopt;

    // Touch at most once an hour, so an entry's age is tracked to within one hour.
    struct stat current {};
    if (::stat(path.constData(), &current) == 0) {
        const TimePoint modified = toTimePoint(current.st_mtim);
        const TimePoint moment = now();
        if (moment - modified > touchInterval) {
            // UTIME_OMIT leaves the access time alone. The modification time is the one that
            // matters, because rebuildIndex() takes it as the last use and so the order survives a
            // restart.
            const struct timespec times[2] = {{0, UTIME_OMIT}, toTimespec(moment)};
            ::utimensat(AT_FDCWD, path.constData(), times, 0);
            if (const auto it = files_.find(name); it != files_.end())
                it->second.lastUsed = moment;
        }
    }

    LabelArtwork result;
    result.cacheRevision = revision;
    result.templateImage = std::move(*image);
    result.detection = detection;
    // `entry` surely holds a value here, since the image is decoded only when it does.
    result.pageSize = entry->pageSize;
    return result;
}

void LabelTemplateDiskCache::save(const QByteArray& bytes, const QString& templatePath, const FileRevision& revision,
                                  const std::optional<PDFFileRevision>& fileStamp)
{
    std::lock_guard lock(mutex_);
    if (Cancellation::isCancelled())
        return;
    if (std::int64_t(bytes.size()) > maximumEntrySize_)
        return;
    // Both branches ask whether the template is still the one the bytes were made from. Comparing
    // stamps avoids reading the whole file again; without a stamp the digest must be recomputed. A
    // stamp that cannot be read leaves `current` empty, which is unequal to the given one, so
    // nothing is written.
    if (fileStamp) {
        std::optional<PDFFileRevision> current;
        try {
            current = PDFFileRevision(templatePath);
        } catch (...) {
        }
        if (current != fileStamp)
            return;
    } else {
        const std::optional<FileRevision> current = LabelTemplateDiskCache::revision(templatePath);
        if (!current || *current != revision)
            return;
    }
    if (!QDir().mkpath(root_))
        return;
    // The counter starts at 0, so the first save lists the folder, and then again once 128 writes
    // have succeeded. If listing fails the counter stays at 0: this save is dropped and the next
    // one tries again.
    if (writesUntilScan_ == 0 && !rebuildIndex())
        return;

    const QString name = entryName(templatePath);
    try {
        StoredFile::write(root_ + u'/' + name, bytes);
    } catch (const SystemError&) {
        return;
    }
    --writesUntilScan_;
    // The old record goes first, or a replaced entry would be counted twice. Replacing 300 bytes
    // by 500 takes the total down by 300 and then up by 500. Pruning follows the write, so the
    // folder can exceed its limits for a moment.
    forget(name);
    files_[name] = CachedFile{std::int64_t(bytes.size()), now()};
    storedBytes_ += std::int64_t(bytes.size());
    prune();
}

bool LabelTemplateDiskCache::rebuildIndex()
{
    UniqueFd fd(::open(encodedPath(root_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return false;
    std::vector<std::string> names;
    if (!FileOperations::listNames(fd.get(), names))
        return false;

    // The old index is thrown away only after the listing has succeeded; a failure above leaves it
    // as it was.
    files_.clear();
    storedBytes_ = 0;
    for (const std::string& raw : names) {
        if (isInterruptedWrite(raw)) {
            ::unlinkat(fd.get(), raw.c_str(), 0);
            continue;
        }
        if (raw.empty() || raw[0] == '.')
            continue;
        const QString name = QFile::decodeName(raw.c_str());
        if (!name.endsWith(entrySuffix) || name.size() == entrySuffix.size())
            continue;
        struct stat st {};
        if (::fstatat(fd.get(), raw.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        const std::int64_t size = std::max<std::int64_t>(0, st.st_size);
        // The modification time stands for the last use, set by the write itself or by the touch
        // in artwork().
        files_[name] = CachedFile{size, toTimePoint(st.st_mtim)};
        storedBytes_ += size;
    }
    writesUntilScan_ = writesPerScan;
    return true;
}

void LabelTemplateDiskCache::prune()
{
    const auto withinLimits = [this] {
        return files_.size() <= std::size_t(std::max(0, maximumEntries_)) && storedBytes_ <= maximumBytes_;
    };
    if (withinLimits())
        return;
    // The names are copied because forget() erases from files_ during the loop below. Sorting puts
    // the oldest use first, and entries with equal times keep the map's name order.
    std::vector<std::pair<QString, TimePoint>> order;
    order.reserve(files_.size());
    for (const auto& [name, file] : files_)
        order.emplace_back(name, file.lastUsed);
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    for (const auto& [name, lastUsed] : order) {
        if (withinLimits())
            break;
        // A file that has already vanished is forgotten too, otherwise its bytes would keep the
        // total too high and cost other entries their place. If deleting fails for another reason,
        // the entry stays indexed and the loop moves on to the next oldest.
        if (::unlink(encodedPath(root_ + u'/' + name).constData()) == 0 || errno == ENOENT)
            forget(name);
    }
}

QStringList LabelTemplateDiskCache::remove(const QStringList& templatePaths)
{
    std::lock_guard lock(mutex_);
    QStringList failures;
    // One failure does not stop the rest. The index need not know an entry for its file to be
    // deleted, so this also works before the first save().
    for (const QString& templatePath : templatePaths) {
        const QString name = entryName(templatePath);
        if (::unlink(encodedPath(root_ + u'/' + name).constData()) == 0 || errno == ENOENT)
            forget(name);
        else
            failures.append(SystemError(errno).message());
    }
    return failures;
}

void LabelTemplateDiskCache::cleanLegacyPreviews()
{
    std::lock_guard lock(mutex_);
    const QFileInfo rootInfo(root_);
    const QString parent = rootInfo.path();
    // With a root of any other name the siblings may belong to something else, so nothing is
    // deleted.
    if (rootInfo.fileName() != QStringLiteral("TemplatePreviews-v3") ||
        QFileInfo(parent).fileName() != QStringLiteral("Veltrane"))
        return;
    struct stat st {};
    // lstat() looks at the parent itself instead of following it; the sibling folders get the same
    // test from O_NOFOLLOW when they are opened.
    if (::lstat(encodedPath(parent).constData(), &st) != 0 || S_ISLNK(st.st_mode))
        return;
    bool cancelled = false;
    for (const char* sibling : {"TemplatePreviews-v1", "TemplatePreviews-v2"}) {
        cleanLegacyFolder(parent + u'/' + QLatin1String(sibling), cancelled);
        if (cancelled)
            return;
    }
}

std::optional<FileRevision> LabelTemplateDiskCache::revision(const QString& path)
{
    // O_NONBLOCK: a FIFO named like a PDF must not hang the caller; regular files ignore it.
    UniqueFd fd(::open(encodedPath(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    QByteArray chunk(chunkSize, Qt::Uninitialized);
    qsizetype got = readFully(fd.get(), chunk.data(), chunkSize);
    if (got <= 0)
        return std::nullopt;
    // The whole signature must lie inside the window, so it can start at offset 1019 at the
    // latest. Searching instead of comparing at offset 0 allows for bytes in front of the header.
    if (QByteArrayView(chunk.constData(), std::min(got, signatureWindow)).indexOf("%PDF-") < 0)
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The first chunk, already read for the signature, is hashed first. A file of 600000 bytes
    // gives chunks of 262144, 262144 and 75712, then 0 ends the loop. A read error returns nothing
    // instead of the digest of a part.
    while (got > 0) {
        hash.addData(QByteArrayView(chunk.constData(), got));
        got = readFully(fd.get(), chunk.data(), chunkSize);
        if (got < 0)
            return std::nullopt;
    }
    return FileRevision{QString::fromLatin1(hash.result().toHex())};
}

std::optional<QByteArray> LabelTemplateDiskCache::encoded(const LabelArtwork& artwork, const FileRevision& revision)
{
    if (Cancellation::isCancelled())
        return std::nullopt;
    QByteArray png;
    {
        // The inner block ends the writer and the buffer before `png` is used below.
        QBuffer buffer(&png);
        if (!buffer.open(QIODevice::WriteOnly))
            return std::nullopt;
        QImageWriter writer(&buffer, "png");
        if (artwork.templateImage.isNull() || !writer.write(artwork.templateImage))
            return std::nullopt;
    }
    if (Cancellation::isCancelled())
        return std::nullopt;
    // The counterpart of decodeEntry(). The size is not limited here; save() refuses an entry that
    // is too large.
    const PlistValue entry = PlistValue::fromDictionary({
        {QStringLiteral("revision"),
         PlistValue::fromDictionary({{QStringLiteral("digest"), PlistValue::fromString(revision.digest)}})},
        {QStringLiteral("pageSize"), PlistValue::fromArray({PlistValue::fromReal(artwork.pageSize.width()),
                                                            PlistValue::fromReal(artwork.pageSize.height())})},
        {QStringLiteral("png"), PlistValue::fromData(png)},
    });
    return BinaryPlist::encode(entry);
}
