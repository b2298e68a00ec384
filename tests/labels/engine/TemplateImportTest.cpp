/*
 * Tests of importing a label template and of compacting one that already lies in the library, run
 * against real PDF files in a temporary folder. An import goes from a source file to a hidden
 * staging folder, then through detection, and ends as a folder named by the record's id. The
 * fixture builds libraries whose detection or file digest can be intercepted, so a test can look
 * at the disk, cancel or swap a file in the middle of the work. Results are read back from disk
 * and compared with outside tools, not only with the record that the call returns.
 */
#include "labels/engine/TemplateLibrary.h"

#include "labels/engine/LabelTemplateDiskCache.h"
#include "labels/engine/LabelTemplateScanCache.h"
#include "platform/async/Cancellation.h"
#include "platform/fs/UuidText.h"
#include "support/Await.h"
#include "support/FidelityFixtures.h"
#include "support/LabelFixtures.h"
#include "support/PdfFixtures.h"
#include "support/ProtectedPdfFixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stop_token>

using Detection = LabelArtwork::Detection;
using Region = LabelArtwork::Region;

namespace {

// The exact text a failed import must carry when page one cannot be read; the comparison is
// literal, so a changed wording in the library has to be repeated here.
const QString invalidPDFMessage = QStringLiteral("无法读取 PDF 的第 1 页，请选择可打开的 PDF 文件。");

// The page count is 1 + extraPages: templateBytes(1, 2) gives three pages, which the compaction
// tests rely on.
QByteArray templateBytes(int placeholders = 1, int extraPages = 0)
{
    return LabelFixtures::placeholderTemplate(placeholders, extraPages);
}

// A file that cannot be opened reads as empty, so compare the result with content known not to be
// empty.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Checkers we did not write: pdfinfo for the page count, sha256sum for the content digest.
int pdfinfoPages(const QString& path)
{
    int exit = -1;
    const QByteArray out = ProtectedPdfFixtures::runTool(QStringLiteral("pdfinfo"), {path}, &exit);
    EXPECT_EQ(exit, 0);
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(QString::fromUtf8(out));
    // -1 stands for output without a page count, which no expected count equals.
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

QString sha256sum(const QString& path)
{
    // The tool prints the digest first and the file name after it; a SHA-256 in hex is 64
    // characters.
    return QString::fromLatin1(ProtectedPdfFixtures::runTool(QStringLiteral("sha256sum"), {path}).left(64));
}

struct timespec modificationTime(const QString& path)
{
    // stat is used because its time has nanoseconds, which the import test checks.
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    return st.st_mtim;
}

void setModificationTime(const QString& path, struct timespec time)
{
    // The first entry is the access time; UTIME_OMIT leaves it as it is, so only the modification
    // time changes.
    const struct timespec times[2] = {{0, UTIME_OMIT}, time};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

QStringList entries(const QString& folder)
{
    // Hidden and System make dot folders show up, which is how a leftover staging folder would be
    // noticed. The names come back sorted, so record.json stands before template.pdf in the
    // expected lists. A folder that does not exist gives an empty list as well.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

class TemplateImportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The root is only named here, not created. Source files lie beside it in the temporary
        // folder, so they do not appear in entries(root).
        root = dir.path() + QStringLiteral("/library");
    }

    // A library whose detection runs `hook` first, then the label engine's own detection.
    std::unique_ptr<TemplateLibrary> library(std::function<void(const QString& staged)> hook = {},
                                             std::function<std::optional<LabelArtwork::FileRevision>(const QString&)> revision = {})
    {
        TemplateLibrary::Services services = TemplateLibrary::Services::standard();
        // Taken before the field is replaced, so that the new function can still hand over to the
        // standard detection.
        const auto standardDetect = services.detect;
        services.detect = [hook, standardDetect](const QString& path, const LabelArtwork::FileRevision& rev) {
            if (hook)
                hook(path);
            return standardDetect(path, rev);
        };
        if (revision)
            services.revision = revision;
        // Each call builds a new object on the same root, so what one instance did reaches the
        // next only through the disk.
        return std::make_unique<TemplateLibrary>(root, services);
    }

    QString source(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.path() + u'/' + name;
        PdfFixtures::writeFile(path, bytes);
        return path;
    }

    // A template folder as an earlier version left it: any number of pages, no normalized flag.
    TemplateRecord plantLegacy(const QByteArray& pdf, std::optional<LabelTemplateDetection::Result> detection = {})
    {
        TemplateRecord r;
        r.id = QUuid::createUuid();
        r.name = QStringLiteral("legacy.pdf");
        r.created = 5;
        // The normalized flag stays unset, which is what marks the record as one that compaction
        // still has to handle.
        r.barcodeDetection = detection;
        const QString folder = root + u'/' + r.idText();
        EXPECT_TRUE(QDir().mkpath(folder));
        PdfFixtures::writeFile(folder + QStringLiteral("/template.pdf"), pdf);
        TemplateLibrary::save(r, folder);
        return r;
    }

    TemplateRecord stored(const TemplateRecord& r)
    {
        // Reads the file rather than a returned record, so a test sees what was really written. It
        // looks in the folder spelled as idText() gives it.
        return TemplateRecord::decoded(readBytes(root + u'/' + r.idText() + QStringLiteral("/record.json")));
    }

    QTemporaryDir dir;
    QString root;
};

// --- Import ---

TEST_F(TemplateImportTest, ImportKeepsPageOneUnderTheUsersNameAndTime)
{
    // Three pages go in, so the page count of 1 below shows that two were dropped.
    const QByteArray bytes = templateBytes(1, 2);
    const QString user = source(QStringLiteral("价签.pdf"), bytes);
    // The nanoseconds are not zero on purpose: a copy that kept whole seconds only would fail the
    // check below.
    setModificationTime(user, {1700000000, 123456789});
    const TemplateRecord r = library()->importTemplate(user, user);

    const QString pdf = root + u'/' + r.idText() + QStringLiteral("/template.pdf");
    EXPECT_EQ(r.name, QStringLiteral("价签.pdf"));
    EXPECT_EQ(r.normalized, true);
    EXPECT_EQ(pdfinfoPages(pdf), 1);
    EXPECT_EQ(modificationTime(pdf).tv_sec, 1700000000);
    EXPECT_EQ(modificationTime(pdf).tv_nsec, 123456789);
    ASSERT_TRUE(r.barcodeDetection);
    // The digest belongs to the stored one-page file, not to the three-page source.
    EXPECT_EQ(r.barcodeDetection->revision.digest, sha256sum(pdf));
    EXPECT_EQ(r.barcodeDetection->algorithmVersion, LabelTemplateDetection::algorithmVersion);
    EXPECT_TRUE(r.barcodeDetection->detection.isFound());
    // created counts seconds from 2001-01-01 UTC, which is 978307200 in Unix time. The tolerance
    // of 60 seconds covers the run time of the import.
    EXPECT_NEAR(QDateTime::currentDateTimeUtc().toSecsSinceEpoch() - 978307200, r.created, 60);
    EXPECT_EQ(stored(r), r);
    // The template folder is the only entry, so the staging folder is gone.
    EXPECT_EQ(entries(root), QStringList{r.idText()});
    EXPECT_EQ(readBytes(user), bytes); // the user's file is only read
}

TEST_F(TemplateImportTest, ImportFillsALockedHiddenStagingFolderThenMovesIt)
{
    // Filled in by the hook, which runs in the middle of the import; the checks after the call
    // would fail on an empty path if the hook had not run.
    QString stagingSeen;
    auto importer = library([&](const QString& staged) {
        // The page is written, the record not yet; the folder is hidden from listings and locked.
        stagingSeen = QFileInfo(staged).path();
        EXPECT_EQ(entries(root), QStringList{QFileInfo(stagingSeen).fileName()});
        EXPECT_EQ(entries(stagingSeen), QStringList{QStringLiteral("template.pdf")});
        EXPECT_EQ(pdfinfoPages(staged), 1);
        // A second open gives a separate open file, so its flock conflicts with the importer's
        // although both are in one process. LOCK_NB makes the call fail with EWOULDBLOCK instead
        // of waiting for an import that is itself waiting for this hook.
        const int fd = ::open(QFile::encodeName(stagingSeen).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        EXPECT_EQ(errno, EWOULDBLOCK);
        ::close(fd);
        const TemplateLibrary::Listing listing = TemplateLibrary(root).records();
        EXPECT_TRUE(listing.records.empty());
        // Zero skipped means that the staging folder is passed over and not counted as an
        // unreadable template.
        EXPECT_EQ(listing.skipped, 0);
        // Another process cleaning up abandoned imports leaves this live one alone.
        QProcess peer;
        peer.start(QCoreApplication::applicationDirPath() + QStringLiteral("/library_peer"), {root, QStringLiteral("prepare")});
        EXPECT_TRUE(peer.waitForFinished(10000));
        EXPECT_EQ(peer.readAllStandardOutput().trimmed(), "prepared");
        EXPECT_TRUE(QFileInfo::exists(staged));
    });
    const QString user = source(QStringLiteral("a.pdf"), templateBytes(1));
    const TemplateRecord r = importer->importTemplate(user, user);

    // The staging name already holds the final id, so the finished folder differs from it only by
    // the prefix.
    EXPECT_EQ(QFileInfo(stagingSeen).fileName(), QStringLiteral(".quillmark-import-") + r.idText());
    EXPECT_FALSE(QFileInfo::exists(stagingSeen));
    EXPECT_EQ(entries(root), QStringList{r.idText()});
    EXPECT_EQ(entries(root + u'/' + r.idText()), (QStringList{QStringLiteral("record.json"), QStringLiteral("template.pdf")}));
}

// Covers the two results other than a single find: two placeholders are stored as multiple(2),
// none as missing. Both are valid outcomes that are kept with the record, and the import succeeds.
TEST_F(TemplateImportTest, DetectionOutcomeIsStoredWithTheRecord)
{
    const struct {
        int placeholders;
        Detection expected;
    } cases[] = {{2, Detection::multiple(2)}, {0, Detection::missing()}};
    for (const auto& c : cases) {
        const QString user = source(QStringLiteral("t%1.pdf").arg(c.placeholders), templateBytes(c.placeholders));
        const TemplateRecord r = library()->importTemplate(user, user);
        ASSERT_TRUE(r.barcodeDetection) << c.placeholders;
        EXPECT_EQ(r.barcodeDetection->detection, c.expected);
        EXPECT_EQ(stored(r).barcodeDetection, r.barcodeDetection);
    }
}

TEST_F(TemplateImportTest, TemplateWithTwoPlaceholdersCannotTakeACsvLink)
{
    const QString user = source(QStringLiteral("two.pdf"), templateBytes(2));
    auto importer = library();
    const TemplateRecord r = importer->importTemplate(user, user);
    LabelTemplateDiskCache disk(dir.path() + QStringLiteral("/cache"));
    LabelTemplateScanCache scans(disk);
    // The cache gets the path of the stored template, not of the source, so the answer concerns
    // the file in the library.
    const QString pdf = importer->pdfPath(r);
    const auto availability = await(scans.availability(pdf, {}));
    EXPECT_EQ(availability, LabelTemplateScanCache::CSVAvailability::blocked(QStringLiteral("识别到 2 个 Data Matrix，无法唯一定位")));
}

TEST_F(TemplateImportTest, FailedRecognitionStoresNoDetection)
{
    TemplateLibrary::Services services = TemplateLibrary::Services::standard();
    // Unavailable means that recognition itself failed, unlike missing, which is a result. The
    // import must still succeed, but without storing anything that could pass for an answer.
    services.detect = [](const QString&, const LabelArtwork::FileRevision&) { return Detection::unavailable(); };
    TemplateLibrary importer(root, services);
    const QString user = source(QStringLiteral("a.pdf"), templateBytes(1));
    const TemplateRecord r = importer.importTemplate(user, user);
    EXPECT_FALSE(r.barcodeDetection);
    const QByteArray json = readBytes(root + u'/' + r.idText() + QStringLiteral("/record.json"));
    // The key has to be absent altogether, not written as null.
    EXPECT_FALSE(json.contains("barcodeDetection"));
    EXPECT_TRUE(json.contains("\"normalized\":true"));
}

TEST_F(TemplateImportTest, UnreadableSourcesFailWithoutATrace)
{
    const QString plain = source(QStringLiteral("plain.pdf"), templateBytes(1));
    const QString locked = dir.path() + QStringLiteral("/locked.pdf");
    ProtectedPdfFixtures::encrypt(plain, locked, QStringLiteral("user"), QStringLiteral("owner"));
    // Four ways to fail with one message: content that is no PDF, a PDF without pages, one that
    // needs a password, and a path where nothing exists.
    const QStringList sources = {source(QStringLiteral("noise.pdf"), "%PDF-1.4 not really"),
                                 source(QStringLiteral("pageless.pdf"), PdfFixtures::minimalPdf({})), locked,
                                 dir.path() + QStringLiteral("/missing.pdf")};
    for (const QString& from : sources) {
        try {
            library()->importTemplate(from, from);
            // Reached only when the import returned without throwing.
            ADD_FAILURE() << from.toStdString() << " imported";
        } catch (const TemplateLibrary::LibraryError& error) {
            EXPECT_EQ(error.message(), invalidPDFMessage) << from.toStdString();
        }
        // The root itself may exist by now; what counts is that no staging or template folder is
        // left in it.
        EXPECT_TRUE(entries(root).isEmpty()) << from.toStdString();
    }
}

TEST_F(TemplateImportTest, FirstPageWithoutUsableSizeIsNamedSoAndLeavesNoTrace)
{
    PdfFixtures::Page noBox;
    // Without a media box the page has no size to work with, although the PDF opens.
    noBox.mediaBox.reset();
    const QString from = source(QStringLiteral("working-copy.pdf"), PdfFixtures::minimalPdf({noBox}));
    try {
        // The first argument is the file that is read, the second supplies the name shown to the
        // user. They differ here so that the message proves which one it uses.
        library()->importTemplate(from, dir.path() + QStringLiteral("/箱贴 A.pdf"));
        ADD_FAILURE() << "imported";
    } catch (const UserError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("“箱贴 A.pdf”包含无法识别尺寸的页面。"));
    }
    EXPECT_TRUE(entries(root).isEmpty());
}

// A page whose resources lead through 50 000 nested references is measured, written and searched
// without running out of stack: the import ends with a record, here one without a placeholder.
TEST_F(TemplateImportTest, ResourcesBehindAVeryDeepChainOfReferencesImportWithoutACrash)
{
    const QString from = source(QStringLiteral("chain.pdf"), FidelityFixtures::deepChainPdf(50000));
    const TemplateRecord r = library()->importTemplate(from, from);
    ASSERT_TRUE(r.barcodeDetection);
    EXPECT_EQ(r.barcodeDetection->detection, Detection::missing());
    EXPECT_EQ(pdfinfoPages(library()->pdfPath(r)), 1);
}

TEST_F(TemplateImportTest, CancellationBeforeTheMoveLeavesNothing)
{
    const QString user = source(QStringLiteral("a.pdf"), templateBytes(1));
    std::stop_source stop;
    Cancellation::Scope scope(stop.get_token());
    // The hook runs when the page is already in the staging folder, so the stop arrives with files
    // on disk that have to be cleared away.
    auto importer = library([&](const QString&) { stop.request_stop(); });
    EXPECT_THROW(importer->importTemplate(user, user), TaskCancelled);
    EXPECT_TRUE(entries(root).isEmpty());

    // Cancelled before it starts: not even the root is made.
    QDir(root).removeRecursively();
    // The stop source stays stopped, so this second call is cancelled from its beginning.
    EXPECT_THROW(importer->importTemplate(user, user), TaskCancelled);
    EXPECT_FALSE(QFileInfo::exists(root));
}

// --- Compaction ---

TEST_F(TemplateImportTest, CompactionLeavesNormalizedAndLinkedTemplatesAlone)
{
    auto compactor = library();
    // Planted without the flag, then saved again with it. The file keeps three pages, so the flag
    // alone must make compaction leave it.
    TemplateRecord flagged = plantLegacy(templateBytes(1, 2));
    flagged.normalized = true;
    TemplateLibrary::save(flagged, root + u'/' + flagged.idText());
    compactor->compactTemplateIfNeeded(flagged);
    EXPECT_EQ(pdfinfoPages(compactor->pdfPath(flagged)), 3);

    // The template folder is a link to a real legacy folder elsewhere.
    const TemplateRecord legacy = plantLegacy(templateBytes(1, 2));
    const QString real = dir.path() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().rename(root + u'/' + legacy.idText(), real));
    // The link bears the id as its name, so it looks like a template folder. Compaction must not
    // follow it and rewrite files outside the root.
    ASSERT_TRUE(QFile::link(real, root + u'/' + legacy.idText()));
    const QByteArray json = readBytes(real + QStringLiteral("/record.json"));
    compactor->compactTemplateIfNeeded(legacy);
    EXPECT_EQ(pdfinfoPages(real + QStringLiteral("/template.pdf")), 3);
    EXPECT_EQ(readBytes(real + QStringLiteral("/record.json")), json);
}

TEST_F(TemplateImportTest, CompactionOfAOnePageTemplateOnlySetsTheFlag)
{
    const QByteArray pdf = templateBytes(1);
    // The file has to be on disk before its digest can be taken, so the record is planted first
    // and saved again with the detection.
    const TemplateRecord probe = plantLegacy(pdf);
    const QString path = root + u'/' + probe.idText() + QStringLiteral("/template.pdf");
    const LabelTemplateDetection::Result result{{sha256sum(path)}, 2, Detection::found({0.1, 0.7, 0.08, 0.06})};
    TemplateRecord legacy = probe;
    legacy.barcodeDetection = result;
    TemplateLibrary::save(legacy, root + u'/' + legacy.idText());

    library()->compactTemplateIfNeeded(legacy);
    // The bytes must be identical, so a file that already has one page is not written anew.
    EXPECT_EQ(readBytes(path), pdf);
    // Comparing the whole record shows that the flag is the only field that changed and that the
    // detection survived.
    TemplateRecord expected = legacy;
    expected.normalized = true;
    EXPECT_EQ(stored(legacy), expected);
}

TEST_F(TemplateImportTest, CompactionKeepsPageOneAndCarriesTheDetectionToTheNewDigest)
{
    const Detection found = Detection::found({0.1, 0.7, 0.08, 0.06});
    // The first round stores a detection made for the file as it stands, the second one whose
    // digest does not match the file. Only the first may be carried over; the second must be
    // dropped, since it describes other content.
    for (const bool forCurrentContent : {true, false}) {
        TemplateRecord legacy = plantLegacy(templateBytes(1, 2));
        const QString folder = root + u'/' + legacy.idText();
        const QString pdf = folder + QStringLiteral("/template.pdf");
        setModificationTime(pdf, {1600000000, 5});
        const QString oldDigest = sha256sum(pdf);
        legacy.barcodeDetection = LabelTemplateDetection::Result{{forCurrentContent ? oldDigest : QString(64, u'0')}, 2, found};
        TemplateLibrary::save(legacy, folder);

        library()->compactTemplateIfNeeded(legacy);

        EXPECT_EQ(pdfinfoPages(pdf), 1);
        EXPECT_EQ(modificationTime(pdf).tv_sec, 1600000000);
        EXPECT_EQ(entries(folder), (QStringList{QStringLiteral("record.json"), QStringLiteral("template.pdf")}));
        const TemplateRecord after = stored(legacy);
        EXPECT_EQ(after.normalized, true);
        if (forCurrentContent) {
            ASSERT_TRUE(after.barcodeDetection);
            // Dropping pages changes the bytes and so the digest. The kept detection has to name
            // the new one, or it would no longer match its file.
            EXPECT_EQ(after.barcodeDetection->revision.digest, sha256sum(pdf));
            EXPECT_NE(after.barcodeDetection->revision.digest, oldDigest);
            EXPECT_EQ(after.barcodeDetection->detection, found);
            EXPECT_EQ(after.barcodeDetection->algorithmVersion, 2);
        } else {
            EXPECT_FALSE(after.barcodeDetection);
        }
    }
}

TEST_F(TemplateImportTest, CompactionReplacesNothingWhenTheFileChangesMeanwhile)
{
    const TemplateRecord legacy = plantLegacy(templateBytes(1, 2));
    const QString folder = root + u'/' + legacy.idText();
    const QString pdf = folder + QStringLiteral("/template.pdf");
    const QByteArray replacement = templateBytes(2, 1);
    int calls = 0;
    // The third digest of the template file is the check after the first page was written; another
    // process replaces the file just before it.
    auto compactor = library({}, [&](const QString& path) {
        // The path is tested first, so digests of other files do not count. The number 3 depends
        // on how often compaction takes the digest of the template; a change there has to be
        // followed here.
        if (path == pdf && ++calls == 3)
            PdfFixtures::writeFile(pdf, replacement);
        return LabelTemplateDiskCache::revision(path);
    });
    const QByteArray json = readBytes(folder + QStringLiteral("/record.json"));
    compactor->compactTemplateIfNeeded(legacy);
    // Exactly three: after the mismatch compaction gives up and does not start over.
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(readBytes(pdf), replacement);
    EXPECT_EQ(readBytes(folder + QStringLiteral("/record.json")), json);
    // The page written in the meantime must not stay behind as a stray file.
    EXPECT_EQ(entries(folder), (QStringList{QStringLiteral("record.json"), QStringLiteral("template.pdf")}));
}

} // namespace
