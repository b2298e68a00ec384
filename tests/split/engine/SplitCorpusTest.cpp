#include "SplitTestSupport.h"

#include "pdfservices/PDFDocumentSupport.h"
#include "split/engine/PDFSplitAnalysis.h"
#include "split/engine/PDFSplitFailure.h"
#include "split/engine/PDFSplitSources.h"
#include "support/TestFiles.h"

#include <QElapsedTimer>

#include <iostream>

using namespace PDFSplit;

namespace {

constexpr int shardCount = 8;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr qint64 slowdown = 5;
#else
constexpr qint64 slowdown = 1;
#endif
// Each file is opened five times (import probe, inspection, two analyses with their reopenings); a
// few damaged files take about a second per opening, more on a loaded machine.
constexpr qint64 budgetMilliseconds = 30000 * slowdown;

class SplitCorpus : public ::testing::TestWithParam<int> {};

// Every real-world file is imported, inspected and analysed by every page and by bookmarks: each
// step works or fails with one of the specified messages naming the file, never a crash, a hang or
// a stray library error. Files needing a password are refused at import (the prompt is cancelled).
TEST_P(SplitCorpus, EveryFileSplitsOrFailsWithAMessage)
{
    std::optional<TestFiles::Corpus> corpus;
    TestFiles::walkCorpus(corpus);
    if (!corpus)
        return;
    const QString& folder = corpus->folder;
    const QStringList& names = corpus->files;

    QTemporaryDir work;
    int split = 0;
    int refused = 0;
    int withBookmarks = 0;
    for (qsizetype i = GetParam(); i < names.size(); i += shardCount) {
        const QString name = names[i];
        std::cout << "file: " << name.toStdString() << std::endl;
        QElapsedTimer timer;
        timer.start();
        const QStringList fileMessages{
            PDFDocumentSupport::Failure::unreadable(name).message(),
            PDFDocumentSupport::Failure::invalidPageSize(name).message(),
            PDFImportSource::Failure::unlockCancelled(name).message(),
        };
        std::optional<Input> input;
        const QString imported = SplitTest::outcome([&] {
            ScriptedPasswordPrompt prompt; // cancels every request
            const PDFImportSource source = await(PDFImportSource::prepare(PickedFile(folder + u'/' + name), prompt, {}, work.path()));
            input = inspect(source);
        });
        if (!input) {
            EXPECT_TRUE(fileMessages.contains(imported)) << name.toStdString() << ": " << imported.toStdString();
            ++refused;
        } else {
            Rule every;
            every.mode = Mode::every;
            every.pagesPerGroup = QStringLiteral("1");
            std::optional<Plan> plan;
            const QString everyOutcome = SplitTest::outcome([&] { plan = analyze(*input, every); });
            EXPECT_EQ(everyOutcome, QString()) << name.toStdString();
            if (plan) {
                EXPECT_EQ(plan->groups.size(), input->pageCount) << name.toStdString();
                ++split;
            }
            Rule bookmarks;
            bookmarks.mode = Mode::bookmarks;
            std::optional<Plan> bookmarkPlan;
            const QString bookmarkOutcome = SplitTest::outcome([&] { bookmarkPlan = analyze(*input, bookmarks); });
            if (bookmarkPlan) {
                ++withBookmarks;
                int pages = 0;
                for (const Group& group : bookmarkPlan->groups)
                    pages += int(group.pages.size());
                EXPECT_EQ(pages, input->pageCount) << name.toStdString();
            } else {
                EXPECT_EQ(bookmarkOutcome, Failure::noBookmarks().message()) << name.toStdString();
            }
        }
        EXPECT_LT(timer.elapsed(), budgetMilliseconds) << name.toStdString();
    }
    std::cout << "shard " << GetParam() << ": " << split << " split, " << refused << " refused, " << withBookmarks
              << " with bookmarks\n";
}

INSTANTIATE_TEST_SUITE_P(Shards, SplitCorpus, ::testing::Range(0, shardCount));

} // namespace
