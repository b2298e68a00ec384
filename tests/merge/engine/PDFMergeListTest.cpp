/*
 * Exercises the merge list as a set of linked values: ordered sources, a selected id, a preview
 * index, a saved name and two options. Tests feed in sources with known page counts, make an edit
 * and compare the linked values with ones worked out by hand. The preview index counts pages in
 * merged order, so where a source starts depends on the page counts and on the merge mode. Edits
 * that affect the output forget the saved name, while refused edits keep it and send no signal.
 */
#include "merge/engine/PDFMergeList.h"

#include "pdfservices/PDFDocumentFailure.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using PDFMerge::Mode;

// Holds figures only, with an empty labels source and no file behind it, as these tests need
// nothing but ids, names and page counts. Each call creates a new id, so two sources with the same
// name remain different to the list.
PDFInput source(const QString& name, int pages)
{
    return PDFInput{
        .id = QUuid::createUuid(),
        .source = PDFInput::Source::labels({}),
        .name = name,
        .pageCount = pages,
        .largestPageSize = QSizeF(595, 842),
        .firstPageSize = QSizeF(595, 842),
        .hasMixedPageSizes = false,
        .modificationDescription = QString(),
        .previewPageSizes = std::nullopt,
        .labelTemplateRevision = std::nullopt,
        .labelRevision = nullptr,
        .numbering = PDFPageNumbering::Mode::off,
    };
}

PDFInput::Result ok(const PDFInput& input) { return PDFInput::Result::success(input); }

// Counts every change signal of one list.
struct Signals {
    // A key appears when its signal first fires, but also when operator[] below looks it up. Check
    // counts.empty() before asking for a single name, or the lookup itself makes the map
    // non-empty.
    std::map<std::string, int> counts;

    explicit Signals(PDFMergeList& list)
    {
        // Builds one slot per signal that raises the count under the given name. The slots capture
        // this and have no receiver object, so a Signals must not be copied or moved, and its list
        // must not signal after it is gone. Counting starts here, so steps that should not count
        // belong before the construction.
        auto count = [this](const char* name) { return [this, name] { ++counts[name]; }; };
        QObject::connect(&list, &PDFMergeList::inputsChanged, count("inputs"));
        QObject::connect(&list, &PDFMergeList::selectionChanged, count("selection"));
        QObject::connect(&list, &PDFMergeList::pageIndexChanged, count("pageIndex"));
        QObject::connect(&list, &PDFMergeList::savedNameChanged, count("savedName"));
        QObject::connect(&list, &PDFMergeList::uniformPageSizeChanged, count("uniform"));
        QObject::connect(&list, &PDFMergeList::mergeModeChanged, count("mode"));
    }
    int operator[](const char* name) { return counts[name]; }
};

// A (3 pages), B (2), C (1).
struct PDFMergeListThreeSources : ::testing::Test {
    PDFMergeList list;
    PDFInput a = source(QStringLiteral("A.pdf"), 3);
    PDFInput b = source(QStringLiteral("B.pdf"), 2);
    PDFInput c = source(QStringLiteral("C.pdf"), 1);

    // The first append selects A and leaves the preview at 0. Interleaved, the pages run A1 B1 C1
    // A2 B2 A3; appended, they run A1 A2 A3 B1 B2 C1. So B starts at index 1 or 3 and C at 2 or 5,
    // which is where the numbers in the tests below come from.
    void SetUp() override { list.append({ok(a), ok(b), ok(c)}); }
    QStringList names() const
    {
        QStringList out;
        for (const PDFInput& input : list.inputs())
            out << input.name;
        return out;
    }
};

TEST(PDFMergeListTest, StartsEmptyInterleavedWithUniformPages)
{
    PDFMergeList list;
    EXPECT_TRUE(list.inputs().isEmpty());
    EXPECT_EQ(list.selection(), std::nullopt);
    EXPECT_EQ(list.pageIndex(), 0);
    EXPECT_EQ(list.savedName(), std::nullopt);
    EXPECT_TRUE(list.uniformPageSize());
    // Tests that set no mode rely on this default, and their preview indexes are interleaved ones.
    EXPECT_EQ(list.mergeMode(), Mode::interleave);
    EXPECT_EQ(list.total(), 0);
    EXPECT_FALSE(list.unequal());
}

TEST(PDFMergeListTest, AppendSelectsTheFirstSourceOnceAndKeepsALaterSelection)
{
    PDFMergeList list;
    list.setSavedName(QStringLiteral("old.pdf"));
    const PDFInput a = source(QStringLiteral("A.pdf"), 2);
    const PDFInput b = source(QStringLiteral("B.pdf"), 4);
    // The failure sits between two good results to show that it neither stops the ones after it
    // nor takes a place in the list; it comes back only as its message.
    auto outcome = list.append({ok(a), PDFInput::Result::failure(std::make_exception_ptr(PDFDocumentFailure::unreadable(QStringLiteral("x.pdf")))), ok(b)});
    EXPECT_EQ(outcome.added, 2);
    EXPECT_EQ(outcome.failures, QStringList{PDFDocumentFailure::unreadable(QStringLiteral("x.pdf")).message()});
    EXPECT_EQ(list.selection(), a.id);
    EXPECT_EQ(list.pageIndex(), 0);
    // The saved file no longer matches the list once something is added, so its name is dropped.
    EXPECT_EQ(list.savedName(), std::nullopt);
    EXPECT_EQ(list.total(), 6);

    list.selectInput(b.id);
    // The order is A1 B1 A2 B2 B3 B4, so B begins at index 1. Adding C below puts its page after
    // B1, which leaves that index as it is.
    EXPECT_EQ(list.pageIndex(), 1);
    list.setSavedName(QStringLiteral("kept-until-added.pdf"));
    outcome = list.append({ok(source(QStringLiteral("C.pdf"), 1))});
    EXPECT_EQ(outcome.added, 1);
    EXPECT_EQ(list.selection(), b.id);
    EXPECT_EQ(list.pageIndex(), 1);
    EXPECT_EQ(list.savedName(), std::nullopt);
}

TEST(PDFMergeListTest, AppendingOnlyErrorsReturnsThemInOrderAndChangesNothing)
{
    PDFMergeList list;
    list.setSavedName(QStringLiteral("merged.pdf"));
    Signals seen(list);
    const auto outcome = list.append({
        PDFInput::Result::failure(std::make_exception_ptr(PDFDocumentFailure::unreadable(QStringLiteral("1.pdf")))),
        PDFInput::Result::failure(std::make_exception_ptr(PDFDocumentFailure::changed(QStringLiteral("2.pdf")))),
    });
    EXPECT_EQ(outcome.added, 0);
    EXPECT_EQ(outcome.failures, (QStringList{QStringLiteral("无法读取“1.pdf”。请确认文件是可打开的非空 PDF。"),
                                             QStringLiteral("“2.pdf”的页数已变化，请重新添加后再导出。")}));
    // Nothing was added, so the earlier export still matches the list and its name stays.
    EXPECT_EQ(list.savedName(), QStringLiteral("merged.pdf"));
    EXPECT_TRUE(seen.counts.empty());
    EXPECT_EQ(list.append({}).added, 0);
}

TEST_F(PDFMergeListThreeSources, PreviewFollowsTheSelectionThroughModeChanges)
{
    list.selectInput(b.id);
    EXPECT_EQ(list.pageIndex(), 1);
    list.setMergeMode(Mode::append);
    // The selection has not changed, but B now starts after A's three pages, so the mode change
    // has to move the preview.
    EXPECT_EQ(list.pageIndex(), 3);
    list.setMergeMode(Mode::interleave);
    EXPECT_EQ(list.pageIndex(), 1);
}

TEST_F(PDFMergeListThreeSources, WritingTheSameModeOrPageSizeOptionStillForgetsTheSavedName)
{
    Signals seen(list);
    list.setSavedName(QStringLiteral("a.pdf"));
    // Interleave is already the mode. The setter does two separate things: it forgets the saved
    // name on every write, but sends its signal only when the value differs. The page size option
    // follows the same rule.
    list.setMergeMode(Mode::interleave);
    EXPECT_EQ(list.savedName(), std::nullopt);
    list.setSavedName(QStringLiteral("b.pdf"));
    list.setUniformPageSize(true);
    EXPECT_EQ(list.savedName(), std::nullopt);
    EXPECT_EQ(seen["mode"], 0);
    EXPECT_EQ(seen["uniform"], 0);
    list.setUniformPageSize(false);
    EXPECT_EQ(seen["uniform"], 1);
    EXPECT_FALSE(list.uniformPageSize());
}

TEST_F(PDFMergeListThreeSources, SignalsOnlyRealChangesButReactsOnEveryWrite)
{
    list.selectInput(b.id);
    Signals seen(list);
    // The preview is already at 1 and the saved name already empty, so neither write may send a
    // signal.
    list.setPageIndex(1);
    list.setSavedName(std::nullopt);
    EXPECT_TRUE(seen.counts.empty());

    // The same id again: no selection signal, but the preview jumps back to its source.
    list.setPageIndex(5);
    list.selectInput(b.id);
    EXPECT_EQ(list.pageIndex(), 1);
    EXPECT_EQ(seen["selection"], 0);
    // One signal for going to 5 and one for the jump back to 1.
    EXPECT_EQ(seen["pageIndex"], 2);

    // Writing none leaves the preview alone; an unknown id is stored without a jump.
    list.setSelection(std::nullopt);
    EXPECT_EQ(list.pageIndex(), 1);
    const QUuid stranger = QUuid::createUuid();
    list.selectInput(stranger);
    EXPECT_EQ(list.selection(), stranger);
    EXPECT_EQ(list.pageIndex(), 1);
    // The change to none and the change to the unknown id; selecting B again did not count.
    EXPECT_EQ(seen["selection"], 2);
}

TEST_F(PDFMergeListThreeSources, RemovingTheSelectedSourceSelectsItsSuccessorOrTheNewLast)
{
    list.selectInput(c.id);
    list.setSavedName(QStringLiteral("x.pdf"));
    // C is last and has no successor, so the selection falls back to B, the new last. In the
    // remaining order A1 B1 A2 B2 A3 that is index 1.
    list.remove(c.id);
    EXPECT_EQ(names(), (QStringList{QStringLiteral("A.pdf"), QStringLiteral("B.pdf")}));
    EXPECT_EQ(list.selection(), b.id);
    EXPECT_EQ(list.pageIndex(), 1);
    EXPECT_EQ(list.savedName(), std::nullopt);

    list.selectInput(a.id);
    // B moves up into A's place and is selected, and its first page is now the first of all, index
    // 0.
    list.remove(a.id);
    EXPECT_EQ(list.selection(), b.id);
    EXPECT_EQ(list.pageIndex(), 0);

    list.remove(QUuid::createUuid()); // unknown: nothing
    EXPECT_EQ(list.inputs().size(), 1);
    list.remove(b.id);
    EXPECT_TRUE(list.inputs().isEmpty());
    EXPECT_EQ(list.selection(), std::nullopt);
    EXPECT_EQ(list.pageIndex(), 0);
}

TEST_F(PDFMergeListThreeSources, RemovingBeforeTheSelectionMovesThePreviewAndAfterItOnlyClamps)
{
    list.setMergeMode(Mode::append);
    list.selectInput(c.id);
    EXPECT_EQ(list.pageIndex(), 5);
    // C stays selected, so the preview follows it from 3 + 2 = 5 to 2. Keeping the index at 5
    // would point past the three pages that are left.
    list.remove(a.id);
    EXPECT_EQ(list.pageIndex(), 2) << "C now starts after B's two pages";

    list.selectInput(b.id);
    list.setPageIndex(2); // looking at C's page while B stays selected
    list.remove(c.id);
    // Two pages remain, so index 2 becomes 1. B is still selected, but the preview does not return
    // to B's first page at 0, because the removed source came after the selection.
    EXPECT_EQ(list.pageIndex(), 1) << "clamped to the last page";

    PDFMergeList other;
    const PDFInput x = source(QStringLiteral("X.pdf"), 4);
    const PDFInput y = source(QStringLiteral("Y.pdf"), 1);
    other.append({ok(x), ok(y)});
    // Interleaved as X1 Y1 X2 X3 X4, index 2 shows X2. Without Y the same index shows X3: the
    // number is kept as long as it is in range, not the page.
    other.setPageIndex(2);
    other.remove(y.id);
    EXPECT_EQ(other.pageIndex(), 2) << "still inside X";
}

TEST_F(PDFMergeListThreeSources, RefusedMovesChangeNothing)
{
    list.setSavedName(QStringLiteral("kept.pdf"));
    Signals seen(list);
    // B is already at index 1, and for three sources only 0 to 2 are places, so -1 and 3 are
    // refused as well as the unknown id.
    EXPECT_FALSE(list.move(b.id, 1));
    EXPECT_FALSE(list.move(b.id, -1));
    EXPECT_FALSE(list.move(b.id, 3));
    EXPECT_FALSE(list.move(QUuid::createUuid(), 0));
    EXPECT_EQ(list.savedName(), QStringLiteral("kept.pdf"));
    EXPECT_TRUE(seen.counts.empty());
}

TEST_F(PDFMergeListThreeSources, MovingTheFirstToIndexTwoMakesItLastAndSelectsIt)
{
    list.setMergeMode(Mode::append);
    list.setSavedName(QStringLiteral("old.pdf"));
    // The target is the index the source has afterwards, not a gap counted before the move, so 2
    // is the last place of three.
    EXPECT_TRUE(list.move(a.id, 2));
    EXPECT_EQ(names(), (QStringList{QStringLiteral("B.pdf"), QStringLiteral("C.pdf"), QStringLiteral("A.pdf")}));
    EXPECT_EQ(list.selection(), a.id);
    // A now follows B's two pages and C's one, so it starts at 3. The preview goes with it because
    // the moved source becomes the selected one.
    EXPECT_EQ(list.pageIndex(), 3);
    EXPECT_EQ(list.savedName(), std::nullopt);
}

TEST_F(PDFMergeListThreeSources, SetNumberingChangesOneSourceAndSelectsIt)
{
    list.setSavedName(QStringLiteral("old.pdf"));
    Signals seen(list);
    // An unknown id must leave everything alone, including the saved name.
    list.setNumbering(PDFPageNumbering::Mode::fit, QUuid::createUuid());
    EXPECT_TRUE(seen.counts.empty());
    EXPECT_EQ(list.savedName(), QStringLiteral("old.pdf"));

    list.setNumbering(PDFPageNumbering::Mode::overlay, c.id);
    EXPECT_EQ(list.inputs().at(0).numbering, PDFPageNumbering::Mode::off);
    EXPECT_EQ(list.inputs().at(1).numbering, PDFPageNumbering::Mode::off);
    EXPECT_EQ(list.inputs().at(2).numbering, PDFPageNumbering::Mode::overlay);
    EXPECT_EQ(list.savedName(), std::nullopt);
    EXPECT_EQ(list.selection(), c.id);
    EXPECT_EQ(list.pageIndex(), 2);
    EXPECT_EQ(seen["inputs"], 1);
}

TEST_F(PDFMergeListThreeSources, ClearKeepsTheOptions)
{
    list.setMergeMode(Mode::append);
    list.setUniformPageSize(false);
    list.selectInput(c.id);
    list.setSavedName(QStringLiteral("x.pdf"));
    // Both options were moved away from their defaults above, so a clear that reset them would
    // show.
    list.clear();
    EXPECT_TRUE(list.inputs().isEmpty());
    EXPECT_EQ(list.selection(), std::nullopt);
    EXPECT_EQ(list.pageIndex(), 0);
    EXPECT_EQ(list.savedName(), std::nullopt);
    EXPECT_EQ(list.mergeMode(), Mode::append);
    EXPECT_FALSE(list.uniformPageSize());
}

TEST(PDFMergeListTest, SelectingASourceWithoutPagesKeepsThePreview)
{
    PDFMergeList list;
    const PDFInput empty = source(QStringLiteral("empty"), 0);
    list.append({ok(source(QStringLiteral("A.pdf"), 3)), ok(empty)});
    list.setPageIndex(2);
    // A source without pages has no place in the merged order, so there is nothing to jump to; the
    // selection changes and the preview stays at 2.
    list.selectInput(empty.id);
    EXPECT_EQ(list.selection(), empty.id);
    EXPECT_EQ(list.pageIndex(), 2);
}

TEST(PDFMergeListTest, UnequalWhenTwoPageCountsDiffer)
{
    struct Case {
        std::vector<int> counts;
        bool unequal;
    };
    // The last row differs only in its third count, so comparing just the first two would not be
    // enough. No source or a single one is never unequal.
    for (const Case& c : std::vector<Case>{{{}, false}, {{4}, false}, {{4, 4}, false}, {{4, 5}, true}, {{4, 4, 1}, true}}) {
        PDFMergeList list;
        QList<PDFInput::Result> results;
        for (int count : c.counts)
            results << ok(source(QStringLiteral("s"), count));
        list.append(results);
        EXPECT_EQ(list.unequal(), c.unequal) << ::testing::PrintToString(c.counts);
    }
}

} // namespace
