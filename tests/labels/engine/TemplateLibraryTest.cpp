/*
 * Tests of how template records are coded as JSON and how the library keeps them: listing, order,
 * renaming, page rules, removal, cleanup of staging folders and detections stored later. Most
 * cases plant folders directly on disk, call the library and read the files back, so they check
 * the stored format and not just returned values. Edits to one template go through a lock on its
 * folder; some tests hold that lock themselves to fix the order of events. The last test runs a
 * second process on the same root to show that edits from both sides survive.
 */
#include "labels/engine/TemplateLibrary.h"

#include "labels/engine/LabelTemplateDiskCache.h"
#include "pdfservices/FilePublisher.h"
#include "platform/async/Cancellation.h"
#include "platform/fs/FileOperations.h"
#include "platform/fs/UuidText.h"
#include "support/LabelFixtures.h"
#include "support/PdfFixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using Detection = LabelArtwork::Detection;
using LibraryError = TemplateLibrary::LibraryError;

namespace {

// A template with one placeholder, or two, and `extraPages` pages after it.
QByteArray templateBytes(int placeholders = 1, int extraPages = 0)
{
    return LabelFixtures::placeholderTemplate(placeholders, extraPages);
}

// A missing or unreadable file gives empty bytes, so a before-and-after comparison is meaningful
// only for a file that exists.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Returns the text of a UserError as a value, so that it can be compared in one line. Other
// exceptions pass through and fail the test, and a call that succeeds gives the marker text at the
// end, which equals no real message.
template <typename F>
QString userMessageOf(F&& f)
{
    try {
        f();
    } catch (const UserError& error) {
        return error.message();
    }
    return QStringLiteral("<no error>");
}

// An open folder holding its exclusive flock, as another writer would (flock locks of separate
// open files conflict within one process too).
struct HeldLock {
    // LOCK_NB makes the test fail at once, and not hang, if somebody else holds the lock.
    // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor and with it the
    // lock.
    explicit HeldLock(const QString& folder)
        : fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    }
    ~HeldLock() { release(); }
    // Closing the only descriptor drops the lock. Setting fd to -1 lets the destructor run after
    // an early release without closing a number that may have been reused.
    void release()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    int fd;
};

// Gives each test its own root and a library whose detection answers missing at once, without
// looking at the page. Tests that need a detection put it into the record themselves.
class TemplateLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Neither of the two folders exists yet; tests call prepareStorage() before they plant
        // anything.
        root = dir.path() + QStringLiteral("/Veltrane/TransparencyLabels");
        TemplateLibrary::Services services = TemplateLibrary::Services::standard();
        services.detect = [](const QString&, const LabelArtwork::FileRevision&) { return Detection::missing(); };
        library = std::make_unique<TemplateLibrary>(root, services);
    }

    // The optional fields stay unset and the id is new on each call, so two records never share a
    // folder unless a test wants them to.
    static TemplateRecord record(const QString& name, double created)
    {
        TemplateRecord r;
        r.id = QUuid::createUuid();
        r.name = name;
        r.created = created;
        return r;
    }

    // A template folder written directly, as an earlier version or another process left it.
    QString plant(const TemplateRecord& r, const QString& folderName = {})
    {
        // A folder name other than the id lets a test plant the same id in lower case or a record
        // that does not belong to its folder.
        const QString folder = root + u'/' + (folderName.isEmpty() ? r.idText() : folderName);
        EXPECT_TRUE(QDir().mkpath(folder));
        PdfFixtures::writeFile(folder + QStringLiteral("/template.pdf"), templateBytes());
        PdfFixtures::writeFile(folder + QStringLiteral("/record.json"), r.encoded());
        return folder;
    }

    // Spells the folder as idText() does, in upper case, so it does not fit a template planted
    // under another name.
    QString recordPath(const TemplateRecord& r) const { return root + u'/' + r.idText() + QStringLiteral("/record.json"); }

    // Keeps the order of the listing, which the order tests compare.
    std::vector<QString> names(const TemplateLibrary::Listing& listing) const
    {
        std::vector<QString> out;
        for (const TemplateRecord& r : listing.records)
            out.push_back(r.name);
        return out;
    }

    QTemporaryDir dir;
    QString root;
    std::unique_ptr<TemplateLibrary> library;
};

// --- Record coding ---

TEST(TemplateRecordCoding, WritesKeysInOrderCompactAndReadsBack)
{
    TemplateRecord r;
    // Given in lower case with braces, but written in upper case without them.
    r.id = QUuid(QStringLiteral("{12345678-9abc-def0-1234-56789abcdef0}"));
    // The quotation mark must be escaped in the output, while the slash and the Chinese characters
    // are written as they are.
    r.name = QStringLiteral("价签\"/");
    r.created = 1.5;
    // The settings are left at their defaults, yet the expected text spells each one out, so a
    // stored rule does not depend on later defaults.
    r.numberStyle = PDFPageNumbering::Style{PDFPageNumbering::Mode::fit, {}};
    r.barcodeDetection = LabelTemplateDetection::Result{{QString(64, u'a')}, 2, Detection::found({0.1, 0.2, 0.3, 0.3})};
    r.normalized = true;

    const QByteArray expected =
        "{\"id\":\"12345678-9ABC-DEF0-1234-56789ABCDEF0\",\"name\":\"价签\\\"/\",\"created\":1.5,"
        "\"numberStyle\":{\"mode\":\"fit\",\"settings\":{\"position\":\"bottomRight\",\"bottomMillimeters\":3,"
        "\"sideMillimeters\":5,\"font\":\"LiberationSans-Bold\",\"fontPoints\":12}},"
        "\"barcodeDetection\":{\"revision\":{\"digest\":\"" + QByteArray(64, 'a') + "\"},\"algorithmVersion\":2,"
        "\"detection\":{\"found\":{\"_0\":[[0.1,0.2],[0.3,0.3]]}}},\"normalized\":true}";
    // Compared byte by byte: key order, missing white space and number format all belong to the
    // stored format.
    EXPECT_EQ(r.encoded(), expected);
    EXPECT_EQ(TemplateRecord::decoded(r.encoded()), r);

    TemplateRecord bare = r;
    // Optional fields without a value are left out, not written as null, although the reader
    // accepts null too.
    bare.numberStyle.reset();
    bare.barcodeDetection.reset();
    bare.normalized.reset();
    EXPECT_EQ(bare.encoded(), "{\"id\":\"12345678-9ABC-DEF0-1234-56789ABCDEF0\",\"name\":\"价签\\\"/\",\"created\":1.5}");
}

TEST(TemplateRecordCoding, ReadsStrictly)
{
    const QByteArray id = "\"id\":\"12345678-9abc-def0-1234-56789abcdef0\"";
    struct Case {
        const char* what;
        QByteArray json;
        bool reads;
    };
    // The reader is lenient about what does no harm, such as key order, unknown keys, null for
    // optional fields and the letter case of the id. It refuses a missing id, a value of the wrong
    // type and a detection that names two outcomes at once. The braced id is refused although it
    // holds the same digits.
    const std::vector<Case> cases = {
        {"lower-case id, integer date, nulls, unknown key", "{" + id + ",\"name\":\"a\",\"created\":7,\"numberStyle\":null,"
                                                            "\"barcodeDetection\":null,\"normalized\":null,\"x\":1}", true},
        {"escaped slash", "{" + id + ",\"name\":\"a\\/b\",\"created\":0}", true},
        {"keys in another order", "{\"created\":0,\"name\":\"a\"," + id + "}", true},
        {"no id", "{\"name\":\"a\",\"created\":0}", false},
        {"braced id", "{\"id\":\"{12345678-9abc-def0-1234-56789abcdef0}\",\"name\":\"a\",\"created\":0}", false},
        {"name not text", "{" + id + ",\"name\":3,\"created\":0}", false},
        {"created as text", "{" + id + ",\"name\":\"a\",\"created\":\"0\"}", false},
        {"flag as text", "{" + id + ",\"name\":\"a\",\"created\":0,\"normalized\":\"true\"}", false},
        {"detection of another shape", "{" + id + ",\"name\":\"a\",\"created\":0,\"barcodeDetection\":{\"revision\":{\"digest\":\"d\"},"
                                       "\"algorithmVersion\":2,\"detection\":{\"missing\":{},\"found\":{}}}}", false},
        {"page rule of another shape", "{" + id + ",\"name\":\"a\",\"created\":0,\"numberStyle\":{\"mode\":\"Fit\"}}", false},
        {"array", "[]", false},
        {"not JSON", "{" + id, false},
    };
    for (const Case& c : cases) {
        bool read = true;
        try {
            TemplateRecord::decoded(c.json);
        } catch (const TemplateRecord::CodingError&) {
            read = false;
        }
        EXPECT_EQ(read, c.reads) << c.what;
    }
    const TemplateRecord r = TemplateRecord::decoded("{" + id + ",\"name\":\"a\",\"created\":7}");
    EXPECT_EQ(r.idText(), QStringLiteral("12345678-9ABC-DEF0-1234-56789ABCDEF0"));
    // created counts from 2001-01-01 UTC, so 7 gives 978307200 + 7 = 978307207 in Unix time.
    EXPECT_EQ(r.createdDate(), QDateTime::fromSecsSinceEpoch(978307207, QTimeZone::utc()));
}

TEST(TemplateRecordCoding, NonFiniteNumberFailsTheWrite)
{
    TemplateRecord r;
    r.id = QUuid::createUuid();
    // JSON has no form for NaN or infinity, so encoding must throw before such a record could
    // reach the disk.
    r.created = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(r.encoded(), TemplateRecord::CodingError);
    // Made finite again, so that the second throw can only come from the infinite number in the
    // detection.
    r.created = 0;
    r.barcodeDetection = LabelTemplateDetection::Result{{QStringLiteral("d")}, 2,
                                                        Detection::found({std::numeric_limits<double>::infinity(), 0, 1, 1})};
    EXPECT_THROW(r.encoded(), TemplateRecord::CodingError);
}

TEST(TemplateRecordCoding, ExportFilenames)
{
    // 23:30 UTC is already the next day in UTC+8.
    const QDateTime date(QDate(2025, 3, 7), QTime(23, 30), QTimeZone::utc());
    // The offset is in seconds. 23:30 on 7 March plus eight hours is 07:30 on 8 March, hence
    // 20250308 in each expected name.
    const QTimeZone zone(8 * 3600);
    const QString longName = QString(100, QChar(0x4EF7)); // 300 UTF-8 bytes
    // The endings .pdf go in any letter case and repeatedly, so "a.PDF.pdf" becomes "a". Slash,
    // colon, the control character and the zero-width space each turn into a hyphen, and leading
    // dots are dropped. A name with nothing left gets the fixed fallback. The long name is cut to
    // 57 characters: 57 * 3 = 171 bytes, and the nine bytes of "_20250308" make 180; one more
    // character would give 183.
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("价签.PDF"), QStringLiteral("价签_20250308.pdf")},
        {QStringLiteral("a/b:c.pdf.pdf"), QStringLiteral("a-b-c_20250308.pdf")},
        {QStringLiteral("a.PDF.pdf"), QStringLiteral("a_20250308.pdf")},
        {QStringLiteral(".pdf"), QStringLiteral("码标生成_20250308.pdf")},
        {QStringLiteral("   "), QStringLiteral("码标生成_20250308.pdf")},
        {QStringLiteral("..x"), QStringLiteral("x_20250308.pdf")},
        {QStringLiteral("a\u0007b\u200Bc"), QStringLiteral("a-b-c_20250308.pdf")},
        {longName, QString(57, QChar(0x4EF7)) + QStringLiteral("_20250308.pdf")},
    };
    for (const auto& [name, expected] : cases) {
        TemplateRecord r;
        r.name = name;
        EXPECT_EQ(r.exportFilename(date, zone), expected) << name.toStdString();
    }
    TemplateRecord r;
    r.name = longName;
    // chopped() takes off the date and the ending, 13 characters, which leaves the shortened name
    // alone.
    const QString stem = r.exportFilename(date, zone).chopped(QStringLiteral("_20250308.pdf").size());
    // The 9 puts the date part back into the sum, so the limit of 180 bytes covers name and date
    // but not ".pdf". It is counted in UTF-8 bytes, not characters.
    EXPECT_LE(stem.toUtf8().size() + 9, 180);
}

// --- Storage and listing ---

TEST_F(TemplateLibraryTest, NewRootIsCreatedAndListsNothing)
{
    library->prepareStorage();
    EXPECT_TRUE(QFileInfo(root).isDir());
    const TemplateLibrary::Listing listing = library->records();
    EXPECT_TRUE(listing.records.empty());
    EXPECT_EQ(listing.skipped, 0);
    // With nothing skipped there is no warning at all, not an empty one.
    EXPECT_FALSE(listing.warning());
}

TEST_F(TemplateLibraryTest, ListingSkipsUnreadableEntriesAndIgnoresOtherNames)
{
    library->prepareStorage();
    const TemplateRecord good = record(QStringLiteral("good"), 10);
    const QString goodFolder = plant(good);
    // These three entries have names that are no ids, so they are ignored silently and do not
    // count as skipped.
    ASSERT_TRUE(QDir(root).mkdir(QStringLiteral("notes")));
    PdfFixtures::writeFile(root + QStringLiteral("/readme.txt"), "x");
    PdfFixtures::writeFile(root + QStringLiteral("/.hidden"), "x");

    // From here on come the five entries that have an id as name but cannot be listed: a plain
    // file, a link to a good folder, a folder without a record, a record that is not JSON and a
    // record with an id other than its folder's.
    PdfFixtures::writeFile(root + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces), "a file");
    ASSERT_TRUE(QFile::link(goodFolder, root + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces)));
    ASSERT_TRUE(QDir(root).mkdir(QUuid::createUuid().toString(QUuid::WithoutBraces))); // no record.json
    const TemplateRecord broken = record(QStringLiteral("broken"), 1);
    // plant() writes a valid record first; this replaces it with one that cannot be decoded.
    PdfFixtures::writeFile(plant(broken) + QStringLiteral("/record.json"), "{not json");
    const TemplateRecord other = record(QStringLiteral("other"), 1);
    plant(other, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()); // names another id

    const TemplateLibrary::Listing listing = library->records();
    EXPECT_EQ(names(listing), std::vector<QString>{QStringLiteral("good")});
    // One for each of the five bad entries; the three with other names are not in the count.
    EXPECT_EQ(listing.skipped, 5);
    EXPECT_EQ(listing.warning(), QStringLiteral("已跳过 5 条无法读取的模板记录，原文件已保留。"));
    EXPECT_TRUE(QFileInfo::exists(root + u'/' + broken.idText() + QStringLiteral("/record.json"))); // left untouched
    EXPECT_EQ((TemplateLibrary::Listing{{}, 1}.warning()), QStringLiteral("已跳过 1 条无法读取的模板记录，原文件已保留。"));
}

TEST_F(TemplateLibraryTest, SameIDInTwoLetterCasesIsListedOnce)
{
    library->prepareStorage();
    const TemplateRecord r = record(QStringLiteral("twice"), 1);
    plant(r);
    // A second folder for the same id, which needs a file system that tells letter cases apart.
    plant(r, r.idText().toLower());
    const TemplateLibrary::Listing listing = library->records();
    EXPECT_EQ(names(listing), std::vector<QString>{QStringLiteral("twice")});
    // The twin is reported as skipped, so the user learns that a folder was left out.
    EXPECT_EQ(listing.skipped, 1);
}

TEST_F(TemplateLibraryTest, FolderInAnotherLetterCaseIsAddressedByItsNameOnDisk)
{
    library->prepareStorage();
    const TemplateRecord r = record(QStringLiteral("lower"), 1);
    // The folder is in lower case while idText() gives upper case. A path built from the id alone
    // would therefore miss it, and each operation below has to find the name on disk.
    const QString folder = plant(r, r.idText().toLower());
    const std::vector<TemplateRecord> listed = library->records().records;
    ASSERT_EQ(listed.size(), 1u);
    const TemplateRecord& found = listed.front();

    // Open: the template file and its date come from the folder as named.
    EXPECT_EQ(library->pdfPath(found), folder + QStringLiteral("/template.pdf"));
    EXPECT_EQ(readBytes(library->pdfPath(found)), templateBytes());
    EXPECT_EQ(library->templateModificationDescription(found),
              QStringLiteral("模板修改 ") + FilePublisher::formattedModificationDate(
                                                 QFileInfo(folder + QStringLiteral("/template.pdf")).lastModified()));

    // Rename and a page rule are stored in that folder's record; no upper-case twin appears.
    EXPECT_EQ(library->rename(found, QStringLiteral("新名")).name, QStringLiteral("新名"));
    library->updatePageRule(found, {}, [](PDFPageNumbering::Style& style) { style.mode = PDFPageNumbering::Mode::fit; });
    const TemplateRecord stored = TemplateRecord::decoded(readBytes(folder + QStringLiteral("/record.json")));
    EXPECT_EQ(stored.name, QStringLiteral("新名"));
    ASSERT_TRUE(stored.numberStyle);
    EXPECT_EQ(stored.numberStyle->mode, PDFPageNumbering::Mode::fit);
    // An edit that built its path from the id would have made this second folder.
    EXPECT_FALSE(QFileInfo::exists(root + u'/' + r.idText()));

    library->remove(found);
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(library->records().records.empty());
}

TEST_F(TemplateLibraryTest, OversizedRecordAndOrderFilesAreUnreadableAndNeverLoaded)
{
    library->prepareStorage();
    const TemplateRecord older = record(QStringLiteral("older"), 10), newer = record(QStringLiteral("newer"), 20);
    plant(older);
    plant(newer);
    // Valid JSON followed by white space: the content would decode, the size alone refuses it.
    const TemplateRecord padded = record(QStringLiteral("padded"), 30);
    // 2 << 20 is 2 MiB of spaces; a JSON reader would skip them, so a refusal can only be due to
    // the size.
    PdfFixtures::writeFile(plant(padded) + QStringLiteral("/record.json"), padded.encoded() + QByteArray(2 << 20, ' '));
    // A sparse file of one GiB: reading it would show in the peak memory.
    const TemplateRecord huge = record(QStringLiteral("huge"), 40);
    const QString hugeRecord = plant(huge) + QStringLiteral("/record.json");
    // truncate() lengthens the file without writing data, so it takes hardly any disk space, but
    // reading it in would need one GiB of memory.
    ASSERT_EQ(::truncate(QFile::encodeName(hugeRecord).constData(), off_t(1) << 30), 0);
    // The older template stands first, the reverse of the default order, so the listing shows
    // whether the file was applied.
    const QByteArray order = "[\"" + older.idText().toUtf8() + "\",\"" + newer.idText().toUtf8() + "\"]";
    PdfFixtures::writeFile(root + QStringLiteral("/.template-order.json"), order + QByteArray(5 << 20, ' '));

    struct rusage before {}, after {};
    getrusage(RUSAGE_SELF, &before);
    const TemplateLibrary::Listing listing = library->records();
    getrusage(RUSAGE_SELF, &after);
    // On Linux ru_maxrss is in KiB, so the limit is 100 MiB, far below the GiB that loading the
    // record would take.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 100 * 1024);
    // The order file is ignored too: newest first.
    EXPECT_EQ(names(listing), (std::vector<QString>{QStringLiteral("newer"), QStringLiteral("older")}));
    // The padded and the huge record; the order file that was ignored does not count.
    EXPECT_EQ(listing.skipped, 2);
    EXPECT_EQ(listing.warning(), QStringLiteral("已跳过 2 条无法读取的模板记录，原文件已保留。"));
    EXPECT_EQ(QFileInfo(hugeRecord).size(), qint64(1) << 30); // left as it was

    // Editing such a template reports the unreadable record and writes nothing.
    EXPECT_EQ(userMessageOf([&] { library->rename(padded, QStringLiteral("x")); }), QStringLiteral("模板记录格式无效。"));
    // The same order without padding applies.
    PdfFixtures::writeFile(root + QStringLiteral("/.template-order.json"), order);
    EXPECT_EQ(names(library->records()), (std::vector<QString>{QStringLiteral("older"), QStringLiteral("newer")}));
}

// By creation time alone the order is C, B, A, D (400, 300, 200, 100), which is what an unusable
// file falls back to.
TEST_F(TemplateLibraryTest, OrderFileDecidesTheListOrder)
{
    library->prepareStorage();
    const TemplateRecord a = record(QStringLiteral("A"), 200), b = record(QStringLiteral("B"), 300);
    const TemplateRecord c = record(QStringLiteral("C"), 400), d = record(QStringLiteral("D"), 100);
    for (const TemplateRecord& r : {a, b, c, d})
        plant(r);
    const QByteArray A = '"' + a.idText().toUtf8() + '"', B = '"' + b.idText().toUtf8() + '"';
    const QByteArray ghost = '"' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8() + '"';
    // Templates that the file does not name come first, newest first, and then the named ones in
    // file order: with [B, A] that gives C, D, B, A. A repeated id counts at its first place, and
    // an id without a template has no effect. A file of another shape, or with a single entry that
    // is no id, is ignored as a whole, so the last case does not move A.
    const std::vector<std::pair<QByteArray, std::vector<QString>>> cases = {
        {"[" + B + "," + A + "]", {"C", "D", "B", "A"}},
        {"[" + A + "," + B + "," + A + "]", {"C", "D", "A", "B"}},
        {"[" + ghost + "," + B + "]", {"C", "A", "D", "B"}},
        {"{\"order\":[" + A + "]}", {"C", "B", "A", "D"}},
        {"not json", {"C", "B", "A", "D"}},
        {"[" + A + ",\"nonsense\"]", {"C", "B", "A", "D"}},
    };
    for (const auto& [file, expected] : cases) {
        PdfFixtures::writeFile(root + QStringLiteral("/.template-order.json"), file);
        EXPECT_EQ(names(library->records()), expected) << file.toStdString();
    }
}

TEST_F(TemplateLibraryTest, SaveOrderWritesOnTheOrderQueueAndTheLastCallWins)
{
    library->prepareStorage();
    const TemplateRecord a = record(QStringLiteral("A"), 2), b = record(QStringLiteral("B"), 1);
    plant(a);
    plant(b);
    const QString orderPath = root + QStringLiteral("/.template-order.json");

    // The completion runs on another thread, so a promise carries its result and the id of that
    // thread back to the test.
    std::promise<std::pair<std::optional<QString>, std::thread::id>> first;
    library->saveOrder({a, b}, [&](std::optional<QString> failure) { first.set_value({failure, std::this_thread::get_id()}); });
    // Given no completion, and queued behind the first call; the later order must be the one that
    // stays.
    library->saveOrder({b, a});
    // The listing reads the order on the same queue, so it sees both writes without a flush.
    EXPECT_EQ(names(library->records()), (std::vector<QString>{QStringLiteral("B"), QStringLiteral("A")}));
    const auto [failure, thread] = first.get_future().get();
    EXPECT_FALSE(failure);
    EXPECT_NE(thread, std::this_thread::get_id());
    // The file is a compact array of upper-case ids, without spaces.
    EXPECT_EQ(readBytes(orderPath), "[\"" + b.idText().toUtf8() + "\",\"" + a.idText().toUtf8() + "\"]");

    // An empty list deletes the file, and deleting nothing is no failure either.
    for (int round = 0; round < 2; ++round) {
        std::promise<std::optional<QString>> done;
        library->saveOrder({}, [&](std::optional<QString> f) { done.set_value(f); });
        EXPECT_EQ(done.get_future().get(), std::nullopt);
        EXPECT_FALSE(QFileInfo::exists(orderPath));
    }

    // A failure reaches the completion as text: the root is gone.
    TemplateLibrary elsewhere(dir.path() + QStringLiteral("/missing"));
    std::promise<std::optional<QString>> failed;
    elsewhere.saveOrder({a}, [&](std::optional<QString> f) { failed.set_value(f); });
    EXPECT_EQ(failed.get_future().get(), QStringLiteral("文件不存在。"));
    TemplateLibrary::waitForOrderWrites();
}

// --- Record edits ---

TEST_F(TemplateLibraryTest, RenameTrimsAndRefusesEmptyNames)
{
    library->prepareStorage();
    const TemplateRecord r = record(QStringLiteral("old"), 1);
    plant(r);
    const QByteArray before = readBytes(recordPath(r));
    EXPECT_EQ(userMessageOf([&] { library->rename(r, QStringLiteral("   ")); }), QStringLiteral("请输入数据名称。"));
    // The ideographic space U+3000 and the line break count as white space too, so this name is
    // empty after trimming.
    EXPECT_EQ(userMessageOf([&] { library->rename(r, QStringLiteral("\u3000\n")); }), QStringLiteral("请输入数据名称。"));
    EXPECT_EQ(readBytes(recordPath(r)), before);

    const TemplateRecord renamed = library->rename(r, QStringLiteral("  价签 "));
    EXPECT_EQ(renamed.name, QStringLiteral("价签"));
    // The returned record has to equal the stored one, since a caller goes on working with it.
    EXPECT_EQ(TemplateRecord::decoded(readBytes(recordPath(r))), renamed);
}

TEST_F(TemplateLibraryTest, EditsApplyToTheStoredRecordSoOthersFieldsSurvive)
{
    library->prepareStorage();
    // The caller's copy is out of date from here on: it knows neither the detection stored below
    // nor the later new name.
    const TemplateRecord stale = record(QStringLiteral("n"), 1);
    plant(stale);
    // Another writer stored a detection after the caller read its copy.
    TemplateRecord onDisk = stale;
    onDisk.barcodeDetection = LabelTemplateDetection::Result{{QString(64, u'b')}, 2, Detection::missing()};
    PdfFixtures::writeFile(recordPath(stale), onDisk.encoded());

    const TemplateRecord renamed = library->rename(stale, QStringLiteral("m"));
    // The detection comes from the disk, as the caller's copy has none. Writing that copy back
    // would have erased it.
    EXPECT_EQ(renamed.barcodeDetection, onDisk.barcodeDetection);

    PDFPageNumbering::Settings defaults;
    defaults.fontPoints = 20;
    defaults.position = PDFPageNumbering::Position::bottomLeft;
    PDFPageNumbering::Style seen;
    // The record has no page rule yet, so the edit starts from mode off with the given defaults
    // and not with the built-in ones. The copy in seen shows what the edit was handed.
    const TemplateRecord ruled = library->updatePageRule(stale, defaults, [&](PDFPageNumbering::Style& style) {
        seen = style;
        style.mode = PDFPageNumbering::Mode::overlay;
    });
    EXPECT_EQ(seen, (PDFPageNumbering::Style{PDFPageNumbering::Mode::off, defaults}));
    EXPECT_EQ(ruled.numberStyle, (PDFPageNumbering::Style{PDFPageNumbering::Mode::overlay, defaults}));
    // Still the name from the rename, although the passed record says "n": only the id of the
    // argument picks the record.
    EXPECT_EQ(ruled.name, QStringLiteral("m"));
    EXPECT_EQ(TemplateRecord::decoded(readBytes(recordPath(stale))), ruled);

    // A failing edit writes nothing.
    const QByteArray before = readBytes(recordPath(stale));
    // The edit throws before anything is written, and its exception reaches the caller unchanged.
    EXPECT_THROW(library->update(stale, [](TemplateRecord&) { throw LibraryError::emptyName(); }), LibraryError);
    EXPECT_EQ(readBytes(recordPath(stale)), before);
}

TEST_F(TemplateLibraryTest, RecordOfAnotherIDIsNotUpdated)
{
    library->prepareStorage();
    const TemplateRecord r = record(QStringLiteral("n"), 1);
    const QString folder = plant(r);
    TemplateRecord stranger = record(QStringLiteral("stranger"), 1);
    // The folder keeps the id of the first record but now holds another one. Renaming must refuse,
    // or it would change a record the caller did not mean.
    PdfFixtures::writeFile(folder + QStringLiteral("/record.json"), stranger.encoded());
    const QByteArray before = readBytes(folder + QStringLiteral("/record.json"));
    EXPECT_EQ(userMessageOf([&] { library->rename(r, QStringLiteral("x")); }),
              QStringLiteral("无法更新这条模板记录，请重新打开码标生成后重试。"));
    EXPECT_EQ(readBytes(folder + QStringLiteral("/record.json")), before);
}

TEST_F(TemplateLibraryTest, EditWaitingForTheLockWhileTheFolderIsRemovedIsUnavailable)
{
    library->prepareStorage();
    const TemplateRecord r = record(QStringLiteral("n"), 1);
    const QString folder = plant(r);
    HeldLock holder(folder);
    // Runs on its own thread, because the rename blocks until this one releases the lock.
    auto edit = std::async(std::launch::async, [&] { return userMessageOf([&] { library->rename(r, QStringLiteral("x")); }); });
    EXPECT_EQ(edit.wait_for(150ms), std::future_status::timeout); // waiting for the lock
    // Deleting the folder does not end the lock, which belongs to the open descriptor. The waiting
    // edit therefore gets its lock only after the release, on a folder that no longer has a name,
    // and must notice that.
    ASSERT_TRUE(FileOperations::removeTree(folder));
    holder.release();
    EXPECT_EQ(edit.get(), QStringLiteral("无法更新这条模板记录，请重新打开码标生成后重试。"));
    // The edit must not bring the folder back by writing a record into its path.
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(TemplateLibraryTest, RemovalWaitsForTheFolderLockAndReportsAMissingFolder)
{
    library->prepareStorage();
    const TemplateRecord r = record(QStringLiteral("n"), 1);
    const QString folder = plant(r);
    HeldLock holder(folder);
    auto removal = std::async(std::launch::async, [&] { library->remove(r); });
    EXPECT_EQ(removal.wait_for(150ms), std::future_status::timeout);
    // Still complete while another holds the lock, so removal deletes nothing before it has the
    // lock.
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/record.json")));
    holder.release();
    // get() also rethrows what remove() threw on its thread, so a failed removal fails the test.
    removal.get();
    EXPECT_FALSE(QFileInfo::exists(folder));

    try {
        library->remove(r);
        ADD_FAILURE() << "removing a missing folder succeeded";
    } catch (const SystemError& error) {
        // A folder that is already gone is reported as an error with its system code, not taken
        // for success.
        EXPECT_EQ(error.code(), ENOENT);
    }
}

TEST_F(TemplateLibraryTest, PrepareStorageRemovesOnlyAbandonedStagingFolders)
{
    library->prepareStorage();
    // Builds a folder as an unfinished import leaves it: the hidden prefix, a suffix and the given
    // files.
    const auto staging = [&](const QString& suffix, const std::vector<const char*>& files) {
        const QString folder = root + QStringLiteral("/.quillmark-import-") + suffix;
        EXPECT_TRUE(QDir().mkpath(folder));
        for (const char* file : files)
            PdfFixtures::writeFile(folder + u'/' + QLatin1String(file), "x");
        return folder;
    };
    // The five folders differ in one point each: a held lock, nothing special, one extra file, an
    // id in lower case and a suffix that is no id.
    const QString live = staging(UuidText::generate(), {"template.pdf", "record.json"});
    const QString abandoned = staging(UuidText::generate(), {"template.pdf", "record.json"});
    const QString crowded = staging(UuidText::generate(), {"template.pdf", "record.json", "notes.txt"});
    const QString lowerCase = staging(QUuid::createUuid().toString(QUuid::WithoutBraces), {"record.json"});
    const QString notUuid = staging(QStringLiteral("not-a-uuid"), {"template.pdf", "record.json"});

    // The lock is what tells an import still running from one whose process has ended, as the
    // kernel frees a flock when its last descriptor closes.
    HeldLock importer(live);
    library->prepareStorage();
    EXPECT_TRUE(QFileInfo::exists(live + QStringLiteral("/record.json")));
    EXPECT_FALSE(QFileInfo::exists(abandoned));
    EXPECT_FALSE(QFileInfo::exists(lowerCase));
    // The two files an import writes are removed, the foreign one is kept, and so the folder stays
    // as well.
    EXPECT_EQ(QDir(crowded).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("notes.txt")});
    // Without an id in its name the folder is not taken for an import, and both files stay.
    EXPECT_EQ(QDir(notUuid).entryList(QDir::Files).size(), 2);
}

// --- Small reads ---

TEST_F(TemplateLibraryTest, ModificationLineUsesTheTemplateFileElseTheCreationTime)
{
    library->prepareStorage();
    // The fraction shows in the second half: the expected time below is made from whole seconds
    // only.
    const TemplateRecord r = record(QStringLiteral("n"), 700000000.25);
    const QString folder = plant(r);
    const QDateTime mtime(QDate(2024, 5, 6), QTime(7, 8, 9), QTimeZone::utc());
    const struct timespec times[2] = {{0, UTIME_OMIT}, {mtime.toSecsSinceEpoch(), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(folder + QStringLiteral("/template.pdf")).constData(), times, 0), 0);
    EXPECT_EQ(library->templateModificationDescription(r), QStringLiteral("模板修改 ") + FilePublisher::formattedModificationDate(mtime));

    // Without the template file there is no modification time to show, so the creation time from
    // the record takes its place.
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/template.pdf")));
    const QDateTime created = QDateTime::fromSecsSinceEpoch(978307200 + 700000000, QTimeZone::utc());
    EXPECT_EQ(library->templateModificationDescription(r), QStringLiteral("模板修改 ") + FilePublisher::formattedModificationDate(created));
}

TEST_F(TemplateLibraryTest, ManagedRecordOnlyForTemplatePdfInAUuidFolder)
{
    library->prepareStorage();
    const TemplateRecord r = record(QStringLiteral("n"), 1);
    const QString folder = plant(r);
    const QString json = folder + QStringLiteral("/record.json");
    EXPECT_EQ(TemplateLibrary::readManagedRecord(folder + QStringLiteral("/template.pdf"), json), r);
    // The file name is compared with its letter case, so this path is not taken for a library
    // template although the record beside it is fine.
    EXPECT_EQ(TemplateLibrary::readManagedRecord(folder + QStringLiteral("/Template.pdf"), json), std::nullopt);

    const QString staging = root + QStringLiteral("/.quillmark-import-") + r.idText();
    ASSERT_TRUE(QDir().mkpath(staging));
    PdfFixtures::writeFile(staging + QStringLiteral("/record.json"), r.encoded());
    // The record is valid and its id is in the folder name, but the prefix makes it a staging
    // folder, which is not yet a template.
    EXPECT_EQ(TemplateLibrary::readManagedRecord(staging + QStringLiteral("/template.pdf"), staging + QStringLiteral("/record.json")),
              std::nullopt);

    PdfFixtures::writeFile(json, record(QStringLiteral("other"), 1).encoded());
    // The folder is named by an id and the record decodes, yet the two ids differ, so nothing is
    // returned.
    EXPECT_EQ(TemplateLibrary::readManagedRecord(folder + QStringLiteral("/template.pdf"), json), std::nullopt);
}

TEST_F(TemplateLibraryTest, PersistedDetectionMustMatchTheFileAsScanned)
{
    library->prepareStorage();
    const TemplateRecord r = record(QStringLiteral("n"), 1);
    const QString folder = plant(r);
    const QString pdf = folder + QStringLiteral("/template.pdf");
    const QString json = folder + QStringLiteral("/record.json");
    const LabelArtwork::FileRevision digest = *LabelTemplateDiskCache::revision(pdf);
    const LabelTemplateDetection::Result result{digest, 2, Detection::found({0.1, 0.3, 0.2, 0.3})};

    // Taken while the file is still the one that was scanned; persistDetection() gets it to
    // compare with the file at the time of writing.
    const PDFFileRevision stamp(pdf);
    TemplateLibrary::persistDetection(result, r, pdf, json, stamp);
    EXPECT_EQ(TemplateRecord::decoded(readBytes(json)).barcodeDetection, result);

    // The file changed after the scan: by stamp (a different size) and by digest.
    PdfFixtures::writeFile(json, r.encoded());
    PdfFixtures::writeFile(pdf, templateBytes(2));
    const QByteArray before = readBytes(json);
    // The mismatch ends as a cancellation and not as an error message: the result is out of date
    // and is dropped.
    EXPECT_THROW(TemplateLibrary::persistDetection(result, r, pdf, json, stamp), TaskCancelled);
    // Without a stamp only the digest in the result can reveal the change.
    EXPECT_THROW(TemplateLibrary::persistDetection(result, r, pdf, json, std::nullopt), TaskCancelled);
    EXPECT_EQ(readBytes(json), before);
}

// --- Two processes ---

TEST_F(TemplateLibraryTest, TwoProcessesLoseNoRecordAndLeaveNoHalfWrittenFile)
{
    library->prepareStorage();
    std::vector<TemplateRecord> own;
    // Six templates of our own give this process something to remove while the peer adds others.
    for (int i = 0; i < 6; ++i) {
        own.push_back(record(QStringLiteral("own-%1").arg(i), i));
        plant(own.back());
    }
    const QString source = dir.path() + QStringLiteral("/source.pdf");
    // Three pages, so the peer's imports have to cut the file down as well as copy it.
    PdfFixtures::writeFile(source, templateBytes(1, 2));

    const int imports = 8, renames = 3;
    QProcess peer;
    // The helper program is expected beside the test binary. It imports the source eight times,
    // renames the results and prints their ids.
    peer.start(QCoreApplication::applicationDirPath() + QStringLiteral("/library_peer"),
               {root, QStringLiteral("import-rename"), source, QString::number(imports), QString::number(renames)});
    ASSERT_TRUE(peer.waitForStarted());

    // While the peer imports and renames: list, give the peer's templates a page rule (the same
    // record files the peer rewrites) and remove our own templates.
    std::set<QUuid> ruled;
    int listings = 0;
    const PDFPageNumbering::Settings defaults;
    const auto pass = [&] {
        const TemplateLibrary::Listing listing = library->records();
        ++listings;
        // Zero in each pass: a half-written record or a folder moved into place too early would
        // show up here as skipped.
        EXPECT_EQ(listing.skipped, 0);
        for (const TemplateRecord& r : listing.records) {
            if (r.name.startsWith(QStringLiteral("own")) || ruled.count(r.id))
                continue;
            library->updatePageRule(r, defaults, [](PDFPageNumbering::Style& s) { s.mode = PDFPageNumbering::Mode::fit; });
            ruled.insert(r.id);
        }
        if (!own.empty()) {
            // One goes per pass, so six passes use up the list and the imported templates remain.
            library->remove(own.back());
            own.pop_back();
        }
    };
    // A timeout of 0 only asks whether the peer has ended, so the passes follow each other without
    // a pause and overlap its work as much as possible.
    while (!peer.waitForFinished(0))
        pass();
    // One more pass after the end catches templates that arrived after the last listing; otherwise
    // they would lack the page rule checked below.
    pass();
    ASSERT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();

    std::set<QUuid> imported;
    for (const QByteArray& line : peer.readAllStandardOutput().split('\n'))
        if (!line.isEmpty())
            imported.insert(*UuidText::parse(QString::fromLatin1(line)));
    // A set drops repeats, so the count also shows that no two imports got the same id.
    ASSERT_EQ(int(imported.size()), imports);

    const TemplateLibrary::Listing listing = library->records();
    EXPECT_EQ(listing.skipped, 0);
    ASSERT_EQ(listing.records.size(), std::size_t(imports));
    for (const TemplateRecord& r : listing.records) {
        EXPECT_TRUE(imported.count(r.id));
        // Both writers' edits are in the record: no read-modify-write lost the other's change.
        EXPECT_TRUE(r.name.startsWith(QStringLiteral("renamed-")) && r.name.endsWith(QStringLiteral("-%1").arg(renames - 1)))
            << r.name.toStdString();
        EXPECT_EQ(r.numberStyle, (PDFPageNumbering::Style{PDFPageNumbering::Mode::fit, defaults}));
        // Set by the peer's import and still there after the edits from both processes.
        EXPECT_EQ(r.normalized, true);
        // Atomic replaces leave no temporary file behind.
        EXPECT_EQ(QDir(root + u'/' + r.idText()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  (QStringList{QStringLiteral("record.json"), QStringLiteral("template.pdf")}));
    }
    // Hidden folders are included, so a staging folder left over from an import would raise the
    // count above 8.
    EXPECT_EQ(QDir(root).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot).size(), imports);
    // At least two listings mean that one ran in the loop, before the peer was seen to have ended,
    // and not only the final pass.
    EXPECT_GT(listings, 1);
}

} // namespace
