/*
 * Checks private folders that are owned through a file lock: an object creates a folder with an
 * owner file, holds the lock on that file while it lives, and removes the folder at its end. A
 * process that dies loses its lock but leaves the folder, and the clean-up functions look for such
 * leftovers by prefix, UUID and free lock. Since they delete whole folders, many tests here check
 * what must be kept. The fixture fakes leftovers inside one process, and one test uses a helper
 * program to hold a real lock from outside. Split folders have an extra rule about their contents,
 * and unlocked copies use the same scheme under their own prefix.
 */
#include "pdfservices/TemporaryPDFFile.h"
#include "pdfservices/UnlockedPDFCopy.h"
#include "platform/fs/UuidText.h"
#include "support/TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace {

using TestFiles::put;
using TestFiles::entries;
using TestFiles::present;

const QString snapshot = TemporaryPDFFile::snapshotDirectoryPrefix;
const QString split = TemporaryPDFFile::splitDirectoryPrefix;

// lstat describes a link itself and not its target. A failure gives 07777, which matches neither
// of the modes expected below.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(path.toUtf8().constData(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

// True when nobody holds the lock of `folder`'s owner file (the probe drops it again).
bool ownerLockIsFree(const QString& folder)
{
    const int fd = ::open((folder + "/.quillmark-owner").toUtf8().constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    // A missing owner file, or one that is a link because of O_NOFOLLOW, also reads as not free,
    // so tests that need the file to exist check that separately.
    if (fd < 0)
        return false;
    // flock belongs to the open file and not to the process, so this second open conflicts with a
    // lock held elsewhere in the same test. LOCK_NB makes it report that instead of waiting.
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

class OwnedFolders : public ::testing::Test {
protected:
    QTemporaryDir base;

    // What a process that died leaves behind: the folder and its owner file, nobody holding the lock.
    QString abandoned(const QString& prefix, const QString& uuid = UuidText::generate())
    {
        // `uuid` is used as given, without a check, which lets tests build folder names that
        // clean-up has to reject.
        const QString folder = base.filePath(prefix + uuid);
        EXPECT_TRUE(QDir().mkdir(folder));
        put(folder + "/.quillmark-owner", {});
        return folder;
    }
};

} // namespace

TEST_F(OwnedFolders, CreatesLockedPrivateFolderAndRemovesItOnRelease)
{
    // Held by pointer so that the release can be triggered in the middle of the test and its
    // effect inspected.
    auto file = std::make_unique<TemporaryPDFFile>(QStringLiteral("报告 1.pdf"), base.path(), snapshot);
    const QFileInfo folder(file->directory());
    EXPECT_EQ(folder.absolutePath(), base.path());
    ASSERT_TRUE(folder.fileName().startsWith(snapshot));
    const QString uuid = folder.fileName().mid(snapshot.size());
    EXPECT_TRUE(UuidText::parse(uuid));
    EXPECT_EQ(uuid, uuid.toUpper());
    EXPECT_EQ(file->path(), file->directory() + QStringLiteral("/报告 1.pdf"));
    EXPECT_EQ(modeOf(file->directory()), 0700u);
    EXPECT_EQ(modeOf(file->directory() + "/.quillmark-owner"), 0600u);
    EXPECT_EQ(entries(file->directory()), QStringList{".quillmark-owner"}); // the file is the user's to make
    EXPECT_EQ(entries(base.path()), QStringList{folder.fileName()});          // no ".new" left
    EXPECT_FALSE(ownerLockIsFree(file->directory()));
    // Without close-on-exec a child process would inherit the descriptor and keep the lock alive
    // after its owner had died, so the folder would look used.
    EXPECT_EQ(::fcntl(file->lease(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

    // Release removes everything inside, without following links out of the folder.
    QTemporaryDir outside;
    put(outside.filePath("keep"), "keep");
    put(file->path());
    ASSERT_TRUE(QDir().mkpath(file->directory() + "/sub/deeper"));
    // The link leads to a folder outside, so a removal that followed it would delete "keep".
    ASSERT_TRUE(QFile::link(outside.path(), file->directory() + "/sub/out"));
    file.reset();
    EXPECT_TRUE(entries(base.path()).isEmpty());
    EXPECT_EQ(entries(outside.path()), QStringList{"keep"});
}

TEST_F(OwnedFolders, RefusesNamesThatAreNotOneComponentAndCreatesNothing)
{
    // Covers the empty name, the two directory names, the reserved owner file and slashes in the
    // middle, at the end and at the start.
    for (const QString& name : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral(".quillmark-owner"),
                                QStringLiteral("a/b.pdf"), QStringLiteral("a.pdf/"), QStringLiteral("/a.pdf")}) {
        EXPECT_THROW(TemporaryPDFFile(name, base.path(), snapshot), TemporaryPDFFile::InvalidFileName) << name.toStdString();
        EXPECT_TRUE(entries(base.path()).isEmpty()) << name.toStdString();
    }
    EXPECT_EQ(TemporaryPDFFile::InvalidFileName().message(), QStringLiteral("文件名无效。"));
    // A valid name with a missing base folder is a different failure: it comes from the system,
    // and the base is not created on the way.
    EXPECT_THROW(TemporaryPDFFile(QStringLiteral("a.pdf"), base.filePath("missing"), snapshot), SystemError);
}

TEST_F(OwnedFolders, CleanUpRemovesOnlyAbandonedFoldersNamedPrefixPlusUuid)
{
    QTemporaryDir outside;
    put(outside.filePath("keep"), "keep");
    const QString removedUpper = abandoned(snapshot);
    // New folders use upper case, but clean-up accepts a UUID in lower case as well.
    const QString removedLower = abandoned(snapshot, UuidText::generate().toLower());
    ASSERT_TRUE(QFile::link(outside.filePath("keep"), removedUpper + "/link")); // removed, target kept
    ASSERT_TRUE(QDir().mkpath(removedUpper + "/a/b"));

    const TemporaryPDFFile alive(QStringLiteral("a.pdf"), base.path(), snapshot);
    // From here on each item breaks one condition for removal. This one and the next three have a
    // free owner lock and are kept because of their names alone.
    const QString badUuid = abandoned(snapshot, QStringLiteral("not-a-uuid"));
    // Braces are the form in which Qt writes a UUID by default, yet such a folder name does not
    // match.
    const QString braced = abandoned(snapshot, "{" + UuidText::generate() + "}");
    const QString suffixed = abandoned(snapshot, UuidText::generate() + ".new");
    const QString otherPrefix = abandoned(QStringLiteral(".workbench-unlocked-"));
    const QString plainFile = base.filePath(snapshot + UuidText::generate());
    put(plainFile);
    // Without an owner file there is no lock to test, so nothing shows that the folder was
    // abandoned and it stays.
    const QString noOwner = base.filePath(snapshot + UuidText::generate());
    ASSERT_TRUE(QDir().mkdir(noOwner));
    const QString ownerIsLink = base.filePath(snapshot + UuidText::generate());
    ASSERT_TRUE(QDir().mkdir(ownerIsLink));
    // The real owner file lies outside and is unlocked. Following the link would make the folder
    // look abandoned.
    put(outside.filePath("owner"), {});
    ASSERT_TRUE(QFile::link(outside.filePath("owner"), ownerIsLink + "/.quillmark-owner"));
    // A link named like a folder, pointing at an abandoned folder: neither is touched.
    const QString linkTarget = base.filePath("target");
    ASSERT_TRUE(QDir().mkdir(linkTarget));
    put(linkTarget + "/.quillmark-owner", {});
    const QString link = base.filePath(snapshot + UuidText::generate());
    ASSERT_TRUE(QFile::link(linkTarget, link));

    TemporaryPDFFile::cleanAbandonedFiles(base.path(), snapshot);

    EXPECT_FALSE(present(removedUpper));
    EXPECT_FALSE(present(removedLower));
    EXPECT_EQ(entries(outside.path()), (QStringList{"keep", "owner"}));
    for (const QString& kept : {alive.directory(), badUuid, braced, suffixed, otherPrefix, plainFile, noOwner, ownerIsLink, link,
                                linkTarget + "/.quillmark-owner"})
        EXPECT_TRUE(present(kept)) << kept.toStdString();
    // The clean-up attempt on the living folder failed without disturbing its lock, which is still
    // held afterwards.
    EXPECT_FALSE(ownerLockIsFree(alive.directory()));
}

TEST_F(OwnedFolders, CleanUpLeavesAFolderLockedByAnotherProcessUntilThatProcessDies)
{
    // The helper is a separate program expected beside the test binary; it creates a folder like
    // the ones above and keeps it until its input closes.
    const QString helper = QCoreApplication::applicationDirPath() + "/owned_folder_holder";
    ASSERT_TRUE(QFileInfo(helper).isExecutable()) << helper.toStdString();
    auto start = [&](QProcess& process) {
        process.start(helper, {base.path(), snapshot});
        EXPECT_TRUE(process.waitForStarted(5000));
        // The folder's path is the helper's first line of output. Waiting for it means that
        // clean-up does not run before the folder is there.
        EXPECT_TRUE(process.waitForReadyRead(5000)) << process.readAllStandardError().toStdString();
        return QString::fromUtf8(process.readLine()).trimmed();
    };

    QProcess owner;
    const QString held = start(owner);
    ASSERT_TRUE(present(held + "/.quillmark-owner")) << held.toStdString();
    TemporaryPDFFile::cleanAbandonedFiles(base.path(), snapshot);
    EXPECT_TRUE(present(held + "/.quillmark-owner"));
    owner.closeWriteChannel(); // the owner ends normally and removes its own folder
    ASSERT_TRUE(owner.waitForFinished(5000));
    EXPECT_EQ(owner.exitCode(), 0);
    EXPECT_FALSE(present(held));

    QProcess crashing;
    const QString left = start(crashing);
    crashing.kill(); // the system drops the lock, the folder stays behind
    // Waiting for the end matters, because the lock is certain to be gone just when the killed
    // process has closed its descriptors.
    ASSERT_TRUE(crashing.waitForFinished(5000));
    ASSERT_TRUE(present(left));
    TemporaryPDFFile::cleanAbandonedFiles(base.path(), snapshot);
    EXPECT_FALSE(present(left));
}

TEST_F(OwnedFolders, SplitFolderIsRemovedOnlyWhenItHoldsNothingButNumberedPdfs)
{
    const QString clean = abandoned(split);
    // The last name is 2^64 - 1, the largest number that fits in 64 unsigned bits, and it still
    // counts as numbered.
    for (const char* name : {"3.pdf", "0.pdf", "12.pdf", "18446744073709551615.pdf"})
        put(clean + "/" + name);

    QTemporaryDir outside;
    put(outside.filePath("target.pdf"));
    struct Extra {
        const char* name;
        enum { file, link, folder } kind;
    };
    // The near misses include a leading zero, an upper-case extension, signs, no digits and 2^64,
    // one more than the limit. "4.pdf" and "5.pdf" have valid names but are a link and a folder,
    // so the kind of entry counts too.
    const Extra extras[] = {{"notes.txt", Extra::file}, {".DS_Store", Extra::file}, {"03.pdf", Extra::file},
                            {"3.PDF", Extra::file},     {"+7.pdf", Extra::file},    {"-0.pdf", Extra::file},
                            {".pdf", Extra::file},      {"3.pdf.pdf", Extra::file}, {"18446744073709551616.pdf", Extra::file},
                            {"4.pdf", Extra::link},     {"5.pdf", Extra::folder},   {"sub", Extra::folder}};
    std::vector<QString> untouched;
    for (const Extra& extra : extras) {
        // One folder per extra entry, so that an entry wrongly accepted cannot hide behind another
        // that is rightly refused.
        const QString folder = abandoned(split);
        put(folder + "/3.pdf");
        const QString path = folder + "/" + extra.name;
        if (extra.kind == Extra::file)
            put(path);
        else if (extra.kind == Extra::link)
            ASSERT_TRUE(QFile::link(outside.filePath("target.pdf"), path));
        else
            ASSERT_TRUE(QDir().mkdir(path));
        untouched.push_back(path);
    }
    // Other prefixes are removed whatever they hold.
    const QString snapshotFolder = abandoned(snapshot);
    put(snapshotFolder + "/notes.txt");

    TemporaryPDFFile::cleanAbandonedFiles(base.path(), split);

    EXPECT_FALSE(present(clean));
    for (const QString& path : untouched) {
        const QString folder = QFileInfo(path).path();
        EXPECT_TRUE(present(path)) << path.toStdString();
        // The decision covers the folder as a whole: the valid 3.pdf stays when something beside
        // it is foreign.
        EXPECT_TRUE(present(folder + "/3.pdf")) << path.toStdString();
        // Clean-up must let go of the lock after it decides to keep a folder, or a later run would
        // take the folder for one in use.
        EXPECT_TRUE(ownerLockIsFree(folder)) << path.toStdString();
    }
    EXPECT_TRUE(present(outside.filePath("target.pdf")));
    // Cleaning one prefix leaves the others alone, even when their folders are abandoned.
    EXPECT_TRUE(present(snapshotFolder));
    TemporaryPDFFile::cleanAbandonedFiles(base.path(), snapshot);
    EXPECT_FALSE(present(snapshotFolder));
}

TEST_F(OwnedFolders, UnlockedCopiesHaveTheirOwnPrefixAndCleanUp)
{
    auto copy = std::make_unique<UnlockedPDFCopy>(base.path());
    const QString name = QFileInfo(copy->directory()).fileName();
    ASSERT_TRUE(name.startsWith(".workbench-unlocked-"));
    EXPECT_TRUE(UuidText::parse(name.mid(QStringLiteral(".workbench-unlocked-").size())));
    // The name is fixed and not chosen by the caller, so there is no file name to check here.
    EXPECT_EQ(copy->path(), copy->directory() + "/unlocked.pdf");
    EXPECT_FALSE(ownerLockIsFree(copy->directory()));

    const QString abandonedCopy = abandoned(QStringLiteral(".workbench-unlocked-"));
    put(abandonedCopy + "/unlocked.pdf");
    const QString abandonedSnapshot = abandoned(snapshot);
    UnlockedPDFCopy::cleanAbandonedCopies(base.path());
    EXPECT_FALSE(present(abandonedCopy));
    EXPECT_TRUE(present(abandonedSnapshot));
    // The living copy has the same prefix as the abandoned one beside it, so it is the held lock
    // that saves it.
    EXPECT_TRUE(present(copy->directory()));

    const QString folder = copy->directory();
    copy.reset();
    EXPECT_FALSE(present(folder));
}
