/*
 * Exercises publishing a PDF as an all-or-nothing step: a writer callback fills a temporary file
 * in a hidden folder beside the destination, and the result takes the destination's name only if
 * it has the expected page count. The shared fixture supplies an empty folder, a destination in it
 * and a stop source tied to the current scope. Tests judge the outcome from the disk, through
 * folder listings, raw contents and a page count read by an outside tool. Exclusive copy and
 * exclusive rename are also called directly, because they report a taken name by return value and
 * not by an exception.
 */
#include "pdfservices/FilePublisher.h"
#include "pdfservices/PDFDocumentSupport.h"
#include "platform/Error.h"
#include "platform/async/Cancellation.h"

#include "support/PdfFixtures.h"
#include "support/TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <stop_token>

namespace {

using TestFiles::put;
using TestFiles::contents;
using TestFiles::entries;
using TestFiles::present;

// The count becomes the vector's size, so it must not be negative. Zero gives a document without
// pages, which the failure table uses.
QByteArray pdfWithPages(int count) { return PdfFixtures::minimalPdf(std::vector<PdfFixtures::Page>(count)); }

// The page count as the independent pdfinfo tool reads it.
std::optional<int> pdfinfoPages(const QString& path)
{
    // Needs pdfinfo on the search path. If it cannot start, times out or fails, the result is
    // empty, and a comparison with a number then fails the test.
    QProcess process;
    process.start(QStringLiteral("pdfinfo"), {path});
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return std::nullopt;
    // The multiline option lets ^ and $ match at each line of the output, so a line such as
    // "Pages:  3" is found among the others and its captured digits become 3.
    const auto match = QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)$"), QRegularExpression::MultilineOption)
                           .match(QString::fromUtf8(process.readAllStandardOutput()));
    return match.hasMatch() ? std::optional<int>(match.captured(1).toInt()) : std::nullopt;
}

// Member order matters: the folder must exist before the destination path is built from it, and
// the stop source before the scope takes its token. Destruction runs in reverse, so the scope ends
// before its source goes.
class FilePublisherTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    // The space and the non-ASCII characters make each test also check that paths are passed on
    // and encoded correctly.
    QString destination = folder.filePath("标签 导出.pdf");
    std::stop_source stop;
    // The functions under test take no token, so this scope is how a test's stop request reaches
    // them.
    Cancellation::Scope scope{stop.get_token()};
};

} // namespace

TEST_F(FilePublisherTest, PublishesVerifiedFileToNewNameFromHiddenFolderBeside)
{
    // Keeps the temporary path after the callback returns, so its name and place can be checked
    // once the file itself has moved.
    QString written;
    FilePublisher::publishPDF(destination, 3, [&](const QString& temporary) {
        written = temporary;
        put(temporary, pdfWithPages(3));
    });
    const QFileInfo temporary(written);
    EXPECT_EQ(temporary.fileName(), "export.pdf");
    EXPECT_TRUE(temporary.dir().dirName().startsWith(".quillmark-publish-"));
    // The first absolutePath is the hidden folder and the second its parent. That parent must be
    // the destination's own folder, since a rename cannot cross file systems.
    EXPECT_EQ(QFileInfo(temporary.absolutePath()).absolutePath(), folder.path());
    EXPECT_EQ(pdfinfoPages(destination), 3);
    // The listing includes hidden names, so a working folder left behind would show up here.
    EXPECT_EQ(entries(folder.path()), QStringList{"标签 导出.pdf"});
}

TEST_F(FilePublisherTest, ReplacesExistingFileAndALinkWithoutWritingThroughIt)
{
    // These bytes are not a PDF, so a page count of 2 afterwards can only come from the new file.
    put(destination, "old bytes");
    FilePublisher::publishPDF(destination, 2, [&](const QString& temporary) { put(temporary, pdfWithPages(2)); });
    EXPECT_EQ(pdfinfoPages(destination), 2);
    EXPECT_EQ(entries(folder.path()), QStringList{"标签 导出.pdf"});

    const QString target = folder.filePath("target.pdf");
    const QString linked = folder.filePath("linked.pdf");
    const QString dangling = folder.filePath("dangling.pdf");
    put(target, "target bytes");
    ASSERT_TRUE(QFile::link(target, linked));
    ASSERT_TRUE(QFile::link(folder.filePath("nowhere.pdf"), dangling));
    // One link has a target and the other points nowhere. In both cases the link itself must be
    // replaced by a regular file.
    for (const QString& link : {linked, dangling}) {
        FilePublisher::publishPDF(link, 1, [&](const QString& temporary) { put(temporary, pdfWithPages(1)); });
        EXPECT_FALSE(QFileInfo(link).isSymLink());
        EXPECT_EQ(pdfinfoPages(link), 1);
    }
    // Had the publication followed the links, the first target would hold a PDF and the missing
    // one would now exist.
    EXPECT_EQ(contents(target), "target bytes");
    EXPECT_FALSE(present(folder.filePath("nowhere.pdf")));
}

TEST_F(FilePublisherTest, FileAppearingWhileWritingIsReplacedByTheVerifiedOne)
{
    // Creating the destination inside the writer reproduces the race in a fixed order: the name is
    // free at the start and taken by the time of the final step.
    FilePublisher::publishPDF(destination, 2, [&](const QString& temporary) {
        put(temporary, pdfWithPages(2));
        put(destination, "appeared meanwhile");
    });
    EXPECT_EQ(pdfinfoPages(destination), 2);
    EXPECT_EQ(entries(folder.path()), QStringList{"标签 导出.pdf"});
}

TEST_F(FilePublisherTest, EveryFailureLeavesDestinationAsItWasAndNoTemporaryFolder)
{
    // Each outcome stands for one exception type: a Failure of kind write, the writer's own
    // SystemError passed through, or TaskCancelled.
    enum class Outcome { writeFailure, writerError, cancelled };
    struct Case {
        const char* name;
        int pageCount;
        // The writer also receives the case's stop source, so a row can cancel in the middle of
        // writing.
        std::function<void(const QString&, std::stop_source&)> writer;
        Outcome outcome;
        bool cancelBefore = false;
    };
    // The count is captured by value because the returned callable outlives this call.
    const auto pages = [](int n) { return [n](const QString& path, std::stop_source&) { put(path, pdfWithPages(n)); }; };
    const std::vector<Case> cases = {
        {"zero pages expected", 0, pages(1), Outcome::writeFailure},
        {"negative count", -1, pages(1), Outcome::writeFailure},
        {"one page fewer", 3, pages(2), Outcome::writeFailure},
        {"one page more", 1, pages(2), Outcome::writeFailure},
        {"empty document", 1, pages(0), Outcome::writeFailure},
        {"not a PDF", 1, [](const QString& path, std::stop_source&) { put(path, "hello, not a pdf"); }, Outcome::writeFailure},
        {"nothing written", 1, [](const QString&, std::stop_source&) {}, Outcome::writeFailure},
        {"writer throws", 1,
         [](const QString& path, std::stop_source&) {
             // A valid file with the right page count is written first, so nothing but the
             // exception can stop the publication.
             put(path, pdfWithPages(1));
             throw SystemError(ENOSPC);
         },
         Outcome::writerError},
        {"cancelled before writing", 1, pages(1), Outcome::cancelled, true},
        {"cancelled while writing", 1,
         [](const QString& path, std::stop_source& stop) {
             // The file is complete and correct when the stop is requested, so cancellation must
             // still be noticed after the writer returns.
             put(path, pdfWithPages(1));
             stop.request_stop();
         },
         Outcome::cancelled},
    };
    for (const bool destinationExists : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (destinationExists ? ", destination exists" : ", new name"));
            // Clears what the previous case left. The result is ignored because the file may not
            // exist.
            QFile::remove(destination);
            if (destinationExists)
                put(destination, "old bytes");
            // A stop request cannot be withdrawn, so each case needs its own source. This one
            // hides the fixture's member inside the loop.
            std::stop_source stop;
            Cancellation::Scope scope(stop.get_token());
            if (c.cancelBefore)
                stop.request_stop();
            bool called = false;
            try {
                FilePublisher::publishPDF(destination, c.pageCount, [&](const QString& path) {
                    called = true;
                    c.writer(path, stop);
                });
                // Reached only if nothing was thrown, which is wrong for every row.
                ADD_FAILURE() << "published";
            } catch (const PDFDocumentSupport::Failure& failure) {
                EXPECT_EQ(c.outcome, Outcome::writeFailure);
                EXPECT_EQ(failure.kind(), PDFDocumentSupport::Failure::Kind::write);
                EXPECT_EQ(failure.message(), QStringLiteral("无法生成 PDF 文件。"));
            } catch (const SystemError& error) {
                EXPECT_EQ(c.outcome, Outcome::writerError);
                EXPECT_EQ(error.code(), ENOSPC);
            } catch (const TaskCancelled&) {
                EXPECT_EQ(c.outcome, Outcome::cancelled);
            }
            // Only a stop requested beforehand keeps the writer from running. Even expected counts
            // of 0 and -1 are refused after it has been called.
            EXPECT_EQ(called, !c.cancelBefore);
            // For an absent file the contents helper answers with the text "<missing>", so one
            // comparison covers both starting states.
            EXPECT_EQ(contents(destination), destinationExists ? QByteArray("old bytes") : QByteArray("<missing>"));
            EXPECT_EQ(entries(folder.path()), destinationExists ? QStringList{"标签 导出.pdf"} : QStringList{});
        }
    }
}

TEST_F(FilePublisherTest, FolderThatCannotBeMadeOrFinalStepFailingIsThrown)
{
    bool called = false;
    try {
        // The parent folder does not exist, so no working folder can be made beside the
        // destination, and the error comes before the writer is called.
        FilePublisher::publishPDF(folder.filePath("missing/out.pdf"), 1, [&](const QString&) { called = true; });
        ADD_FAILURE() << "published";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.code(), ENOENT);
    }
    EXPECT_FALSE(called);

    // A non-empty folder at the destination cannot be replaced by a file.
    ASSERT_TRUE(QDir().mkpath(destination + "/inside"));
    // The written PDF matches the expected count, which leaves the final replacement as the step
    // that fails.
    EXPECT_THROW(FilePublisher::publishPDF(destination, 1, [&](const QString& path) { put(path, pdfWithPages(1)); }),
                 SystemError);
    // The working folder must be gone even though the failure came at the very end.
    EXPECT_EQ(entries(folder.path()), QStringList{"标签 导出.pdf"});
    EXPECT_EQ(entries(destination), QStringList{"inside"});
}

TEST_F(FilePublisherTest, CopyExclusiveCopiesInChunksThenRemovesSource)
{
    // That is 787,666 bytes: three blocks of 262,144 and a rest of 1,234, so a copy in such blocks
    // must also handle a short last one. The uninitialized bytes are all filled by the loop below.
    QByteArray bytes(3 * 262144 + 1234, Qt::Uninitialized);
    // The fixed seed gives the same bytes on every run, and their irregularity would reveal a
    // block that was repeated, dropped or swapped.
    QRandomGenerator random(7);
    for (char& byte : bytes)
        byte = static_cast<char>(random.bounded(256));
    const QString source = folder.filePath("0.pdf");
    put(source, bytes);

    EXPECT_TRUE(FilePublisher::copyExclusive(source, destination));
    EXPECT_FALSE(present(source));
    EXPECT_EQ(contents(destination), bytes);
    // The umask can only be read by setting it, so it is set to 0 and restored at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(destination.toUtf8().constData(), &st), 0);
    // The mode follows the process's umask: with 022 the file gets 0644, with 077 it gets 0600.
    EXPECT_EQ(st.st_mode & 07777, 0644u & ~mask);
}

TEST_F(FilePublisherTest, CopyExclusiveToTakenNameChangesNothing)
{
    const QString source = folder.filePath("0.pdf");
    put(source, "source");
    put(destination, "existing");
    // A taken name is an expected result, reported as false, and the source stays because it is
    // removed only after a successful copy.
    EXPECT_FALSE(FilePublisher::copyExclusive(source, destination));
    EXPECT_EQ(contents(source), "source");
    EXPECT_EQ(contents(destination), "existing");

    // A check that follows links would call this name free. The link itself must count as taken,
    // and nothing may be created at its target.
    const QString dangling = folder.filePath("dangling.pdf");
    ASSERT_TRUE(QFile::link(folder.filePath("nowhere.pdf"), dangling));
    EXPECT_FALSE(FilePublisher::copyExclusive(source, dangling));
    EXPECT_FALSE(present(folder.filePath("nowhere.pdf")));
    EXPECT_EQ(contents(source), "source");
}

TEST_F(FilePublisherTest, CopyExclusiveFailureRemovesPartialCopyAndKeepsSource)
{
    try {
        // A missing source is an error and therefore thrown, unlike a taken destination.
        FilePublisher::copyExclusive(folder.filePath("missing.pdf"), destination);
        ADD_FAILURE() << "copied";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.code(), ENOENT);
    }
    EXPECT_FALSE(present(destination));

    const QString source = folder.filePath("0.pdf");
    put(source, QByteArray(600000, 'x'));
    // Requested before the copy starts, through the fixture's scope. The copy must then throw,
    // leave no file at the destination and keep the source whole.
    stop.request_stop();
    EXPECT_THROW(FilePublisher::copyExclusive(source, destination), TaskCancelled);
    EXPECT_FALSE(present(destination));
    EXPECT_EQ(contents(source), QByteArray(600000, 'x'));
}

TEST_F(FilePublisherTest, ExclusiveRenameReturnsErrnoAndNeverReplaces)
{
    const QString source = folder.filePath("0.pdf");
    put(source, "source");
    put(destination, "existing");
    // The error number is returned, not thrown, and 0 means success, so a caller can tell a taken
    // name from other failures.
    EXPECT_EQ(FilePublisher::exclusiveRename(source, destination), EEXIST);
    EXPECT_EQ(contents(source), "source");
    EXPECT_EQ(contents(destination), "existing");

    const QString fresh = folder.filePath("1.pdf");
    EXPECT_EQ(FilePublisher::exclusiveRename(source, fresh), 0);
    EXPECT_EQ(contents(fresh), "source");
    EXPECT_FALSE(present(source));
    // The source was moved away by the previous rename, so this one finds nothing to move.
    EXPECT_EQ(FilePublisher::exclusiveRename(source, folder.filePath("2.pdf")), ENOENT);
}

TEST_F(FilePublisherTest, WorkingFolderLeftByAKilledExportGoesWithTheNextPublicationIntoThatFolder)
{
    // The helper is a separate program expected beside the test executable, because only a process
    // of its own can be killed in the middle of an export.
    const QString helper = QCoreApplication::applicationDirPath() + "/publish_holder";
    ASSERT_TRUE(QFileInfo(helper).isExecutable()) << helper.toStdString();
    // Waiting for the first output line ensures that the helper has its working folder before the
    // test goes on. The line is the temporary file's path, and its folder is returned. Since the
    // lambda returns a value, it must use EXPECT and not ASSERT.
    auto start = [&](QProcess& process, const QString& target) {
        process.start(helper, {target});
        EXPECT_TRUE(process.waitForStarted(5000));
        EXPECT_TRUE(process.waitForReadyRead(5000)) << process.readAllStandardError().toStdString();
        return QFileInfo(QString::fromUtf8(process.readLine()).trimmed()).absolutePath();
    };
    auto publish = [&] {
        FilePublisher::publishPDF(destination, 1, [&](const QString& temporary) { put(temporary, pdfWithPages(1)); });
    };

    QProcess killed;
    const QString left = start(killed, folder.filePath("other.pdf"));
    EXPECT_TRUE(QFileInfo(left).fileName().startsWith(".quillmark-publish-"));
    // A killed process gets no chance to clean up, so its working folder stays behind.
    killed.kill();
    ASSERT_TRUE(killed.waitForFinished(5000));
    ASSERT_EQ(entries(left), (QStringList{".quillmark-owner", "export.pdf"}));

    // A second one that is still writing, and an abandoned one holding a file that is not ours.
    QProcess alive;
    // This helper keeps running through the publication below, so its folder must be spared.
    const QString live = start(alive, folder.filePath("third.pdf"));
    QProcess foreign;
    const QString kept = start(foreign, folder.filePath("fourth.pdf"));
    foreign.kill();
    ASSERT_TRUE(foreign.waitForFinished(5000));
    // The extra file makes this abandoned folder one that must not be deleted, although its owner
    // is gone.
    put(kept + "/notes.txt");

    // All targets lie in the same folder, so this single publication meets the three leftover
    // working folders at once.
    publish();
    EXPECT_FALSE(present(left));
    EXPECT_TRUE(present(live + "/export.pdf"));
    EXPECT_TRUE(present(kept + "/notes.txt"));
    EXPECT_EQ(pdfinfoPages(destination), 1);

    alive.closeWriteChannel(); // its write step fails; it removes its own folder
    ASSERT_TRUE(alive.waitForFinished(5000));
    EXPECT_EQ(alive.exitCode(), 1);
    EXPECT_FALSE(present(live));
    // The failed export must not have produced its destination either.
    EXPECT_FALSE(present(folder.filePath("third.pdf")));
}

TEST(FilePublisherDate, FormatsInLocalTimeWithoutSeconds)
{
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
    // 06:05:59 UTC is 14:05:59 in Shanghai, eight hours ahead. The seconds are cut off and not
    // rounded, or the text would end in 14:06.
    EXPECT_EQ(FilePublisher::formattedModificationDate(QDateTime(QDate(2025, 3, 7), QTime(6, 5, 59), Qt::UTC)),
              QStringLiteral("2025/03/07 14:05"));
    // A time that is already local is not shifted, so the date stays on the last day of the year.
    EXPECT_EQ(FilePublisher::formattedModificationDate(QDateTime(QDate(2025, 12, 31), QTime(23, 59, 1), Qt::LocalTime)),
              QStringLiteral("2025/12/31 23:59"));
}
