#pragma once

#include "split/engine/SplitTestSupport.h"
#include "split/tab/FakeSplitEngine.h"
#include "split/tab/PDFSplitStore.h"

#include "pdfservices/ui/WorkbenchModal.h"
#include "support/PdfFixtures.h"
#include "support/ScriptedPasswordPrompt.h"

#include <QCoroTimer>
#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace SplitStoreTest {

using Store = PDFSplitStore;
using Op = FakeSplitEngine::Op;
using PDFSplit::Disposition;
using PDFSplit::Group;
using PDFSplit::Plan;

// The file panel as the tests answer it: each shown panel takes the next answer (a folder to
// choose, or nothing for Cancel); with `hold` set it stays open until `open` is cleared or its
// task is cancelled.
struct PanelScript {
    std::deque<std::optional<QString>> answers;
    std::vector<PDFSplitStore::FilePanel> shown;
    bool hold = false;
    bool open = false;
    bool dismissed = false;

    static QCoro::Task<int> present(PanelScript* script, std::shared_ptr<PDFSplitStore::FilePanel> panel,
                                    std::stop_token token)
    {
        script->shown.push_back(*panel);
        script->open = true;
        while (script->hold && !token.stop_requested())
            co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        script->open = false;
        if (token.stop_requested()) {
            script->dismissed = true;
            co_return WorkbenchModal::cancelResponse;
        }
        std::optional<QString> answer;
        if (!script->answers.empty()) {
            answer = script->answers.front();
            script->answers.pop_front();
        }
        if (!answer)
            co_return WorkbenchModal::cancelResponse;
        panel->chosen = {*answer};
        co_return WorkbenchModal::okResponse;
    }
};

// A password prompt that stays open until its request is cancelled, and says so.
class WaitingPasswordPrompt : public PDFImportSource::PasswordPrompt {
public:
    QCoro::Task<std::optional<QString>> requestPassword(PDFImportSource::PasswordRequest, std::stop_token token) override
    {
        open = true;
        while (!token.stop_requested())
            co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        open = false;
        dismissed = true;
        co_return std::nullopt;
    }
    bool open = false;
    bool dismissed = false;
};

inline bool waitFor(const std::function<bool()>& condition, int milliseconds = 5000)
{
    return QTest::qWaitFor(condition, milliseconds);
}

// A store on the fake engine, with picked files in a temporary folder and working copies in
// another, announcements recorded and the file panel scripted.
class Fixture : public ::testing::Test {
public:
    void SetUp() override { makeStore(); }

    void makeStore(std::shared_ptr<PDFImportSource::PasswordPrompt> passwordPrompt = {})
    {
        store.reset();
        announced.clear();
        QDir(files.dir.path()).mkpath(QStringLiteral("copies"));
        PDFSplitStore::Environment environment;
        environment.engine = engine.engine();
        environment.presentPanel = [this](std::shared_ptr<PDFSplitStore::FilePanel> panel, std::stop_token token) {
            return PanelScript::present(&panels, std::move(panel), std::move(token));
        };
        environment.passwordPrompt = passwordPrompt ? passwordPrompt : prompt;
        environment.announce = [this](const QString& text) { announced.append(text); };
        environment.workingFolder = workingFolder();
        store = std::make_unique<PDFSplitStore>(std::move(environment));
    }

    QString workingFolder() const { return files.dir.filePath(QStringLiteral("copies")); }
    // Working copies present now (owned folders in the working folder).
    QStringList workingCopies() const
    {
        return QDir(workingFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    QString pdf(const QString& name, int pages = 3) { return files.write(name, SplitTest::pdfOf(SplitTest::a4Pages(pages))); }

    static QList<FileDrop::Result> picked(const QStringList& paths)
    {
        QList<FileDrop::Result> results;
        for (const QString& path : paths)
            results.append(FileDrop::Result::success(PickedFile(path)));
        return results;
    }

    void waitIdle()
    {
        ASSERT_TRUE(waitFor([&] { return !store->hasOperation() && !store->hasCandidateTask(); }));
    }

    // Imports the files and waits for the end of the import.
    void import(const QStringList& paths)
    {
        ASSERT_TRUE(store->receiveNativeFiles(picked(paths), true));
        waitIdle();
    }

    // A new file imported, selected and analysed into `plan` (through the fake analysis).
    void analysed(const Plan& plan, const PDFSplit::Rule& rule, int pages = 6)
    {
        import({pdf(QStringLiteral("plan-%1.pdf").arg(++planFiles), pages)});
        store->setSelection(store->inputs().last().id);
        store->setRule(rule);
        engine.onAnalyze([plan](auto&&...) { return plan; });
        store->apply();
        waitIdle();
        ASSERT_TRUE(store->snapshot());
    }

    static Group group(const QString& name, QList<int> pages, Disposition disposition = Disposition::output)
    {
        return Group{PDFSplit::newID(), name, std::move(pages), disposition};
    }

    static PDFSplit::Rule keywordsRule(const QString& keywords)
    {
        PDFSplit::Rule rule;
        rule.keywords = keywords;
        return rule;
    }

    SplitTest::Files files;
    FakeSplitEngine engine;
    std::shared_ptr<ScriptedPasswordPrompt> prompt = std::make_shared<ScriptedPasswordPrompt>();
    PanelScript panels;
    int planFiles = 0;
    QStringList announced;
    std::unique_ptr<PDFSplitStore> store;
};

} // namespace SplitStoreTest
