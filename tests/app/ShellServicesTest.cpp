/*
 * Tests the services around the workbench window one by one: memory pressure readings, the
 * single-instance socket, the clearing of abandoned working folders, the status line announcer,
 * the open file limit and Qt's own translations. They run against real files, sockets and process
 * settings, and whatever a test writes itself goes into a temporary folder. The shared announcer
 * and an installed translator live longer than one test, so the tests using them undo their
 * changes at the end. The raised file limit stays in force for the rest of the process.
 */
#include "app/Announcer.h"
#include "app/LaunchCleanup.h"
#include "app/MemoryPressureSource.h"
#include "app/SingleInstance.h"
#include "app/VeltraneApp.h"
#include "pdfservices/TemporaryPDFFile.h"
#include "pdfservices/UnlockedPDFCopy.h"

#include <QAccessible>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>
#include <QTranslator>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <thread>

namespace {

QString uuidText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// A folder an earlier run left behind: named prefix + UUID, with an owner file nobody locks.
QString makeAbandonedFolder(const QString& base, const QString& prefix)
{
    const QString path = base + QLatin1Char('/') + prefix + uuidText();
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_TRUE(QDir().mkdir(path));
    // Both files are only created, and the QFile destructors close them on return, so nothing in
    // this process holds the folder afterwards.
    QFile owner(path + QStringLiteral("/.quillmark-owner"));
    EXPECT_TRUE(owner.open(QIODevice::WriteOnly));
    QFile payload(path + QStringLiteral("/unlocked.pdf"));
    EXPECT_TRUE(payload.open(QIODevice::WriteOnly));
    return path;
}

} // namespace

TEST(MemoryPressureSourceTest, ReadsTheSomeTenSecondAverageStrictly)
{
    // Only the "some" line counts, wherever it stands: with "full" at 5.00 first and "some" at 7
    // second the result is 7. A whole number is accepted; nan, a negative value, an exponent, a
    // decimal comma and empty text all give no value instead of a partial one.
    const struct {
        const char* text;
        std::optional<double> expected;
    } cases[] = {
        {"some avg10=12.50 avg60=3.00 avg300=0.50 total=123\nfull avg10=1.00 avg60=0.00 avg300=0.00 total=9\n", 12.5},
        {"some avg10=0.00 avg60=0.00 avg300=0.00 total=0\n", 0.0},
        {"full avg10=5.00 avg60=0.00 avg300=0.00 total=0\nsome avg10=7 avg60=0 avg300=0 total=0\n", 7.0},
        {"full avg10=5.00 avg60=0.00 avg300=0.00 total=0\n", std::nullopt},
        {"some avg10=nan avg60=0.00 avg300=0.00 total=0\n", std::nullopt},
        {"some avg10=-1.00 avg60=0.00 avg300=0.00 total=0\n", std::nullopt},
        {"some avg10=1e3 avg60=0.00 avg300=0.00 total=0\n", std::nullopt},
        {"some avg10=1,5 avg60=0.00 avg300=0.00 total=0\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MemoryPressureSource::someAverage10(QByteArray(c.text)), c.expected) << c.text;
    // Both thresholds belong to the higher level: 9.99 gives no level, exactly 10 is a warning and
    // exactly 40 is critical.
    EXPECT_EQ(MemoryPressureSource::levelForAverage(9.99), std::nullopt);
    EXPECT_EQ(MemoryPressureSource::levelForAverage(10), MemoryPressureSource::Level::warning);
    EXPECT_EQ(MemoryPressureSource::levelForAverage(40), MemoryPressureSource::Level::critical);
}

TEST(MemoryPressureSourceTest, PollsWhenTheTriggerIsRefusedAndRepeatsOnlyAfterAWhile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("memory"));
    {
        // The inner block closes the file, which flushes the text to disk before the source reads
        // it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("some avg10=55.00 avg60=20.00 avg300=5.00 total=1\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n");
    }
    // As where the kernel refuses the trigger to an unprivileged process.
    MemoryPressureSource source(path, /*askForTrigger=*/false);
    // Connected before activate, so a signal sent during activation would be counted as well.
    QSignalSpy spy(&source, &MemoryPressureSource::pressure);
    source.activate();
    EXPECT_EQ(source.mode(), MemoryPressureSource::Mode::polling);
    source.poll();
    // One signal in total from activate and the first poll; the average of 55 lies above the
    // critical threshold of 40.
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<MemoryPressureSource::Level>(), MemoryPressureSource::Level::critical);
    // The file still says 55, so the level is unchanged and only the interval holds the second
    // signal back.
    source.poll();
    EXPECT_EQ(spy.count(), 1) << "no repeat within the interval";
}

TEST(MemoryPressureSourceTest, StaysSilentWithoutPressureInformation)
{
    QTemporaryDir dir;
    MemoryPressureSource source(dir.filePath(QStringLiteral("absent")));
    source.activate();
    EXPECT_EQ(source.mode(), MemoryPressureSource::Mode::unavailable);
    // The system's own file, where there is one: either way the source starts without failing.
    MemoryPressureSource system;
    system.activate();
    // The resulting mode depends on the machine, so the test only rules out that activate left the
    // source inactive.
    EXPECT_NE(system.mode(), MemoryPressureSource::Mode::inactive);
}

TEST(SingleInstanceTest, ASecondStartReachesTheRunningInstance)
{
    QTemporaryDir dir;
    const QString socket = dir.filePath(QStringLiteral("instance"));
    EXPECT_FALSE(SingleInstance::notifyRunning(socket, 200)) << "nobody listens yet";

    // A crashed instance leaves its socket file behind.
    {
        // An ordinary file at the socket path is enough to occupy the name; listen has to succeed
        // in spite of it.
        QFile stale(socket);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    SingleInstance instance(socket);
    ASSERT_TRUE(instance.listen());
    QSignalSpy spy(&instance, &SingleInstance::activationRequested);

    bool answered = false;
    // The second start runs on its own thread because this thread must keep its event loop turning
    // for the instance to take the connection.
    std::thread second([&] { answered = SingleInstance::notifyRunning(socket, 2000); });
    // Not an ASSERT: returning early would destroy a thread that is still joinable, and that ends
    // the whole process.
    EXPECT_TRUE(QTest::qWaitFor([&] { return spy.count() == 1; }, 3000));
    // Let the second start see the connection close.
    QTest::qWaitFor([&] { return false; }, 100);
    // The flag is written by the other thread without a lock, so it may be read only after the
    // join.
    second.join();
    EXPECT_TRUE(answered);
}

TEST(LaunchCleanupTest, RemovesAbandonedWorkingCopiesOnly)
{
    QTemporaryDir base;
    const QString abandonedSnapshot = makeAbandonedFolder(base.path(), QStringLiteral(".workbench-pdf-"));
    const QString abandonedUnlocked = makeAbandonedFolder(base.path(), QStringLiteral(".workbench-unlocked-"));
    // Has the same unlocked owner file as the other two, so only its prefix can keep it from being
    // removed.
    const QString foreign = makeAbandonedFolder(base.path(), QStringLiteral(".someone-else-"));
    // The two live copies must stay in scope during the run, since their folders are kept only as
    // long as this process uses them.
    TemporaryPDFFile live(QStringLiteral("copy.pdf"), base.path(), TemporaryPDFFile::snapshotDirectoryPrefix);
    UnlockedPDFCopy liveUnlocked(base.path());

    LaunchCleanup::run(base.path(), nullptr);

    EXPECT_FALSE(QFileInfo::exists(abandonedSnapshot));
    EXPECT_FALSE(QFileInfo::exists(abandonedUnlocked));
    EXPECT_TRUE(QFileInfo::exists(foreign));
    EXPECT_TRUE(QFileInfo::exists(live.directory())) << "in use by this process";
    EXPECT_TRUE(QFileInfo::exists(liveUnlocked.directory()));
}

TEST(AnnouncerTest, ShowsAnnouncementsInTheStatusLineAndRecordsThem)
{
    QMainWindow window;
    Announcer& announcer = Announcer::shared();
    // The announcer is shared by the whole process, so texts from earlier tests are dropped before
    // counting.
    announcer.clearHistory();
    announcer.attach(window.statusBar());
    announcer.announce(QStringLiteral("已导出 <b>标签</b>.pdf"));
    EXPECT_EQ(announcer.announced(), QStringList{QStringLiteral("已导出 <b>标签</b>.pdf")});
    const auto labels = window.statusBar()->findChildren<QLabel*>();
    ASSERT_FALSE(labels.isEmpty());
    EXPECT_EQ(labels.front()->text(), QStringLiteral("已导出 <b>标签</b>.pdf"));
    EXPECT_EQ(labels.front()->textFormat(), Qt::PlainText) << "file names are never markup";
    // Detached before the window is destroyed, because the shared announcer outlives this status
    // bar.
    announcer.attach(nullptr);
    announcer.announce(QStringLiteral("无窗口时也记录"));
    // The text shown in the window and the one announced without it: detaching does not clear the
    // history.
    EXPECT_EQ(announcer.announced().size(), 2);
    announcer.clearHistory();
}

TEST(VeltraneAppTest, RaisesTheOpenFileLimitToTheHardLimit)
{
    const rlim_t soft = VeltraneApp::raiseOpenFileLimit();
    rlimit now{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    // The returned value is compared with what the system reports, so a failed raise cannot pass
    // as a success.
    EXPECT_EQ(soft, now.rlim_cur);
    EXPECT_EQ(now.rlim_cur, now.rlim_max);
}

TEST(VeltraneAppTest, QtsOwnDialogsSpeakChinese)
{
    QTranslator* translator = VeltraneApp::installQtTranslations();
    ASSERT_NE(translator, nullptr) << "qt6-translations-l10n is installed by scripts/install-deps";
    // Created after the translator is installed, because the button texts are looked up when the
    // buttons are made.
    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
    QFileDialog panel;
    // Qt's own dialog is needed here: a native one would not offer the label that is searched for
    // below.
    panel.setOption(QFileDialog::DontUseNativeDialog);
    panel.setAcceptMode(QFileDialog::AcceptSave);
    auto* lookIn = panel.findChild<QLabel*>(QStringLiteral("lookInLabel"));
    ASSERT_TRUE(lookIn);
    EXPECT_FALSE(lookIn->text().contains(QStringLiteral("Look in"))) << lookIn->text().toStdString();
    // The overwrite question and a text field's context menu.
    EXPECT_NE(QFileDialog::tr("%1 already exists.\nDo you want to replace it?"),
              QStringLiteral("%1 already exists.\nDo you want to replace it?"));
    EXPECT_NE(QCoreApplication::translate("QLineEdit", "&Copy"), QStringLiteral("&Copy"));
    // Translators apply to the whole application; removing this one gives later tests the
    // untranslated texts again.
    QCoreApplication::removeTranslator(translator);
    delete translator;
}
