/*
 * Exercises a disk cache of rendered label templates against real files in a temporary folder. A
 * template path goes through revision() for its content digest, encoded() for the property-list
 * bytes and save() for the .preview file; artwork() then turns that file back into an image, or
 * deletes it when it is malformed. Cases that need an odd entry bypass save() and write bytes
 * straight to entryPath(), so the cache folder has to exist first. Eviction and last-use dates are
 * steered by a fixture clock that tests move forward by hand.
 */
#include "labels/engine/LabelTemplateDiskCache.h"

#include "support/PdfFixtures.h"
#include "platform/plist/BinaryPlist.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;
using FileRevision = LabelArtwork::FileRevision;
using Detection = LabelArtwork::Detection;

namespace {

QByteArray readAll(const QString& path)
{
    // A file that cannot be opened gives the same empty array as an empty file, so callers must
    // know that the path exists.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes) { PdfFixtures::writeFile(path, bytes); }

// The value is a high-water mark for the whole process: it does not fall when memory is freed.
// Only the difference between two calls says something, and only about growth beyond the earlier
// peak. Linux reports ru_maxrss in KiB.
long peakMemoryKiB()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

QImage solidImage(int width, int height, QRgb colour = qRgb(200, 30, 30))
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

QByteArray pngOf(const QImage& image)
{
    QByteArray png;
    QBuffer buffer(&png);
    // The buffer writes into png itself, so the bytes are complete once save() returns.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// An entry with the stored layout, each part replaceable to make it wrong.
QByteArray entryBytes(const QString& digest, PlistValue pageSize, const QByteArray& png)
{
    // The dereference relies on encode() accepting the value, even for the page sizes that the
    // reader must reject, such as NaN.
    return *BinaryPlist::encode(PlistValue::fromDictionary({
        {"revision", PlistValue::fromDictionary({{"digest", PlistValue::fromString(digest)}})},
        {"pageSize", std::move(pageSize)},
        {"png", PlistValue::fromData(png)},
    }));
}

// Both numbers are stored as reals, the type the reader accepts; the wrong-type case builds its
// array by hand instead.
PlistValue sizeOf(double w, double h) { return PlistValue::fromArray({PlistValue::fromReal(w), PlistValue::fromReal(h)}); }

void setModified(const QString& path, Clock::time_point when)
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    // UTIME_OMIT leaves the access time as it is. The modification time is split into whole
    // seconds and the remaining nanoseconds, so 1.5 s becomes 1 and 500000000.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(ns / 1000000000), long(ns % 1000000000)}};
    // ASSERT_EQ needs a function returning void, and a failure leaves only this helper: the
    // calling test goes on.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

Clock::time_point modified(const QString& path)
{
    // Zeroed first, so a failing stat() yields the epoch rather than random memory.
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    // The nanosecond part has to be kept, because tests compare the result for equality with a
    // time passed to setModified().
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                         std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

class DiskCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works with an
        // invalid folder.
        ASSERT_TRUE(dir.isValid());
        // Only the path is set here; the folder does not exist yet. Tests that write entries by
        // hand call mkpath first, the others leave its creation to save().
        root = dir.filePath("Veltrane/TemplatePreviews-v3");
    }

    // A template PDF whose content (and so digest) depends on `tag`.
    QString makeTemplate(const QString& name, int tag = 0)
    {
        const QString path = dir.filePath(name);
        PdfFixtures::Page page;
        // The tag widens the rectangle: 0 gives "0 0 10 10 re", 2 gives "0 0 12 10 re". Templates
        // with equal tags have equal bytes and digests, yet separate entries, because an entry is
        // named after the path.
        page.content = "0 0 1 rg 0 0 " + QByteArray::number(10 + tag) + " 10 re f";
        writeBytes(path, PdfFixtures::minimalPdf({page}));
        return path;
    }

    // The default image has a longer side of exactly 2200 pixels, which the reader insists on. Its
    // proportions need not match the 792 by 504 page.
    LabelArtwork artworkFor(const FileRevision& revision, QSize imageSize = {2200, 300})
    {
        LabelArtwork artwork;
        artwork.cacheRevision = revision;
        artwork.templateImage = solidImage(imageSize.width(), imageSize.height());
        artwork.pageSize = QSizeF(792, 504);
        artwork.detection = Detection::missing();
        return artwork;
    }

    // Saves a valid entry for `path` and returns its digest.
    FileRevision saveEntry(LabelTemplateDiskCache& cache, const QString& path)
    {
        // The dereference requires an existing template with a PDF signature; makeTemplate()
        // provides one.
        const FileRevision revision = *LabelTemplateDiskCache::revision(path);
        // With no file stamp passed, save() has only the digest to tell whether the template is
        // still the same.
        cache.save(*LabelTemplateDiskCache::encoded(artworkFor(revision), revision), path, revision, std::nullopt);
        return revision;
    }

    QStringList entryFiles() const
    {
        // Hidden and System widen the listing, so a stray dot file or broken link ending in
        // .preview would also be counted and fail the comparison.
        return QDir(root).entryList({"*.preview"}, QDir::Files | QDir::Hidden | QDir::System);
    }

    QTemporaryDir dir;
    QString root;
    Clock::time_point clockNow = Clock::now();
    // The lambda reads clockNow at the moment of the call, so moving clockNow also affects caches
    // built earlier. It holds a pointer to the fixture, which outlives the caches because they are
    // locals of the test bodies.
    LabelTemplateDiskCache::Clock clock = [this] { return clockNow; };
};

TEST_F(DiskCacheTest, SavedEntryReadsBackAsBinaryPropertyListWithTheStoredLayout)
{
    LabelTemplateDiskCache cache(root);
    const QString path = makeTemplate("a.pdf");
    const FileRevision revision = saveEntry(cache, path);

    // The entry name is the SHA-256 of the cleaned absolute path.
    const QString expectedName =
        QCryptographicHash::hash(QFileInfo(path).absoluteFilePath().toUtf8(), QCryptographicHash::Sha256).toHex() +
        ".preview";
    EXPECT_EQ(entryFiles(), QStringList{expectedName});
    // The folder "sub" does not exist, so the path must be cleaned as text; resolving it on disk
    // would fail.
    EXPECT_EQ(cache.entryPath(dir.filePath("sub/../a.pdf")), root + "/" + expectedName);

    // An independent reader (Python's plistlib) sees exactly the three keys and their types.
    QProcess python;
    // Asking for FMT_BINARY makes plistlib refuse an XML list. Keys are sorted before printing so
    // that the expected text does not depend on their stored order, and eight bytes of the image
    // are enough to show the PNG signature.
    python.start("python3", {"-c", "import plistlib,sys\n"
                                   "d=plistlib.load(open(sys.argv[1],'rb'),fmt=plistlib.FMT_BINARY)\n"
                                   "print(sorted(d.keys()), d['revision'], d['pageSize'], d['png'][:8].hex())",
                             root + "/" + expectedName});
    ASSERT_TRUE(python.waitForFinished(10000));
    EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()).trimmed(),
              "['pageSize', 'png', 'revision'] {'digest': '" + revision.digest +
                  "'} [792.0, 504.0] 89504e470d0a1a0a");

    // The entry was saved with a "missing" detection but is read with multiple(2). Getting
    // multiple(2) back shows that the detection comes from the caller and is not part of the
    // entry.
    const auto artwork = cache.artwork(path, revision, Detection::multiple(2));
    ASSERT_TRUE(artwork);
    EXPECT_EQ(artwork->cacheRevision, revision);
    EXPECT_EQ(artwork->pageSize, QSizeF(792, 504));
    EXPECT_EQ(artwork->detection, Detection::multiple(2));
    EXPECT_EQ(artwork->templateImage.size(), QSize(2200, 300));
    EXPECT_EQ(artwork->templateImage.format(), QImage::Format_RGB32);
    EXPECT_EQ(artwork->templateImage.pixel(100, 100), qRgb(200, 30, 30));
    EXPECT_EQ(cache.indexedEntries(), 1);
    // The byte total counts the size of the entry file, not just that of the image inside it.
    EXPECT_EQ(cache.storedBytes(), QFileInfo(root + "/" + expectedName).size());
}

TEST_F(DiskCacheTest, BadEntriesAreDeletedOnReadAndWrittenAfresh)
{
    const QString path = makeTemplate("t.pdf");
    const FileRevision revision = *LabelTemplateDiskCache::revision(path);
    const QByteArray png = pngOf(solidImage(2200, 300));
    // The reference entry. Most cases below change one part of it, so a rejection can be put down
    // to that part alone.
    const QByteArray valid = entryBytes(revision.digest, sizeOf(792, 504), png);
    const double nan = std::numeric_limits<double>::quiet_NaN();

    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // The cases go from the outer layer inwards: the container, the digest, the page size, the set
    // of keys and the image. The widths 2199 and 2201 sit on either side of the required 2200, and
    // "PNG cut short" drops the last 40 bytes, so its header still looks right and only full
    // decoding can reveal the damage.
    const std::vector<Case> cases = {
        {"truncated", valid.left(valid.size() / 2)},
        {"not a property list", QByteArray(4000, 'x')},
        {"XML property list", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>png</key><data></data>"
                              "</dict></plist>"},
        {"other digest", entryBytes(QString(64, 'a'), sizeOf(792, 504), png)},
        {"zero width", entryBytes(revision.digest, sizeOf(0, 504), png)},
        {"NaN height", entryBytes(revision.digest, sizeOf(792, nan), png)},
        {"integer sizes", entryBytes(revision.digest, PlistValue::fromArray({PlistValue::fromString("792"),
                                                                              PlistValue::fromReal(504)}),
                                     png)},
        {"three sizes", entryBytes(revision.digest,
                                   PlistValue::fromArray({PlistValue::fromReal(1), PlistValue::fromReal(2),
                                                          PlistValue::fromReal(3)}),
                                   png)},
        {"extra key", *BinaryPlist::encode(PlistValue::fromDictionary(
                          {{"revision", PlistValue::fromDictionary({{"digest", PlistValue::fromString(revision.digest)}})},
                           {"pageSize", sizeOf(792, 504)},
                           {"png", PlistValue::fromData(png)},
                           {"more", PlistValue::fromReal(1)}}))},
        {"PNG 2199 wide", entryBytes(revision.digest, sizeOf(792, 504), pngOf(solidImage(2199, 300)))},
        {"PNG 2201 wide", entryBytes(revision.digest, sizeOf(792, 504), pngOf(solidImage(2201, 300)))},
        {"not a PNG", entryBytes(revision.digest, sizeOf(792, 504), QByteArray(500, '\x01'))},
        {"PNG cut short", entryBytes(revision.digest, sizeOf(792, 504), png.left(png.size() - 40))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new cache for each case, so no index carries over from the one before.
        LabelTemplateDiskCache cache(root);
        // writeBytes() goes around the cache, and on the first round nothing has created the
        // folder yet.
        QDir().mkpath(root);
        const QString entry = cache.entryPath(path);
        writeBytes(entry, c.bytes);
        EXPECT_FALSE(cache.artwork(path, revision, Detection::missing()));
        EXPECT_FALSE(QFileInfo::exists(entry));
        // The next save replaces it with a good one under the same name.
        cache.save(valid, path, revision, std::nullopt);
        // Reading the good entry through the same cache object shows that the earlier rejection is
        // not remembered against the path.
        EXPECT_TRUE(cache.artwork(path, revision, Detection::missing()));
    }

    // The boundary sizes that are accepted: either orientation, longer side exactly 2200.
    for (QSize size : {QSize(2200, 1400), QSize(1400, 2200), QSize(2200, 1)}) {
        LabelTemplateDiskCache cache(root);
        // The folder is still there from the cases above, so no mkpath is needed. Each size
        // overwrites the entry of the one before.
        writeBytes(cache.entryPath(path), entryBytes(revision.digest, sizeOf(792, 504), pngOf(solidImage(size.width(), size.height()))));
        const auto artwork = cache.artwork(path, revision, Detection::missing());
        ASSERT_TRUE(artwork) << size.width() << "x" << size.height();
        EXPECT_EQ(artwork->templateImage.size(), size);
    }
}

TEST_F(DiskCacheTest, OversizedEntryIsDeletedWithoutBeingTrusted)
{
    const QString path = makeTemplate("t.pdf");
    const FileRevision revision = *LabelTemplateDiskCache::revision(path);
    const QByteArray valid = entryBytes(revision.digest, sizeOf(792, 504), pngOf(solidImage(2200, 300)));
    // The folder limit is one byte below the size of the entry, so an otherwise valid entry fails
    // on size alone.
    LabelTemplateDiskCache cache(root, valid.size() - 1, 1024);
    QDir().mkpath(root);
    writeBytes(cache.entryPath(path), valid);
    EXPECT_FALSE(cache.artwork(path, revision, Detection::missing()));
    EXPECT_FALSE(QFileInfo::exists(cache.entryPath(path)));
    // Nor is such an entry ever written.
    cache.save(valid, path, revision, std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(cache.entryPath(path)));
}

TEST_F(DiskCacheTest, EntryAboveTheEntryLimitIsDeletedUnreadWhateverTheFolderLimit)
{
    const QString path = makeTemplate("t.pdf");
    const FileRevision revision = *LabelTemplateDiskCache::revision(path);
    LabelTemplateDiskCache cache(root);
    QDir().mkpath(root);
    // One GiB of nothing (a sparse file): reading it would show in the peak memory.
    const QString entry = cache.entryPath(path);
    // The file starts like a binary property list, so its first bytes give no reason to reject it;
    // its size must do that.
    writeBytes(entry, "bplist00");
    ASSERT_EQ(::truncate(QFile::encodeName(entry).constData(), off_t(1) << 30), 0);
    // Taken after the file is made, so that only the read counts. Loading the 1 GiB would raise
    // the peak by about 1048576 KiB, far above the 102400 KiB allowed below.
    const long peakBefore = peakMemoryKiB();
    EXPECT_FALSE(cache.artwork(path, revision, Detection::missing()));
    EXPECT_LT(peakMemoryKiB() - peakBefore, 100 * 1024);
    EXPECT_FALSE(QFileInfo::exists(entry));
}

TEST_F(DiskCacheTest, NextListingDeletesTemporaryFilesOfAnInterruptedWrite)
{
    QDir().mkpath(root);
    // A dot, 64 hex digits, ".preview." and six more characters. The kept files each miss part of
    // that pattern: one has no digits or suffix, one ends in the seven letters "notours", and one
    // is a plain text file.
    const QString leftOver = root + "/." + QString(64, u'a') + ".preview.Xy12Zq";
    const QStringList kept = {root + "/.hidden.preview", root + "/." + QString(64, u'a') + ".preview.notours",
                              root + "/notes.txt"};
    writeBytes(leftOver, "half an entry");
    for (const QString& path : kept)
        writeBytes(path, "keep");
    LabelTemplateDiskCache cache(root);
    const QString path = makeTemplate("t.pdf");
    // The first save makes the cache list its folder, and that listing does the clean-up.
    // Constructing the cache is not what the test relies on.
    saveEntry(cache, path);
    EXPECT_FALSE(QFileInfo::exists(leftOver));
    for (const QString& path : kept)
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    // The loop variable above hides the outer name, so here path is the template again.
    EXPECT_TRUE(QFileInfo::exists(cache.entryPath(path)));
}

TEST_F(DiskCacheTest, MissingOrUnreadableEntryIsLeftAlone)
{
    const QString path = makeTemplate("t.pdf");
    const FileRevision revision = *LabelTemplateDiskCache::revision(path);
    LabelTemplateDiskCache cache(root);
    // Nothing has been saved, so this is a plain miss: no artwork and no error.
    EXPECT_FALSE(cache.artwork(path, revision, Detection::missing()));
    // A folder in the entry's place cannot be read: it stays.
    QDir().mkpath(cache.entryPath(path));
    EXPECT_FALSE(cache.artwork(path, revision, Detection::missing()));
    EXPECT_TRUE(QFileInfo(cache.entryPath(path)).isDir());
}

TEST_F(DiskCacheTest, EntryLimitDeletesTheLeastRecentlyUsedEntry)
{
    // Bytes are left at the default so that only the limit of three entries can cause a deletion.
    LabelTemplateDiskCache cache(root, LabelTemplateDiskCache::defaultMaximumBytes, 3, clock);
    QStringList paths;
    for (int i = 0; i < 4; ++i) {
        paths << makeTemplate(QString("t%1.pdf").arg(i), i);
        // Ten seconds between writes give the entries distinct last-use dates: 10, 20, 30 and 40 s
        // after the start. The fourth write exceeds the limit and the entry from 10 s, paths[0],
        // goes.
        clockNow += 10s;
        saveEntry(cache, paths.last());
    }
    EXPECT_EQ(cache.indexedEntries(), 3);
    // The index and the folder are checked separately, as an entry could be dropped from one and
    // stay in the other.
    EXPECT_EQ(entryFiles().size(), 3);
    EXPECT_FALSE(QFileInfo::exists(cache.entryPath(paths[0])));
    for (int i = 1; i < 4; ++i)
        EXPECT_TRUE(QFileInfo::exists(cache.entryPath(paths[i])));
}

TEST_F(DiskCacheTest, ByteLimitDeletesOldestEntriesUntilTheTotalFits)
{
    const QString probe = makeTemplate("probe.pdf", 99);
    const FileRevision probeRevision = *LabelTemplateDiskCache::revision(probe);
    // Measures one entry without saving it. Entries differ only in their digests, which have equal
    // length, so this size holds for the templates below as well.
    const qint64 entrySize = LabelTemplateDiskCache::encoded(artworkFor(probeRevision), probeRevision)->size();

    // Room for two and a half entries: the third write must delete the oldest one.
    LabelTemplateDiskCache cache(root, entrySize * 5 / 2, 1024, clock);
    QStringList paths;
    for (int i = 0; i < 3; ++i) {
        paths << makeTemplate(QString("t%1.pdf").arg(i), i);
        clockNow += 10s;
        saveEntry(cache, paths.last());
    }
    EXPECT_EQ(cache.indexedEntries(), 2);
    EXPECT_LE(cache.storedBytes(), entrySize * 5 / 2);
    EXPECT_FALSE(QFileInfo::exists(cache.entryPath(paths[0])));
    EXPECT_TRUE(QFileInfo::exists(cache.entryPath(paths[2])));
}

TEST_F(DiskCacheTest, FirstWriteIndexesEntriesOfEarlierRuns)
{
    // Two entries left by an earlier run, the first older; plus files that are no entries.
    {
        LabelTemplateDiskCache earlier(root);
        saveEntry(earlier, makeTemplate("old0.pdf", 0));
        saveEntry(earlier, makeTemplate("old1.pdf", 1));
    }
    // The temporary caches serve only to compute entry paths. Backdating the files gives the later
    // cache an order to go by, since it knows these entries only from the disk.
    setModified(LabelTemplateDiskCache(root).entryPath(dir.filePath("old0.pdf")), clockNow - 48h);
    setModified(LabelTemplateDiskCache(root).entryPath(dir.filePath("old1.pdf")), clockNow - 24h);
    writeBytes(root + "/notes.txt", "keep");
    writeBytes(root + "/.hidden.preview", "keep");

    LabelTemplateDiskCache cache(root, LabelTemplateDiskCache::defaultMaximumBytes, 2, clock);
    // The constructor does not scan the folder; the count stays at zero until the first write
    // builds the index.
    EXPECT_EQ(cache.indexedEntries(), 0);
    saveEntry(cache, makeTemplate("new.pdf", 2));
    // Two old entries and the new one make three against a limit of two, so old0, dated 48 hours
    // back, is deleted and old1 stays. The text file and the hidden file are neither counted nor
    // removed.
    EXPECT_EQ(cache.indexedEntries(), 2);
    EXPECT_FALSE(QFileInfo::exists(cache.entryPath(dir.filePath("old0.pdf"))));
    EXPECT_TRUE(QFileInfo::exists(cache.entryPath(dir.filePath("old1.pdf"))));
    EXPECT_TRUE(QFileInfo::exists(root + "/notes.txt"));
    EXPECT_TRUE(QFileInfo::exists(root + "/.hidden.preview"));
}

TEST_F(DiskCacheTest, ReadTouchesAnEntryOnlyWhenItIsMoreThanAnHourOld)
{
    LabelTemplateDiskCache cache(root, LabelTemplateDiskCache::defaultMaximumBytes, 1024, clock);
    const QString path = makeTemplate("t.pdf");
    const FileRevision revision = saveEntry(cache, path);
    const QString entry = cache.entryPath(path);

    // Both ages lie within the hour, 3600 s being the last one that leaves the file alone. The
    // next step, 3601 s, must cause a touch.
    for (auto age : {3599s, 3600s}) {
        const auto stamp = clockNow - age;
        setModified(entry, stamp);
        ASSERT_TRUE(cache.artwork(path, revision, Detection::missing()));
        EXPECT_EQ(modified(entry), stamp) << age.count();
        EXPECT_EQ(cache.lastUsed(path), clockNow) << "the write's own date stays";
    }
    // Moving the clock separates the date of the touch from that of the write; otherwise the last
    // check would pass without one.
    clockNow += 5s;
    setModified(entry, clockNow - 3601s);
    ASSERT_TRUE(cache.artwork(path, revision, Detection::missing()));
    EXPECT_EQ(modified(entry), clockNow);
    EXPECT_EQ(cache.lastUsed(path), clockNow);
}

TEST_F(DiskCacheTest, SaveIsSkippedWhenTheTemplateChanged)
{
    LabelTemplateDiskCache cache(root);
    const QString path = makeTemplate("t.pdf");
    const FileRevision revision = *LabelTemplateDiskCache::revision(path);
    // Records the state of the file before it is changed, to be compared by save() later.
    const PDFFileRevision stamp(path);
    const QByteArray bytes = *LabelTemplateDiskCache::encoded(artworkFor(revision), revision);

    // The digest given is not that of the template, and no stamp is passed, so the content itself
    // must be checked.
    cache.save(bytes, path, FileRevision{QString(64, 'b')}, std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(cache.entryPath(path)));

    writeBytes(path, readAll(path) + "\n% changed\n");
    cache.save(bytes, path, revision, stamp);
    EXPECT_FALSE(QFileInfo::exists(cache.entryPath(path)));

    // The same old digest is now accepted, because the stamp matches the file as it is. A matching
    // stamp is therefore enough for save(), and callers must take it from the state they actually
    // rendered.
    cache.save(bytes, path, revision, PDFFileRevision(path));
    EXPECT_TRUE(QFileInfo::exists(cache.entryPath(path)));
}

TEST_F(DiskCacheTest, RemoveDeletesEntriesAndReportsOnlyRealFailures)
{
    LabelTemplateDiskCache cache(root);
    const QString kept = makeTemplate("a.pdf", 1);
    const QString gone = makeTemplate("b.pdf", 2);
    saveEntry(cache, kept);
    saveEntry(cache, gone);

    // never.pdf has no entry, and that is not a failure: the wish that no entry exists is already
    // met.
    EXPECT_EQ(cache.remove({gone, dir.filePath("never.pdf")}), QStringList());
    EXPECT_FALSE(QFileInfo::exists(cache.entryPath(gone)));
    EXPECT_EQ(cache.indexedEntries(), 1);

    // A folder where the entry should be cannot be unlinked: that one failure is reported.
    QDir().mkpath(cache.entryPath(dir.filePath("odd.pdf")) + "/inner");
    // The failing path comes first, so the deletion of kept shows that one failure does not stop
    // the rest.
    const QStringList failures = cache.remove({dir.filePath("odd.pdf"), kept});
    ASSERT_EQ(failures.size(), 1);
    EXPECT_FALSE(failures.front().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(cache.entryPath(kept)));
    EXPECT_EQ(cache.indexedEntries(), 0);
    // The byte total must fall along with the count, or later writes would evict entries for space
    // that is already free.
    EXPECT_EQ(cache.storedBytes(), 0);
}

TEST_F(DiskCacheTest, LegacyCleanUpDeletesOnlyEntryFilesOfTheOlderGenerations)
{
    // Upper-case digits, which must count as hex just like the lower-case ones below.
    const QString hex(64, 'A');
    const QString parent = dir.filePath("Veltrane");
    for (const char* folder : {"TemplatePreviews-v1", "TemplatePreviews-v2"}) {
        const QString legacy = parent + "/" + folder;
        QDir().mkpath(legacy);
        writeBytes(legacy + "/" + hex + ".preview", "x");
        writeBytes(legacy + "/" + QString(64, 'f') + ".preview", "x");
        writeBytes(legacy + "/" + QString(63, 'f') + ".preview", "x");
        // This name has 64 characters before the extension but not 64 hex digits, so checking the
        // length alone would delete it.
        writeBytes(legacy + "/" + QString(63, 'f') + QString::fromUtf8("é.preview"), "x");
        writeBytes(legacy + "/" + QString(64, 'g') + ".preview", "x");
        writeBytes(legacy + "/notes.txt", "x");
        // A folder and a symbolic link with perfectly valid entry names: both must stay because
        // they are not regular files.
        QDir().mkpath(legacy + "/" + QString(64, 'c') + ".preview");
        QFile::link(legacy + "/notes.txt", legacy + "/" + QString(64, 'd') + ".preview");
    }
    const QStringList kept = {QString(63, 'f') + ".preview", QString(63, 'f') + QString::fromUtf8("é.preview"),
                              QString(64, 'c') + ".preview", QString(64, 'd') + ".preview",
                              QString(64, 'g') + ".preview", "notes.txt"};

    // Conditions not met: nothing happens.
    for (const QString& other : {dir.filePath("Veltrane/TemplatePreviews-v4"), dir.filePath("Other/TemplatePreviews-v3")})
        LabelTemplateDiskCache(other).cleanLegacyPreviews();
    QDir().mkpath(dir.filePath("real"));
    // The link leads to the same older folders, so a clean-up that followed it would delete real
    // entries. The parent folder has to be a real one.
    QFile::link(parent, dir.filePath("real/Veltrane"));
    LabelTemplateDiskCache(dir.filePath("real/Veltrane/TemplatePreviews-v3")).cleanLegacyPreviews();
    // Eight items were made in the folder: six files, one folder and one link. Two of them are
    // deletable, which leaves the six names in kept after the real clean-up.
    EXPECT_EQ(QDir(parent + "/TemplatePreviews-v1").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size(), 8);

    LabelTemplateDiskCache(root).cleanLegacyPreviews();
    for (const char* folder : {"TemplatePreviews-v1", "TemplatePreviews-v2"}) {
        QStringList left = QDir(parent + "/" + folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
        QStringList expected = kept;
        expected.sort();
        // Both lists are sorted the same way here, because the name order used by QDir can differ
        // from that of QStringList::sort().
        left.sort();
        EXPECT_EQ(left, expected) << folder;
    }
}

TEST_F(DiskCacheTest, ContentDigestFollowsTheSignatureRule)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        bool hasDigest;
    };
    // The signature must lie wholly within the first 1024 bytes: 1019 spaces plus 5 characters end
    // at 1024, while 1020 plus 5 end at 1025 and are refused.
    const std::vector<Case> cases = {
        {"empty", {}, false},
        {"signature at 0", "%PDF-1.4\n", true},
        {"signature ends at byte 1024", QByteArray(1019, ' ') + "%PDF-", true},
        {"signature starts at 1020", QByteArray(1020, ' ') + "%PDF-", false},
        {"no signature", QByteArray(300000, 'x'), false},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath("digest.bin");
        writeBytes(path, c.bytes);
        EXPECT_EQ(LabelTemplateDiskCache::revision(path).has_value(), c.hasDigest) << c.name;
    }
    EXPECT_FALSE(LabelTemplateDiskCache::revision(dir.path()));
    EXPECT_FALSE(LabelTemplateDiskCache::revision(dir.filePath("missing.pdf")));
    // A FIFO is refused at once instead of blocking the reader.
    const QString fifo = dir.filePath("pipe.pdf");
    // Opening a FIFO for reading normally waits for a writer, and there is none here, so a
    // blocking open would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_FALSE(LabelTemplateDiskCache::revision(fifo));

    // Several chunks: the digest is sha256sum's, as bare lowercase hex.
    QByteArray big = "%PDF-1.7\n";
    // Varying numbers make chunks differ, so one that is skipped, repeated or swapped changes the
    // digest. The product reaches about 565 million, which fits in an int.
    for (int i = 0; big.size() < 700000; ++i)
        big += QByteArray::number(i * 7919) + ' ';
    const QString path = dir.filePath("big.pdf");
    writeBytes(path, big);
    QProcess sha;
    sha.start("sha256sum", {path});
    ASSERT_TRUE(sha.waitForFinished(10000));
    const QString expected = QString::fromLatin1(sha.readAllStandardOutput()).section(' ', 0, 0);
    // Catches a tool that printed nothing usable before its output is taken as the expected value.
    ASSERT_EQ(expected.size(), 64);
    EXPECT_EQ(LabelTemplateDiskCache::revision(path)->digest, expected);
}

TEST_F(DiskCacheTest, DefaultRootIsTheGenericCacheFolder)
{
    // Only the end is compared, because the part before it depends on the user's environment.
    EXPECT_TRUE(LabelTemplateDiskCache::defaultRoot().endsWith("/Veltrane/TemplatePreviews-v3"));
    EXPECT_EQ(LabelTemplateDiskCache::shared().root(), LabelTemplateDiskCache::defaultRoot());
}

} // namespace
