/*
 * Checks the file helpers against a real temporary folder: removing trees, renaming without
 * replacing, writing a file as a whole and reading file status. The tests set up files, links and
 * a FIFO, call one helper, then look at what is left on disk. Symbolic links get the most
 * attention, because following one by mistake would change or delete something outside the path
 * that was given.
 */
#include "platform/Error.h"
#include "platform/fs/FileOperations.h"
#include "platform/fs/FileStat.h"
#include "platform/fs/StoredFile.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

using TestFiles::put;
using TestFiles::contents;
using TestFiles::entries;

// Looks at the entry itself, so a dangling link counts as existing. A check that follows links
// would report it as absent and hide leftovers.
bool exists(const QString& path) { return fileStat(path, LinkHandling::noFollow).has_value(); }

// Each test gets a fresh folder, which QTemporaryDir removes afterwards. `path` just builds a name
// inside it and creates nothing.
class FsOperations : public ::testing::Test {
protected:
    QTemporaryDir root;
    QString path(const QString& name) const { return root.filePath(name); }
};

} // namespace

TEST_F(FsOperations, RemoveTreeRemovesLinksWithoutFollowingThem)
{
    ASSERT_TRUE(QDir().mkpath(path("outside/inner")));
    put(path("outside/keep.txt"), "keep");
    put(path("outside/inner/deep.txt"), "deep");
    ASSERT_TRUE(QDir().mkpath(path("tree/a/b/c")));
    put(path("tree/a/b/c/file"), "x");
    put(path("tree/.hidden"), "x");
    ASSERT_TRUE(QFile::link(path("outside"), path("tree/a/linkToFolder")));
    ASSERT_TRUE(QFile::link(path("outside/keep.txt"), path("tree/a/b/linkToFile")));
    ASSERT_TRUE(QFile::link(path("nowhere"), path("tree/dangling")));
    // Opening a FIFO for reading blocks until a writer appears, so a removal that opened its
    // entries would hang here.
    ASSERT_EQ(::mkfifo(path("tree/a/fifo").toUtf8().constData(), 0600), 0);

    EXPECT_TRUE(FileOperations::removeTree(path("tree")));

    EXPECT_FALSE(exists(path("tree")));
    // The links inside the tree pointed at this folder and this file. Both must survive with their
    // contents.
    EXPECT_EQ(contents(path("outside/keep.txt")), "keep");
    EXPECT_EQ(contents(path("outside/inner/deep.txt")), "deep");
}

// The link is the very path given, not an entry found on the way down, so the first step of the
// removal must not follow it either.
TEST_F(FsOperations, RemoveTreeOfALinkRemovesOnlyTheLink)
{
    ASSERT_TRUE(QDir().mkpath(path("target")));
    put(path("target/file"), "x");
    ASSERT_TRUE(QFile::link(path("target"), path("link")));

    EXPECT_TRUE(FileOperations::removeTree(path("link")));
    EXPECT_FALSE(exists(path("link")));
    EXPECT_EQ(contents(path("target/file")), "x");
    EXPECT_TRUE(FileOperations::removeTree(path("missing"))); // nothing there is success
}

TEST_F(FsOperations, RenameNoReplaceRefusesAnyExistingEntry)
{
    put(path("source"), "new");
    put(path("existing"), "old");
    // The name is taken although its target doesn't exist. A test for existence that follows links
    // would call it free, and a plain rename would replace the link.
    ASSERT_TRUE(QFile::link(path("nowhere"), path("dangling")));

    // The helper returns an errno value, with 0 for success. A refusal must leave both files as
    // they were.
    EXPECT_EQ(FileOperations::renameNoReplace(path("source"), path("existing")), EEXIST);
    EXPECT_EQ(FileOperations::renameNoReplace(path("source"), path("dangling")), EEXIST);
    EXPECT_EQ(contents(path("existing")), "old");
    EXPECT_EQ(contents(path("source")), "new");
    EXPECT_FALSE(exists(path("nowhere")));

    EXPECT_EQ(FileOperations::renameNoReplace(path("source"), path("fresh")), 0);
    EXPECT_EQ(contents(path("fresh")), "new");
    EXPECT_FALSE(exists(path("source")));
    // The source was moved away just above, so the failure is now about the source and not the
    // destination.
    EXPECT_EQ(FileOperations::renameNoReplace(path("source"), path("other")), ENOENT);
}

TEST_F(FsOperations, StoredFileReplacesWholeFileAndNeverWritesThroughALink)
{
    StoredFile::write(path("record.json"), "first");
    EXPECT_EQ(contents(path("record.json")), "first");
    StoredFile::write(path("record.json"), "second, longer");
    EXPECT_EQ(contents(path("record.json")), "second, longer");
    // "second, longer" has 14 characters, one byte each.
    EXPECT_EQ(fileStat(path("record.json"))->size, 14);

    put(path("target.json"), "target");
    ASSERT_TRUE(QFile::link(path("target.json"), path("linked.json")));
    // The new file takes the place of the link, and the link's old target keeps its text. Writing
    // through the link would have changed target.json instead.
    StoredFile::write(path("linked.json"), "replaced", 0600);
    EXPECT_EQ(contents(path("target.json")), "target");
    EXPECT_EQ(QFileInfo(path("linked.json")).isSymLink(), false);
    EXPECT_EQ(contents(path("linked.json")), "replaced");
    struct stat st {};
    ASSERT_EQ(::stat(path("linked.json").toUtf8().constData(), &st), 0);
    // The mask drops the file type bits and keeps the permissions.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // The exact list also shows that no temporary file stayed behind after the four writes.
    EXPECT_EQ(entries(root.path()), (QStringList{"linked.json", "record.json", "target.json"}));
}

TEST_F(FsOperations, StoredFileFailureLeavesOldFileAndNoTemporary)
{
    try {
        // The parent folder is not created on demand. If nothing is thrown, FAIL leaves the test
        // at once.
        StoredFile::write(path("missing/record.json"), "x");
        FAIL() << "no error";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.code(), ENOENT);
    }
    // A folder in the way: the rename fails after the temporary was written.
    ASSERT_TRUE(QDir().mkpath(path("busy/inner")));
    EXPECT_THROW(StoredFile::write(path("busy"), "x"), SystemError);
    // Neither attempt left a temporary, and the folder in the way still has its contents.
    EXPECT_EQ(entries(root.path()), QStringList{"busy"});
    EXPECT_EQ(entries(path("busy")), QStringList{"inner"});
}

TEST_F(FsOperations, FileStatReadsSizeNanosecondsTypeAndIdentity)
{
    put(path("a"), "12345");
    // The first entry is the access time, the second the modification time. They differ only in
    // their nanoseconds, so reading the wrong one is noticed.
    const struct timespec times[2] = {{1700000000, 1}, {1700000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path("a").toUtf8().constData(), times, 0), 0);
    ASSERT_EQ(::link(path("a").toUtf8().constData(), path("hard").toUtf8().constData()), 0);
    ASSERT_TRUE(QFile::link(path("a"), path("soft")));

    const auto a = fileStat(path("a"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->size, 5);
    EXPECT_EQ(a->modifiedSeconds, 1700000000);
    EXPECT_EQ(a->modifiedNanoseconds, 123456789);
    EXPECT_TRUE(a->isRegularFile);
    // Nanoseconds are cut to whole milliseconds: 123456789 becomes 123.
    EXPECT_EQ(a->modificationDate().toMSecsSinceEpoch(), 1700000000123LL);
    // A hard link is the same file, and the soft link is followed by default, so both share the
    // identity. With noFollow the link is described as an entry of its own.
    EXPECT_EQ(fileStat(path("hard"))->identity, a->identity);
    EXPECT_EQ(fileStat(path("soft"))->identity, a->identity);
    const auto link = fileStat(path("soft"), LinkHandling::noFollow);
    ASSERT_TRUE(link);
    EXPECT_FALSE(link->isRegularFile);
    EXPECT_NE(link->identity, a->identity);
    EXPECT_FALSE(fileStat(root.path())->isRegularFile);
    EXPECT_FALSE(fileStat(path("missing")));
}
