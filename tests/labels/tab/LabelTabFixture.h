/*
 * Builds label PDFs, code lists and CSV bytes, and runs a store against a temporary folder with
 * scripted answers in place of dialogs and the clock. A test changes the fixture's fields as
 * needed, calls makeStore(), starts an action and then settle() before checking results. The
 * store's callbacks read those fields when they are called, so a test can change an answer or the
 * time between actions. The CSV session belongs to the fixture: the store reaches it only through
 * the source, update and clear functions handed to it.
 */
#pragma once

#include "labels/engine/LabelCSVSession.h"
#include "labels/engine/LabelTemplateDiskCache.h"
#include "labels/engine/TemplateLibrary.h"
#include "labels/tab/LabelTabActions.h"
#include "platform/async/MainThreadTask.h"
#include "labels/tab/VeltraneStore.h"
#include "support/Await.h"
#include "support/BackgroundWork.h"
#include "support/LabelFixtures.h"
#include "support/PdfFixtures.h"
#include "support/ScriptedPasswordPrompt.h"
#include "support/ScriptedSavePanel.h"
#include "support/TestFiles.h"
#include "support/TestTools.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace LabelTabTesting {

// Multiplying by this turns millimetres into points, so the 100 mm label width is held as about
// 283.5.
constexpr double mm = LabelFixtures::pointsPerMillimetre;
// A 100 × 120 mm label with an 18 mm placeholder in its lower right quarter.
inline const QSizeF labelSize(100 * mm, 120 * mm);
inline const LabelArtwork::Region placeholder = LabelFixtures::square(labelSize, 66 * mm, 12 * mm, 18 * mm);

// Zero symbols gives a page without a placeholder, and anything above two still gives two. The
// second square spans 10 to 28 mm across and the first 66 to 84 mm, so they cannot overlap.
inline QByteArray labelTemplate(int rotate = 0, int symbols = 1)
{
    LabelFixtures::Template fixture;
    fixture.size = labelSize;
    if (symbols >= 1)
        fixture.symbols.push_back({QStringLiteral("AZ:PLACEHOLDER"), placeholder});
    if (symbols >= 2)
        fixture.symbols.push_back(
            {QStringLiteral("AZ:SECOND"), LabelFixtures::square(labelSize, 10 * mm, 80 * mm, 18 * mm)});
    fixture.rotate = rotate;
    return LabelFixtures::templatePdf(fixture);
}

// Numbers start at 1 and are padded to five digits: codes(2) gives AZ:LOT-00001 and AZ:LOT-00002,
// and codes(0) an empty list.
inline QStringList codes(int count)
{
    QStringList list;
    for (int i = 1; i <= count; ++i)
        list << QStringLiteral("AZ:LOT-%1").arg(i, 5, 10, QLatin1Char('0'));
    return list;
}

// Lines are joined as they are, without quoting, and the last one also ends in a newline. An empty
// list therefore gives a single newline, not empty bytes.
inline QByteArray csv(const QStringList& lines) { return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8(); }

using TestTools::ToolRun;
using TestTools::tool;

// A store on a temporary library and preview cache, with scripted panels, password prompt and
// clock, and the window's CSV session held by the test.
class StoreTest : public ::testing::Test {
protected:
    // Leaves the store unmade, so a test can fill the library or alter the environment first.
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        root = folder.filePath(QStringLiteral("Veltrane/TransparencyLabels"));
        inbox = folder.filePath(QStringLiteral("in"));
        ASSERT_TRUE(QDir().mkpath(inbox));
        library = std::make_unique<TemplateLibrary>(root);
        disk = std::make_unique<LabelTemplateDiskCache>(folder.filePath(QStringLiteral("cache")));
        prompt = std::make_shared<ScriptedPasswordPrompt>();
    }

    void TearDown() override
    {
        // Running work is finished while the store is alive, and the store goes before the library
        // and cache it refers to.
        if (store)
            settle();
        store.reset();
        // A scan the store let go may still be reading this test's disk cache on a pool thread.
        TestSupport::finishBackgroundWork();
        TemplateLibrary::flushPendingOrders();
    }

    VeltraneStore::Environment environment()
    {
        VeltraneStore::Environment env;
        env.physicalMemory = [] { return quint64(8) << 30; };
        env.clock = [this] { return now; };
        env.timeZone = [this] { return zone; };
        // Records the request, gives up one turn of the event loop as a real dialog would, and
        // only then reads nextFiles, so a test may still set the answer after starting the action.
        env.chooseFiles = [this](QString mime, QString title, bool multiple, std::stop_token) -> QCoro::Task<QStringList> {
            panels.push_back({mime, title, multiple});
            co_await MainThreadAsync::nextTurn();
            QStringList answer = nextFiles;
            co_return answer;
        };
        env.chooseDestination = [this](QString name, std::optional<QString> directory, std::stop_token token) {
            suggestedNames.push_back(name);
            startDirectories.push_back(directory);
            return ScriptedSavePanel::answer<MainThreadAsync::NextTurn>(holdPanel, destination, token);
        };
        env.passwordPrompt = prompt;
        // A borrowed pointer: the fixture keeps ownership, so the cache must outlive the store.
        env.diskCache = disk.get();
        return env;
    }

    void makeStore(VeltraneStore::Environment env)
    {
        store = std::make_unique<VeltraneStore>(*library, std::move(env));
    }
    void makeStore() { makeStore(environment()); }

    // Waits until the store has no running work, then lets posted continuations run.
    bool settle(int timeout = 60000)
    {
        // An open file panel counts as work too. The result is false on timeout, though the events
        // below are processed either way.
        const bool idle = QTest::qWaitFor(
            [this] { return !store->isBusy() && !store->canCancelWork() && !store->choosingFile(); }, timeout);
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        QTest::qWait(30);
        return idle;
    }

    QString writeInput(const QString& name, const QByteArray& bytes)
    {
        const QString path = inbox + QLatin1Char('/') + name;
        PdfFixtures::writeFile(path, bytes);
        return path;
    }

    // Imports a template straight through the library (setting up, not under test).
    TemplateRecord importDirect(const QString& name, const QByteArray& bytes = labelTemplate())
    {
        const QString path = writeInput(name, bytes);
        return library->importTemplate(path, path);
    }

    // Reads the list once and waits for it.
    void reload()
    {
        // A failed ASSERT leaves only this helper; the calling test carries on.
        store->reload();
        ASSERT_TRUE(settle());
    }

    void loadArtwork()
    {
        std::stop_source stop;
        await(store->loadArtwork(stop.get_token()));
    }

    VeltraneStore::SessionSource sessionSource()
    {
        // The lambda returns a copy of the session as it is at the time of the call, so changes
        // have to come back through sessionUpdate().
        return [this] { return session; };
    }
    VeltraneStore::SessionUpdate sessionUpdate()
    {
        return [this](const QUuid& id, std::optional<LabelCSVSession::Association> association) {
            session.update(id, std::move(association));
        };
    }
    VeltraneStore::ClearAssociation clearAssociation()
    {
        return [this](const QUuid& id) { session.update(id, std::nullopt); };
    }

    static QList<FileDrop::Result> dropped(const QStringList& paths)
    {
        QList<FileDrop::Result> entries;
        for (const QString& path : paths)
            entries.push_back(FileDrop::Result::success(PickedFile(path)));
        return entries;
    }

    // Returns the store's immediate answer without waiting, so the caller has to settle() before
    // looking at results.
    bool drop(const QStringList& paths)
    {
        return store->receiveFiles(dropped(paths), true, sessionSource(), PDFPageNumbering::Settings{},
                                   sessionUpdate());
    }

    // Links `lines` as CSV to `record` through the store and waits.
    void upload(const TemplateRecord& record, const QStringList& lines, const QString& name = QStringLiteral("codes.csv"))
    {
        const QString path = writeInput(name, csv(lines));
        store->associateCSV(path, std::nullopt, record, sessionSource(), PDFPageNumbering::Settings{}, sessionUpdate());
        ASSERT_TRUE(settle());
    }

    QByteArray orderFile() const
    {
        // The marker text keeps a file that cannot be opened apart from one that is empty.
        QFile file(root + QStringLiteral("/.template-order.json"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    struct Panel {
        QString mime;
        QString title;
        bool multiple = false;
    };

    // Declared first and so destroyed last, after the objects that work on files inside it.
    QTemporaryDir folder;
    QString root;
    QString inbox;
    std::unique_ptr<TemplateLibrary> library;
    std::unique_ptr<LabelTemplateDiskCache> disk;
    std::shared_ptr<ScriptedPasswordPrompt> prompt;
    std::unique_ptr<VeltraneStore> store;
    LabelCSVSession session;

    QDateTime now = QDateTime(QDate(2026, 12, 18), QTime(10, 0), Qt::UTC);
    QTimeZone zone = QTimeZone::utc();
    // Stays in place after use, so later panels get the same answer until a test changes it.
    QStringList nextFiles;
    std::optional<QString> destination;
    bool holdPanel = false;
    std::vector<Panel> panels;
    QStringList suggestedNames;
    std::vector<std::optional<QString>> startDirectories;
};

} // namespace LabelTabTesting
