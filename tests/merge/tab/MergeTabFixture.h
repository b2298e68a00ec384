/*
 * Sets up what the merge tab's tests share: temporary folders, a store, scripted file panels and
 * the values that a window would otherwise hold. A test adjusts these members, then either drives
 * `store` directly or calls `makeView`, which gives the store its environment before it builds the
 * view. Panel scripts and the render counter are shared pointers that the callbacks co-own,
 * whereas the window's values are reached through the fixture itself. The view must therefore go
 * before the fixture does, which `TearDown` sees to.
 */
#pragma once

#include "labels/engine/LabelCSVSession.h"
#include "labels/engine/TemplateLibrary.h"
#include "platform/async/MainThreadTask.h"
#include "merge/engine/PDFMerge.h"
#include "merge/tab/PDFMergePageState.h"
#include "merge/tab/PDFMergeView.h"
#include "preview/PDFThumbnailRenderer.h"
#include "support/MergeFixtures.h"
#include "support/ScriptedPasswordPrompt.h"
#include "support/WatermarkFixtures.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

namespace MergeTabTesting {

// Sizes are in PDF points, 72 to the inch, rounded to whole points: 842 / 72 × 25.4 gives 297 mm
// and 1191 gives 420 mm.
inline const QSizeF a4(595, 842);
inline const QSizeF a3Landscape(1191, 842);

// Three pages: A4 portrait, A4 landscape, A4 portrait.
inline QByteArray mixedSizes()
{
    std::vector<WatermarkFixtures::Page> pages(3);
    pages[1].width = 842;
    pages[1].height = 595;
    pages[0].width = pages[2].width = 595;
    pages[0].height = pages[2].height = 842;
    return WatermarkFixtures::pdf(pages);
}

// The open and save panels as the tests script them: answered a turn later, or held open until the
// test lets them go (or their task is cancelled, which closes them with nothing).
struct Panels {
    QStringList files;
    // Left unset, the save panel gives the same answer as a cancelled one.
    std::optional<QString> destination;
    bool holdOpen = false;
    bool holdSave = false;
    bool openShowing = false;
    bool saveShowing = false;
    QString suggested;
    // Counts every opening of the save panel, including those that end cancelled.
    int saves = 0;
};

// The script and the token are taken by value because the coroutine suspends at least once, and
// its frame must own them by then; a reference could dangle.
inline QCoro::Task<QStringList> openPanel(std::shared_ptr<Panels> panels, std::stop_token token)
{
    // Set before the first suspension, so a test can wait for the flag and then act while the
    // panel is up.
    panels->openShowing = true;
    co_await MainThreadAsync::nextTurn();
    // Polls every 5 ms, so letting go of `holdOpen` or cancelling the task takes effect without
    // any signal.
    while (panels->holdOpen && !token.stop_requested())
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    panels->openShowing = false;
    // Checked even when nothing was held: a stop requested during that single turn also yields no
    // files.
    if (token.stop_requested())
        co_return QStringList();
    co_return panels->files;
}

inline QCoro::Task<std::optional<QString>> savePanel(std::shared_ptr<Panels> panels, QString name, std::stop_token token)
{
    // Recorded before the panel suspends, so the suggested name and the count can be read while it
    // is still held open.
    panels->suggested = name;
    ++panels->saves;
    panels->saveShowing = true;
    co_await MainThreadAsync::nextTurn();
    while (panels->holdSave && !token.stop_requested())
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    panels->saveShowing = false;
    if (token.stop_requested())
        co_return std::nullopt;
    co_return panels->destination;
}

// A view (or store) on a temporary library and working folder, scripted panels, a small renderer
// whose base images the test counts, and the window's values held by the test.
class MergeTabTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in `SetUp` makes the test framework skip the test body, so tests can
        // rely on the folders being there.
        ASSERT_TRUE(folder.isValid());
        inbox = folder.filePath(QStringLiteral("in"));
        working = folder.filePath(QStringLiteral("work"));
        ASSERT_TRUE(QDir().mkpath(inbox));
        ASSERT_TRUE(QDir().mkpath(working));
        library = std::make_unique<TemplateLibrary>(folder.filePath(QStringLiteral("Veltrane/TransparencyLabels")));
        renderer = std::make_unique<PDFThumbnailRenderer>(2);
    }

    void TearDown() override
    {
        // The order matters: the view is built on the store and the renderer, so it goes first.
        // The reset then cancels the store's tasks, and the short run of the event loop gives
        // their coroutines time to finish while the members still exist.
        view.reset();
        store.resetForWindowClose();
        QTest::qWait(20);
    }

    PDFMergePageState::Environment environment()
    {
        PDFMergePageState::Environment env;
        // Captured instead of `this`, so a panel that is still suspended keeps its script alive.
        auto scripted = panels;
        env.chooseFiles = [scripted](QString, QString, bool, std::stop_token token) { return openPanel(scripted, token); };
        env.chooseDestination = [scripted](QString name, std::optional<QString>, std::stop_token token) {
            return savePanel(scripted, name, token);
        };
        env.passwordPrompt = prompt;
        env.library = library.get();
        env.inspectLabels = &PDFMerge::inspectLabels;
        env.exportPDF = [](const QList<PDFInput>& inputs, const QString& destination, const QString& protectedDirectory,
                           bool uniform, PDFMerge::Mode mode, const PDFPageNumbering::Settings& settings,
                           const PDFMerge::ProgressCallback& onProgress) {
            PDFMerge::exportPDF(inputs, destination, protectedDirectory, uniform, mode, settings, onProgress);
        };
        auto counter = renders;
        env.previewBase = [counter](const PDFInput& input, int index, int pixels, PDFPreviewDocuments& documents) {
            // Counted before drawing, so a call that fails counts too. The counter is atomic and
            // may be raised from any thread.
            ++*counter;
            return PDFMerge::previewBase(input, index, pixels, documents);
        };
        env.workingFolder = working;
        env.announce = [this](const QString& message) { announcements << message; };
        return env;
    }

    PDFMergeView& makeView(PDFMergePageState::Environment env)
    {
        WorkbenchPageContext context;
        context.tab = WorkbenchTab::merge;
        context.isWindowOpen = [this] { return windowOpen; };
        context.publishActions = [this](WorkbenchActions published) { actions = std::move(published); };
        store.setEnvironment(std::move(env));
        // The lambdas read the members at each call, so a test can change the files, presets or
        // assignments after the view exists.
        PDFMergePageState::WatermarkTab watermark{[this] { return watermarkFiles; }, [this] { return presets; },
                                             [this] { return assignments; }};
        // Writes made through the binding land in the test's `session`, where the test can inspect
        // them.
        WorkbenchBinding<LabelCSVSession> binding{[this] { return session; },
                                                  [this](const LabelCSVSession& s) { session = s; }};
        // On a second call the new view is built before the old one is destroyed, so both share
        // the store for a moment.
        view = std::make_unique<PDFMergeView>(store, WorkbenchBinding<PDFPageNumbering::Settings>::to(numberSettings),
                                              watermark, binding, *renderer, context);
        view->resize(1200, 800);
        return *view;
    }
    PDFMergeView& makeView() { return makeView(environment()); }

    QString writePdf(const QString& name, const QByteArray& bytes)
    {
        const QString path = QDir(inbox).filePath(name);
        QFile file(path);
        // A failed open is reported but doesn't stop the helper, which still returns the path. An
        // existing file of the same name is overwritten, and the data is on disk once `file`
        // closes at the return.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // A measured file input with its working copy in the test's working folder.
    PDFInput fileInput(const QString& name, int pages, QSizeF size = a4)
    {
        return WatermarkFixtures::import(inbox, name, MergeFixtures::namedPages(name.toUtf8() + " ", pages, size), working);
    }

    // A label batch without a template: enough for the list, the state and the export rules.
    static PDFInput labelBatch(const QString& name, int pages, std::shared_ptr<LabelCSVSession::Revision> revision)
    {
        // The revision is the session's own object, shared and not copied, so the batch sees when
        // its codes are replaced.
        return PDFInput{QUuid::createUuid(), PDFInput::Source::labels({}), name, pages, a4, a4, false,
                        QStringLiteral("数据源时间未知"), std::nullopt, std::nullopt, std::move(revision),
                        PDFPageNumbering::Mode::off};
    }

    // Links a fresh association to `templateID` in the test's session and returns its token.
    std::shared_ptr<LabelCSVSession::Revision> link(const QUuid& templateID, QStringList codes = {QStringLiteral("AZ:1")})
    {
        LabelCSVSession::Association association;
        association.codes = std::move(codes);
        session.update(templateID, association);
        // Read back after the update, since the local association was given no token. Linking the
        // same template again invalidates the token returned earlier.
        return session.association(templateID)->token;
    }

    void append(const QList<PDFInput>& inputs)
    {
        // Wraps each input as a successful import, which puts sources into the list without
        // running the store's import.
        QList<PDFInput::Result> results;
        for (const PDFInput& input : inputs)
            results << PDFInput::Result::success(input);
        store.list().append(results);
    }

    // Lets queued turns run until `done` holds (or a few seconds passed).
    static bool settle(const std::function<bool()>& done, int timeout = 10000) { return QTest::qWaitFor(done, timeout); }

    // Declared first and so destroyed last: the folder is removed only after the members that may
    // use files in it.
    QTemporaryDir folder;
    QString inbox;
    QString working;
    std::unique_ptr<TemplateLibrary> library;
    std::unique_ptr<PDFThumbnailRenderer> renderer;
    std::shared_ptr<Panels> panels = std::make_shared<Panels>();
    std::shared_ptr<ScriptedPasswordPrompt> prompt = std::make_shared<ScriptedPasswordPrompt>();
    std::shared_ptr<std::atomic<int>> renders = std::make_shared<std::atomic<int>>(0);
    PDFMergePageState store;
    LabelCSVSession session;
    PDFPageNumbering::Settings numberSettings;
    QList<PDFInput> watermarkFiles;
    QList<WatermarkPreset> presets;
    WatermarkAssignments assignments;
    QStringList announcements;
    WorkbenchActions actions;
    bool windowOpen = true;
    std::unique_ptr<PDFMergeView> view;
};

} // namespace MergeTabTesting
