/*
 * Gives the tab's view tests a complete page whose surroundings are plain fields. SetUp builds the
 * store and renderer in a temporary folder, and the test then calls makeView, which joins them to
 * a view through environment, sources and context. The closures made there read the fixture's
 * fields when called, so a test can change an answer after the view exists and read counters and
 * recorded values afterwards. Work on the tab is asynchronous, so tests go through settle or turns
 * before checking results.
 */
#pragma once

#include "preview/PDFThumbnailRenderer.h"
#include "support/Await.h"
#include "support/PdfFixtures.h"
#include "support/ScriptedPasswordPrompt.h"
#include "support/ScriptedSavePanel.h"
#include "support/WatermarkFixtures.h"
#include "ui/WorkbenchDefaults.h"
#include "watermark/tab/PDFWatermarkPageState.h"
#include "watermark/tab/PDFWatermarkView.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>

namespace WatermarkTabTesting {

// A page of `pages` plain A4 pages, each a different grey so that renders can be told apart.
inline QByteArray document(int pages = 3)
{
    std::vector<WatermarkFixtures::Page> list;
    for (int i = 0; i < pages; ++i) {
        WatermarkFixtures::Page page;
        page.width = 595;
        page.height = 842;
        page.fill = "0.9 0.9 0.9";
        list.push_back(page);
    }
    return WatermarkFixtures::pdf(list);
}

// Sets just the name and the text; the other settings keep their defaults.
inline WatermarkPreset preset(const QString& name, const QString& text)
{
    WatermarkPreset p;
    p.name = name;
    p.settings.text = text;
    return p;
}

// Returns 64 hex digits, so a real digest cannot equal the "<missing>" marker. Any failure to open
// gives that marker, which means two unreadable files compare equal.
inline QByteArray sha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

// The page on a store, a renderer and the shell's values held by the test, with scripted panels,
// password prompt and announcements, in an offscreen window.
class ViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT leaves SetUp early and the test body is skipped, but TearDown still
        // runs. That is why it checks view before using it.
        ASSERT_TRUE(folder.isValid());
        inbox = folder.filePath(QStringLiteral("in"));
        working = folder.filePath(QStringLiteral("work"));
        library = folder.filePath(QStringLiteral("Veltrane/TransparencyLabels"));
        ASSERT_TRUE(QDir().mkpath(inbox) && QDir().mkpath(working) && QDir().mkpath(library));
        // An ini file in the temporary folder keeps the tests away from the user's real settings.
        settings = std::make_unique<QSettings>(folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        defaults = std::make_unique<WorkbenchDefaults>(settings.get());
        renderer = std::make_unique<PDFThumbnailRenderer>(2);
        store = std::make_unique<PDFWatermarkPageState>();
        prompt = std::make_shared<ScriptedPasswordPrompt>();
    }

    void TearDown() override
    {
        // Resetting cancels the running tasks, and settle then lets their continuations finish
        // while the view, store and renderer still exist.
        if (view) {
            view->store().resetForWindowClose();
            settle();
        }
        // The view goes first because it was built on references to the store and the renderer.
        // Doing this here also matters for the closures: fields such as files and announced are
        // declared after view, so ordinary member destruction would remove them before it.
        view.reset();
        store.reset();
        renderer.reset();
    }

    PDFWatermarkPageState::Environment environment()
    {
        PDFWatermarkPageState::Environment env;
        // This lambda is a coroutine and reaches the fixture through its own capture, so the
        // environment holding it must outlive a suspended call.
        env.chooseFiles = [this](std::stop_token token) -> QCoro::Task<QList<QUrl>> {
            // Counted before the first wait, so a held panel already shows up in openPanels.
            ++openPanels;
            co_await MainThreadAsync::nextTurn();
            // A held panel waits turn by turn until the test clears holdPanel or a stop is
            // requested. nextFiles is read after that, so it can still be changed while the panel
            // is open, and a stopped wait returns it too.
            while (holdPanel && !token.stop_requested())
                co_await MainThreadAsync::nextTurn();
            QList<QUrl> answer = nextFiles;
            co_return answer;
        };
        env.chooseDestination = [this](QString name, std::optional<QString>, std::stop_token token) {
            suggestedNames << name;
            return ScriptedSavePanel::answer<MainThreadAsync::NextTurn>(holdPanel, destination, token);
        };
        env.passwordPrompt = prompt;
        env.workingFolder = working;
        env.protectedDirectory = [this] { return library; };
        // Counts the call, then does the real rendering, so tests can tell a new render from a
        // reused one without losing the image.
        env.previewBase = [this](const PDFInput& input, int index, int pixels, PDFPreviewDocuments& documents) {
            ++renders;
            return PDFWatermark::previewBase(input, index, pixels, documents);
        };
        // Export is the standard implementation, not a scripted one.
        env.exportPDF = PDFWatermarkPageState::Environment::standard().exportPDF;
        env.announce = [this](const QString& text) { announced << text; };
        return env;
    }

    WorkbenchPageContext context()
    {
        WorkbenchPageContext c;
        c.tab = WorkbenchTab::watermark;
        c.publishActions = [this](WorkbenchActions a) { published = std::move(a); };
        // Read at call time, so a test can set windowOpen to false in the middle of an operation.
        c.isWindowOpen = [this] { return windowOpen; };
        return c;
    }

    // The shell's values held by the test, counting the writes of files and presets.
    PDFWatermarkPageState::Sources sources()
    {
        // Writes through the bindings land in the fixture's fields. The two counters go up on each
        // write, even if the value is the same.
        return {WorkbenchBinding<PDFPageNumbering::Settings>::to(numberSettings),
                WorkbenchBinding<QList<PDFInput>>{[this] { return files; },
                                                 [this](const QList<PDFInput>& f) {
                                                     files = f;
                                                     ++fileWrites;
                                                 }},
                WorkbenchBinding<QByteArray>{[this] { return presetData; },
                                             [this](const QByteArray& d) {
                                                 presetData = d;
                                                 ++presetWrites;
                                             }},
                WorkbenchBinding<WatermarkAssignments>::to(ticks)};
    }

    void makeView(PDFWatermarkPageState::Environment env)
    {
        // The environment is set first, so the store already has the scripted calls when the view
        // is built on it.
        store->setEnvironment(std::move(env));
        const PDFWatermarkPageState::Sources shell = sources();
        view = std::make_unique<PDFWatermarkView>(*store, *renderer, shell.numberSettings, shell.inputs, shell.presetData,
                                                  shell.assignments, context(), defaults.get());
        view->resize(1300, 800);
        view->show();
        QApplication::processEvents();
    }
    void makeView() { makeView(environment()); }

    // Lets posted continuations and the coalesced redraw run.
    void turns(int count = 5)
    {
        // Several passes are made because one continuation may post another.
        for (int i = 0; i < count; ++i)
            QApplication::processEvents();
    }

    // Waits until nothing runs on the tab.
    bool settle(int timeout = 60000)
    {
        // Events are processed while waiting. The result is false if the tab is still working
        // after the timeout, one minute by default.
        const bool idle = QTest::qWaitFor(
            [this] { return !store->busy() && !store->importTask() && !store->exportTask(); }, timeout);
        turns();
        // The short real wait lets small timers fire, and the turns around it handle what they
        // post. The returned value was taken before this, so it does not cover work started here.
        QTest::qWait(20);
        turns();
        return idle;
    }

    QString writeInput(const QString& name, const QByteArray& bytes = document())
    {
        // Puts the file in the inbox without importing it; pass the returned path to drop for
        // that.
        const QString path = QDir(inbox).filePath(name);
        PdfFixtures::writeFile(path, bytes);
        return path;
    }

    // Imports the files as a drop would and waits.
    void drop(const QStringList& paths)
    {
        QList<FileDrop::Result> entries;
        for (const QString& path : paths)
            entries << FileDrop::Result::success(PickedFile(path));
        // Needs a view. A failed ASSERT here returns from drop alone, so the calling test goes on
        // unless it checks for fatal failures.
        ASSERT_TRUE(view->receiveFiles(entries));
        ASSERT_TRUE(settle());
    }

    // Stores `list` as the preset default and lets the page read it.
    void storePresets(const QList<WatermarkPreset>& list)
    {
        // Written straight to the field, so presetWrites does not change and counts just what goes
        // through the binding. An existing view must be told about it; before makeView the bytes
        // simply wait.
        presetData = WatermarkPreset::encodeList(list);
        if (view) {
            view->sourcesChanged();
            turns();
        }
    }

    // Declared first and so destroyed last: QSettings can still write its file before the folder
    // is removed.
    QTemporaryDir folder;
    QString inbox;
    QString working;
    QString library;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<WorkbenchDefaults> defaults;
    std::unique_ptr<PDFThumbnailRenderer> renderer;
    std::unique_ptr<PDFWatermarkPageState> store;
    // Shared with the environment, so a test can script the prompt after the view is built.
    std::shared_ptr<ScriptedPasswordPrompt> prompt;
    std::unique_ptr<PDFWatermarkView> view;

    PDFPageNumbering::Settings numberSettings;
    QList<PDFInput> files;
    QByteArray presetData;
    WatermarkAssignments ticks;
    bool windowOpen = true;
    int fileWrites = 0;
    int presetWrites = 0;
    std::optional<WorkbenchActions> published;
    QStringList announced;

    QList<QUrl> nextFiles;
    std::optional<QString> destination;
    // Holds both the open and the save panel.
    bool holdPanel = false;
    // Open panels alone; save panels are seen through suggestedNames.
    int openPanels = 0;
    QStringList suggestedNames;
    // Atomic, so the count holds even if renders run on another thread.
    std::atomic<int> renders{0};
};

} // namespace WatermarkTabTesting
