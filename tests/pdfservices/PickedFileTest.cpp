/*
 * Checks how dropped or chosen files become PickedFile values, either pointing at the file itself
 * or holding a private copy of it. `FileDrop` turns URLs into one result per URL, a file or a
 * stored exception, and a drop without URLs into a single failure. `PickedFile::makeCopy` writes
 * the source into a new hidden folder, and that folder lives as long as some object shares the
 * copy. The failure tests check the error and then list the target folder, since a copy that fails
 * must leave nothing behind.
 */
#include "pdfservices/PickedFile.h"

#include "support/PdfFixtures.h"

#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

namespace {

// Hidden is needed because the copy folders start with a dot, and System because FIFOs and broken
// links would otherwise be left out of the list.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

struct stat statOf(const QString& path)
{
    // Zeroed first, so a failed stat gives the caller defined values. EXPECT is used because
    // ASSERT cannot return from a function that has a result.
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

// Runs makeCopy on a worker so that a copy that blocks fails the test instead of hanging it.
std::exception_ptr copyError(const QString& source, const QString& folder)
{
    // The async policy forces a real thread; a deferred task would run inside `get` and the
    // timeout could not work. Capturing by reference is fine because this function does not return
    // before the worker has ended.
    auto future = std::async(std::launch::async, [&] {
        try {
            PickedFile::makeCopy(source, QStringLiteral("a.pdf"), folder);
        } catch (...) {
            // The exception becomes the result of the task instead of being thrown again by `get`,
            // so callers receive it as a value and a null pointer means that the copy succeeded.
            return std::current_exception();
        }
        return std::exception_ptr();
    });
    if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "makeCopy blocked on " << source.toStdString();
        // Unblock a reader waiting on a FIFO so that the process can end.
        const int writer = ::open(QFile::encodeName(source).constData(), O_WRONLY | O_NONBLOCK);
        // With O_NONBLOCK this open fails at once if nobody is reading, so it cannot hang itself.
        // If it succeeds, closing it gives the waiting reader an end of file.
        if (writer >= 0)
            ::close(writer);
    }
    return future.get();
}

TEST(FileDropResults, EmptyDropIsOneUnreadableFailure)
{
    const QList<FileDrop::Result> results = FileDrop::results({});
    ASSERT_EQ(results.size(), 1);
    ASSERT_FALSE(results[0].succeeded());
    // A stored exception can be examined just by throwing it again. Another type than Failure
    // would escape the handler and fail the test.
    try {
        std::rethrow_exception(results[0].error());
    } catch (const FileDrop::Failure& failure) {
        EXPECT_EQ(failure, FileDrop::Failure::unreadable());
        EXPECT_EQ(failure.message(), QStringLiteral("文件读取失败，拖放来源未提供可读取的文件。"));
    }
}

TEST(FileDropResults, FileThenWebURLGiveSuccessThenUnsupportedInOrder)
{
    const QList<FileDrop::Result> results = FileDrop::results(
        {QUrl::fromLocalFile(QStringLiteral("/data/报告.pdf")), QUrl(QStringLiteral("https://example.com/a.pdf"))});
    ASSERT_EQ(results.size(), 2);
    ASSERT_TRUE(results[0].succeeded());
    // Nothing creates this file, so a local URL is accepted by its form and the file is not
    // required to exist at this stage.
    EXPECT_EQ(results[0].value()->path(), QStringLiteral("/data/报告.pdf"));
    EXPECT_EQ(results[0].value()->copy(), nullptr);
    // A file used in place grants access and has no copy; the private copies tested further down
    // are the opposite on both points.
    EXPECT_TRUE(results[0].value()->startAccess());
    ASSERT_FALSE(results[1].succeeded());
    try {
        std::rethrow_exception(results[1].error());
    } catch (const FileDrop::Failure& failure) {
        EXPECT_EQ(failure, FileDrop::Failure::unsupported());
        EXPECT_EQ(failure.message(), QStringLiteral("不支持此文件类型。"));
    }
}

TEST(FileDropResults, ReadsOnlyFileURLsFromADrop)
{
    QMimeData data;
    data.setUrls({QUrl(QStringLiteral("https://example.com/x.pdf")), QUrl::fromLocalFile(QStringLiteral("/tmp/y.pdf"))});
    // A web URL is filtered out here, whereas `results` reports one as unsupported when given it
    // directly.
    EXPECT_EQ(FileDrop::readURLs(data), QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/y.pdf"))});
    QMimeData text;
    // Text that happens to look like a path does not count as a dropped file.
    text.setText(QStringLiteral("/tmp/y.pdf"));
    EXPECT_TRUE(FileDrop::readURLs(text).isEmpty());
}

TEST(PickedFileCopy, KeepsContentsModificationTimeAndSafePermissionBits)
{
    // The expected mode is (source | 0600) & 0777. For example 0440 becomes 0640, and 04755 loses
    // its leading 4 and becomes 0755.
    struct Case {
        mode_t source;
        mode_t copy;
    };
    // Owner read and write are added; setuid, setgid and sticky bits never reach the copy.
    const Case cases[] = {{0644, 0644}, {0440, 0640}, {0000, 0600}, {04755, 0755}, {02750, 0750}, {01777, 0777}};
    QTemporaryDir base;
    for (const Case& c : cases) {
        const QString source = base.filePath(QStringLiteral("源文件.pdf"));
        QFile::remove(source);
        const QByteArray bytes = PdfFixtures::pageOfSize(200, 300);
        PdfFixtures::writeFile(source, bytes);
        // The first entry is the access time and the second the modification time. They differ so
        // that a copy that mixed them up would be noticed.
        const struct timespec times[2] = {{1600000000, 123456789}, {1500000000, 987654321}};
        // Set after the contents are written, because writing would move the modification time to
        // the present.
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(source).constData(), times, 0), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), c.source), 0);

        const auto copy = PickedFile::makeCopy(source, QStringLiteral("源文件.pdf"), base.path());
        ASSERT_NE(copy, nullptr);
        EXPECT_TRUE(QFileInfo(copy->directory()).fileName().startsWith(QStringLiteral(".workbench-pdf-")));
        EXPECT_EQ(QFileInfo(copy->directory()).absolutePath(), QFileInfo(base.path()).absoluteFilePath());
        EXPECT_EQ(copy->path(), copy->directory() + QStringLiteral("/源文件.pdf"));
        QFile file(copy->path());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), bytes);
        const struct stat st = statOf(copy->path());
        // The mask drops the file type bits from st_mode but keeps setuid, setgid and sticky, so a
        // leaked special bit would show.
        EXPECT_EQ(st.st_mode & 07777, c.copy) << std::oct << c.source;
        EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
        EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
        // The folder is closed to other users, so they cannot reach even a copy whose own mode is
        // 0777.
        EXPECT_EQ(statOf(copy->directory()).st_mode & 07777, 0700u);

        // The private-copy kind never asks for access.
        const PickedFile picked(copy);
        EXPECT_EQ(picked.path(), copy->path());
        EXPECT_FALSE(picked.startAccess());
        ::chmod(QFile::encodeName(source).constData(), 0644);
    }
    // Every folder went with its copy.
    EXPECT_EQ(entries(base.path()), QStringList{QStringLiteral("源文件.pdf")});
}

TEST(PickedFileCopy, FolderLivesAsLongAsAnyPickedFileHoldingIt)
{
    QTemporaryDir base;
    const QString source = base.filePath(QStringLiteral("a.pdf"));
    PdfFixtures::writeFile(source, PdfFixtures::pageOfSize(100, 100));
    QString folder;
    {
        // The optional allows the first holder to be destroyed before the second one, which a
        // plain local variable would not.
        std::optional<PickedFile> first(PickedFile(PickedFile::makeCopy(source, QStringLiteral("a.pdf"), base.path())));
        // Noted down as text because no object is left to ask once both holders are gone.
        folder = first->copy()->directory();
        // Copying a PickedFile shares the private copy and does not duplicate the file, so both
        // values name the same folder.
        const PickedFile second = *first;
        first.reset();
        EXPECT_TRUE(QFileInfo::exists(second.path()));
    }
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST(PickedFileCopy, RefusesWhatIsNotARegularFileWithoutBlockingOrLeavingAFolder)
{
    QTemporaryDir base;
    const QString fifo = base.filePath(QStringLiteral("管道.pdf"));
    // Opening a FIFO for reading normally waits for a writer, and there is none here. This is why
    // the copies run through `copyError` with its timeout.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = base.filePath(QStringLiteral("a.pdf"));
    ASSERT_TRUE(QDir().mkdir(folder));
    // A separate target keeps the sources out of the listing, so the final check can simply expect
    // an empty folder.
    QTemporaryDir copies;
    // A pipe, a directory and a character device. Two of them are named like PDFs, so the type of
    // the file has to decide and not its extension.
    for (const QString& source : {fifo, folder, QStringLiteral("/dev/null")}) {
        const std::exception_ptr error = copyError(source, copies.path());
        ASSERT_TRUE(error) << source.toStdString();
        try {
            std::rethrow_exception(error);
        } catch (const FileDrop::Failure& failure) {
            EXPECT_EQ(failure, FileDrop::Failure::unsupported());
        } catch (...) {
            ADD_FAILURE() << "other error for " << source.toStdString();
        }
    }
    EXPECT_TRUE(entries(copies.path()).isEmpty());
}

TEST(PickedFileCopy, MissingSourceGivesPosixErrorWithItsPath)
{
    QTemporaryDir base;
    const QString missing = base.filePath(QStringLiteral("已删除.pdf"));
    try {
        PickedFile::makeCopy(missing, QStringLiteral("已删除.pdf"), base.path());
        FAIL() << "copied a missing file";
    } catch (const PickedFile::CopyFailure& failure) {
        EXPECT_EQ(failure.code(), ENOENT);
        EXPECT_EQ(failure.path(), missing);
        EXPECT_EQ(failure.message(), QStringLiteral("文件不存在。"));
    }
    EXPECT_TRUE(entries(base.path()).isEmpty());
}

TEST(PickedFileCopy, UnreadableSourceGivesPosixErrorWithItsPath)
{
    QTemporaryDir base;
    // QTemporaryDir makes its folder for the owner alone. Opening it up lets the unprivileged user
    // reach the source and create entries here, so the refusal comes from the source file's own
    // mode.
    ASSERT_EQ(::chmod(QFile::encodeName(base.path()).constData(), 0777), 0);
    const QString source = base.filePath(QStringLiteral("secret.pdf"));
    PdfFixtures::writeFile(source, PdfFixtures::pageOfSize(100, 100));
    ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), 0000), 0);
    // Root reads anything: the copy is attempted as an unprivileged user instead (seteuid acts on
    // every thread of the process, and each test runs in its own process).
    const uid_t original = ::geteuid();
    if (original == 0 && ::seteuid(65534) != 0)
        GTEST_SKIP() << "cannot drop privileges to test an unreadable file";
    std::exception_ptr error = copyError(source, base.path());
    // Restored before the error is looked at: a failed assertion returns at once and would leave
    // the process without the rights it needs to clean up.
    if (original == 0)
        ASSERT_EQ(::seteuid(0), 0);
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const PickedFile::CopyFailure& failure) {
        EXPECT_EQ(failure.code(), EACCES);
        EXPECT_EQ(failure.path(), source);
        EXPECT_EQ(failure.message(), QStringLiteral("没有访问权限。"));
    } catch (const std::exception& e) {
        ADD_FAILURE() << "other error: " << e.what();
    }
    EXPECT_EQ(entries(base.path()), QStringList{QStringLiteral("secret.pdf")});
}

TEST(PickedFileCopy, InvalidFileNameCreatesNothing)
{
    QTemporaryDir base;
    const QString source = base.filePath(QStringLiteral("a.pdf"));
    PdfFixtures::writeFile(source, PdfFixtures::pageOfSize(100, 100));
    // The name is refused because it belongs to the owner file that sits in the same folder as the
    // copy; a PDF with that name would collide with it.
    EXPECT_THROW(PickedFile::makeCopy(source, QStringLiteral(".quillmark-owner"), base.path()),
                 TemporaryPDFFile::InvalidFileName);
    EXPECT_EQ(entries(base.path()), QStringList{QStringLiteral("a.pdf")});
}

} // namespace
