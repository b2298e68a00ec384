/*
 * Runs the preparation of a picked PDF for import against real files: a plain file becomes a
 * snapshot in a working folder, a locked one an unencrypted copy once a scripted prompt supplies
 * the password. Inputs are written to one temporary folder and a second one serves as the working
 * folder, so what is left in the second shows whether copies were released. Failures come out of
 * the awaited call as exceptions, with a cancelled task kept apart from errors meant for the user.
 * The tools qpdf and pdfinfo check the unlocked copy independently.
 */
#include "pdfservices/PDFImportSource.h"

#include "pdfservices/PDFDocumentSupport.h"
#include "platform/async/Cancellation.h"
#include "support/Await.h"
#include "support/PdfFixtures.h"
#include "support/ProtectedPdfFixtures.h"
#include "support/ScriptedPasswordPrompt.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>

namespace {

using Request = PDFImportSource::PasswordRequest;

class PDFImportSourceTest : public ::testing::Test {
protected:
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = sources.filePath(name);
        PdfFixtures::writeFile(path, bytes);
        return path;
    }

    // The outlined fixture, encrypted by qpdf with a user password.
    QString locked(const QString& name, const QString& userPassword, int keyLength = 256)
    {
        // The plain version stays under its own name in sources, as the encryption reads one file
        // and writes another, and working must hold nothing that the test itself put there.
        const QString plain = write(QStringLiteral("plain-") + name, ProtectedPdfFixtures::outlinedPdf());
        const QString path = sources.filePath(name);
        ProtectedPdfFixtures::encrypt(plain, path, userPassword, QStringLiteral("owner-secret"), keyLength);
        return path;
    }

    PDFImportSource prepare(const QString& path, PDFImportSource::PasswordPrompt& prompt, std::stop_token token = {})
    {
        return await(PDFImportSource::prepare(PickedFile(path), prompt, token, working.path()));
    }

    // Hidden is needed because the working folders have names that begin with a dot; without it
    // the checks for leftovers would pass whatever was left.
    QStringList workingEntries() const
    {
        return QDir(working.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir sources;
    QTemporaryDir working;
};

// Runs the action and returns the text of the UserError it throws. With no throw the result is an
// empty string, which fails the comparison with an expected message; exceptions of other types
// pass through to the test.
QString failureMessage(const std::function<void()>& action)
{
    try {
        action();
    } catch (const UserError& error) {
        return error.message();
    }
    return {};
}

QJsonArray outlineOf(const QString& path)
{
    const QByteArray json = ProtectedPdfFixtures::runTool(
        QStringLiteral("qpdf"), {QStringLiteral("--json"), QStringLiteral("--json-key=outlines"), path});
    return QJsonDocument::fromJson(json).object().value(QStringLiteral("outlines")).toArray();
}

// With a page range pdfinfo prints one size line per page, and the range stops at page 99. The
// multiline option lets ^ match at each line start, so a line such as "Page 1 size: 595 x 842 pts"
// yields 595 x 842.
QStringList pageSizesOf(const QString& path)
{
    const QString info = QString::fromUtf8(ProtectedPdfFixtures::runTool(
        QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("99"), path}));
    QStringList sizes;
    static const QRegularExpression line(QStringLiteral("^Page +\\d+ size: +([0-9.]+ x [0-9.]+) pts"),
                                         QRegularExpression::MultilineOption);
    for (auto match = line.globalMatch(info); match.hasNext();)
        sizes << match.next().captured(1);
    return sizes;
}

TEST_F(PDFImportSourceTest, PlainPDFBecomesSnapshotWithSourceDateAndAccessStoppedAgain)
{
    const QString path = write(QStringLiteral("报告.pdf"), PdfFixtures::minimalPdf({{}, {}}));
    // The first entry is the access time, the second the modification time. They differ so that
    // reading the wrong one shows: 1500000000 s and 250000000 ns must come out as 1500000000250
    // ms.
    const struct timespec times[2] = {{1600000000, 0}, {1500000000, 250000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    int started = 0;
    int stopped = 0;
    // The first callback starts access and reports success, the second ends it. Both counts must
    // be 1 while picked is still alive, so access ends with the preparation and not with the
    // PickedFile.
    PickedFile picked(
        path, [&](const QString&) { return ++started, true; }, [&](const QString&) { ++stopped; });
    ScriptedPasswordPrompt prompt;
    const PDFImportSource source = await(PDFImportSource::prepare(picked, prompt, {}, working.path()));

    EXPECT_TRUE(prompt.requests.empty());
    EXPECT_EQ(started, 1);
    EXPECT_EQ(stopped, 1);
    EXPECT_FALSE(source.isUnlocked());
    EXPECT_EQ(source.displayPath(), path);
    EXPECT_EQ(source.displayName(), QStringLiteral("报告.pdf"));
    EXPECT_TRUE(source.path().startsWith(working.path() + QStringLiteral("/.workbench-pdf-")));
    EXPECT_TRUE(source.path().endsWith(QStringLiteral("/报告.pdf")));
    ASSERT_TRUE(source.modificationDate());
    EXPECT_EQ(source.modificationDate()->toMSecsSinceEpoch(), 1500000000250LL);
}

TEST_F(PDFImportSourceTest, DefaultWorkingFolderIsThePrivatePerUserFolder)
{
    const std::optional<QString> folder = PDFImportSource::defaultWorkingFolder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, QDir::tempPath() + QStringLiteral("/quillmark-") + QString::number(::geteuid()));
    struct stat st {};
    // lstat does not follow a symbolic link, so a link standing in the folder's place would fail
    // the S_ISDIR check even if it led to a folder.
    ASSERT_EQ(::lstat(QFile::encodeName(*folder).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    const QString path = write(QStringLiteral("a.pdf"), PdfFixtures::pageOfSize(100, 100));
    ScriptedPasswordPrompt prompt;
    const PDFImportSource source = await(PDFImportSource::prepare(PickedFile(path), prompt, {}));
    EXPECT_TRUE(source.path().startsWith(*folder + QStringLiteral("/.workbench-pdf-")));
}

TEST_F(PDFImportSourceTest, OwnerPasswordOnlyOpensWithoutPrompt)
{
    const QString plain = write(QStringLiteral("plain.pdf"), ProtectedPdfFixtures::outlinedPdf());
    const QString path = sources.filePath(QStringLiteral("owner-only.pdf"));
    // An empty user password lets readers open the file without asking. The file is still
    // encrypted, but since no password was needed it is kept as a byte-for-byte snapshot and does
    // not count as unlocked.
    ProtectedPdfFixtures::encrypt(plain, path, QString(), QStringLiteral("owner-secret"));
    ScriptedPasswordPrompt prompt;
    const PDFImportSource source = prepare(path, prompt);
    EXPECT_TRUE(prompt.requests.empty());
    EXPECT_FALSE(source.isUnlocked());
    QFile copy(source.path());
    QFile original(path);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), original.readAll());
}

TEST_F(PDFImportSourceTest, WrongPasswordAsksAgainThenRightOneGivesUnencryptedCopy)
{
    const QString path = locked(QStringLiteral("机密.pdf"), QStringLiteral("right"));
    ScriptedPasswordPrompt prompt({QStringLiteral("wrong"), QString(), QStringLiteral("right")});
    const PDFImportSource source = prepare(path, prompt);

    // An empty password is tried like any other.
    ASSERT_EQ(prompt.requests.size(), 3u);
    EXPECT_EQ(prompt.requests[0], (Request{QStringLiteral("机密.pdf"), false}));
    EXPECT_EQ(prompt.requests[0].informativeText(), QStringLiteral("请输入“机密.pdf”的密码。"));
    EXPECT_EQ(prompt.requests[0].style(), Request::Style::informational);
    EXPECT_EQ(prompt.requests[1], (Request{QStringLiteral("机密.pdf"), true}));
    EXPECT_EQ(prompt.requests[1].informativeText(), QStringLiteral("“机密.pdf”的密码有误，请重新输入。"));
    EXPECT_EQ(prompt.requests[1].style(), Request::Style::warning);
    EXPECT_EQ(prompt.requests[2].retry, true);

    ASSERT_TRUE(source.isUnlocked());
    EXPECT_EQ(source.displayPath(), path);
    const QFileInfo copy(source.path());
    EXPECT_EQ(copy.fileName(), QStringLiteral("unlocked.pdf"));
    EXPECT_TRUE(copy.absolutePath().startsWith(working.path() + QStringLiteral("/.workbench-unlocked-")));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(source.path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(copy.absolutePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The snapshot went with the loop; only the unlocked copy's folder is left.
    EXPECT_EQ(workingEntries(), QStringList{copy.absoluteDir().dirName()});

    // Independent readers: qpdf finds no encryption and a sound file; pages, sizes and outline stay.
    int code = -1;
    // qpdf --is-encrypted exits with 0 for an encrypted file and 2 for one that is not, so 2 is
    // the wanted answer. The start value of -1 matches neither.
    ProtectedPdfFixtures::runTool(QStringLiteral("qpdf"), {QStringLiteral("--is-encrypted"), source.path()}, &code);
    EXPECT_EQ(code, 2) << "still encrypted";
    ProtectedPdfFixtures::runTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), source.path()}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(pageSizesOf(source.path()), (QStringList{"595 x 842", "612 x 792", "300 x 400"}));
    const QJsonArray outline = outlineOf(source.path());
    QStringList titles;
    for (const QJsonValue& item : outline)
        titles << item.toObject().value(QStringLiteral("title")).toString();
    EXPECT_EQ(titles, ProtectedPdfFixtures::outlineTitles());
    EXPECT_EQ(QString::fromUtf8(ProtectedPdfFixtures::runTool(QStringLiteral("pdfinfo"), {source.path()}))
                  .contains(QStringLiteral("Protected fixture")),
              true);

    const QString folder = copy.absolutePath();
    {
        // Copies of a source share one unlocked copy. When shared goes out of scope the folder
        // must stay, as source still refers to it.
        const PDFImportSource shared = source;
        EXPECT_EQ(shared.unlockedCopy(), source.unlockedCopy());
    }
    EXPECT_TRUE(QFileInfo::exists(folder));
}

TEST_F(PDFImportSourceTest, NonASCIIPasswordOfRevision4FileIsTriedInPDFDocEncoding)
{
    // With 128-bit keys a PDF password is made of PDFDocEncoding bytes, where ä is one byte; in
    // UTF-8 it is two. The single request shows that the typed text was accepted without a second
    // prompt.
    const QString path = locked(QStringLiteral("r4.pdf"), QStringLiteral("pässwörd"), 128);
    ScriptedPasswordPrompt prompt({QStringLiteral("pässwörd")});
    const PDFImportSource source = prepare(path, prompt);
    EXPECT_EQ(prompt.requests.size(), 1u);
    EXPECT_TRUE(source.isUnlocked());
}

TEST_F(PDFImportSourceTest, CancelledPromptIsAnErrorOfThatFile)
{
    const QString path = locked(QStringLiteral("机密.pdf"), QStringLiteral("right"));
    // A nullopt answer stands for a dismissed prompt. It ends in a message naming the file, not in
    // another request, and nothing stays in the working folder.
    ScriptedPasswordPrompt prompt({std::nullopt});
    EXPECT_EQ(failureMessage([&] { prepare(path, prompt); }), QStringLiteral("已取消解锁“机密.pdf”。"));
    EXPECT_EQ(prompt.requests.size(), 1u);
    EXPECT_TRUE(workingEntries().isEmpty());
}

TEST_F(PDFImportSourceTest, TaskCancelledWhilePromptIsOpenIsCancellationNotAnError)
{
    const QString path = locked(QStringLiteral("机密.pdf"), QStringLiteral("right"));
    std::stop_source stop;
    ScriptedPasswordPrompt prompt({QStringLiteral("right")});
    // The stop arrives during the request, and the prompt then still returns the right password.
    // The cancellation has to win over that answer, or an unlocked copy would be made for a
    // cancelled task.
    prompt.onRequest = [&] { stop.request_stop(); };
    EXPECT_THROW(prepare(path, prompt, stop.get_token()), TaskCancelled);
    EXPECT_TRUE(workingEntries().isEmpty());
}

TEST_F(PDFImportSourceTest, CancelledBeforeStartCopiesNothing)
{
    const QString path = write(QStringLiteral("a.pdf"), PdfFixtures::pageOfSize(100, 100));
    std::stop_source stop;
    stop.request_stop();
    ScriptedPasswordPrompt prompt;
    EXPECT_THROW(prepare(path, prompt, stop.get_token()), TaskCancelled);
    EXPECT_TRUE(workingEntries().isEmpty());
}

TEST_F(PDFImportSourceTest, UnusableInputsGiveTheirMessagesAndLeaveNoCopy)
{
    const QString notPdf = write(QStringLiteral("notes.pdf"), "just text");
    const QString noPages = write(QStringLiteral("empty.pdf"), PdfFixtures::minimalPdf({}));
    // A folder can carry a .pdf name, so the extension alone does not make an input usable.
    const QString folder = sources.filePath(QStringLiteral("folder.pdf"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const struct {
        QString path;
        QString message;
    } cases[] = {
        {notPdf, PDFDocumentFailure::unreadable(QStringLiteral("notes.pdf")).message()},
        {noPages, PDFDocumentFailure::unreadable(QStringLiteral("empty.pdf")).message()},
        {folder, QStringLiteral("不支持此文件类型。")},
    };
    for (const auto& c : cases) {
        int stopped = 0;
        // No start callback is given and each preparation fails, yet the stop callback has to run
        // exactly once, before picked is destroyed.
        PickedFile picked(c.path, {}, [&](const QString&) { ++stopped; });
        ScriptedPasswordPrompt prompt;
        EXPECT_EQ(failureMessage([&] { await(PDFImportSource::prepare(picked, prompt, {}, working.path())); }),
                  c.message);
        EXPECT_EQ(stopped, 1) << c.path.toStdString();
        EXPECT_TRUE(workingEntries().isEmpty()) << c.path.toStdString();
    }
}

TEST_F(PDFImportSourceTest, PickedFileHoldingACopySharesItWithTheSource)
{
    const QString path = write(QStringLiteral("a.pdf"), PdfFixtures::pageOfSize(100, 100));
    // The optionals let the test drop each owner by itself. makeCopy has already put a copy in the
    // working folder, so the preparation must reuse it and leave a single entry there.
    std::optional<PickedFile> picked(PickedFile(PickedFile::makeCopy(path, QStringLiteral("a.pdf"), working.path())));
    const QString folder = picked->copy()->directory();
    ScriptedPasswordPrompt prompt;
    std::optional<PDFImportSource> source = await(PDFImportSource::prepare(*picked, prompt, {}, working.path()));
    EXPECT_EQ(source->path(), picked->path());
    EXPECT_EQ(workingEntries().size(), 1);
    picked.reset();
    EXPECT_TRUE(QFileInfo::exists(source->path()));
    // The last owner to go removes the folder; after picked alone was dropped the file still had
    // to be there.
    source.reset();
    EXPECT_FALSE(QFileInfo::exists(folder));
}

} // namespace
