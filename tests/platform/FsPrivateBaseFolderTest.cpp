/*
 * Checks that PrivateBaseFolder::path makes a folder for the current user under a given root, and
 * that it returns nothing when an entry of that name is unsuitable. The tests put a wrong entry in
 * place first, with a single property off, then call the function.
 */
#include "platform/fs/PrivateBaseFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class FsPrivateBaseFolder : public ::testing::Test {
protected:
    QTemporaryDir root;
    // Named after the effective user: user 1000 gets quillmark-1000.
    QString expected() const { return root.path() + QStringLiteral("/quillmark-") + QString::number(::geteuid()); }
    // Uses lstat, so a link is not mistaken for its target. On failure it returns 07777, which no
    // test expects, so a missing folder fails the comparison.
    mode_t modeOf(const QString& path) const
    {
        struct stat st {};
        return ::lstat(path.toUtf8().constData(), &st) == 0 ? st.st_mode & 07777 : 07777;
    }
};

} // namespace

TEST_F(FsPrivateBaseFolder, CreatesPrivateFolderAndReusesIt)
{
    // The umask belongs to the whole process, so it is put back before the first ASSERT, which
    // could leave the test early.
    const mode_t previous = ::umask(0); // with no umask at all the folder is still private
    const auto made = PrivateBaseFolder::path(root.path());
    ::umask(previous);
    ASSERT_TRUE(made);
    EXPECT_EQ(*made, expected());
    EXPECT_EQ(modeOf(expected()), 0700u);
    EXPECT_EQ(PrivateBaseFolder::path(root.path()), expected());
}

TEST_F(FsPrivateBaseFolder, RefusesAndNeverRepairsAnUnsafeFolder)
{
    ASSERT_TRUE(QDir().mkdir(expected()));
    ASSERT_EQ(::chmod(expected().toUtf8().constData(), 0755), 0);
    EXPECT_FALSE(PrivateBaseFolder::path(root.path()));
    EXPECT_EQ(modeOf(expected()), 0755u);
}

TEST_F(FsPrivateBaseFolder, RefusesALinkOrAFileInItsPlace)
{
    ASSERT_TRUE(QDir().mkdir(root.filePath("elsewhere")));
    // The target has the right mode and owner, so being a link is the one reason to refuse it.
    ASSERT_EQ(::chmod(root.filePath("elsewhere").toUtf8().constData(), 0700), 0);
    ASSERT_TRUE(QFile::link(root.filePath("elsewhere"), expected()));
    EXPECT_FALSE(PrivateBaseFolder::path(root.path()));
    ASSERT_TRUE(QFile::remove(expected()));

    QFile file(expected());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_FALSE(PrivateBaseFolder::path(root.path()));
}

TEST_F(FsPrivateBaseFolder, RefusesAFolderOfAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the folder away";
    ASSERT_TRUE(QDir().mkdir(expected()));
    ASSERT_EQ(::chmod(expected().toUtf8().constData(), 0700), 0);
    // Only the owner is wrong here, as the mode is already 0700. Giving a folder away needs root,
    // hence the skip above.
    ASSERT_EQ(::chown(expected().toUtf8().constData(), 4242, 4242), 0);
    EXPECT_FALSE(PrivateBaseFolder::path(root.path()));
}
