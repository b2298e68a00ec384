/*
 * Checks how a rule cuts a PDF into named page groups, for the modes that need no page text:
 * ranges, fixed size, odd and even, boundaries and bookmarks. Each test writes a small PDF, turns
 * it into an Input through prepare and inspect, and passes it with a Rule to analyze. Successful
 * plans go through expectPlan, while failures and cancellation are compared as the text that
 * outcome returns. The Input carries a file revision, so touching the file after inspect makes
 * analysis fail, which some tests do on purpose. The last test bypasses analyze and checks the
 * outline reader directly.
 */
#include "SplitTestSupport.h"

#include "pdfservices/PDFDocumentSupport.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfOutline.h"
#include "split/engine/PDFSplitAnalysis.h"
#include "split/engine/PDFSplitFailure.h"
#include "split/engine/PDFSplitSources.h"
#include "support/ProtectedPdfFixtures.h"
#include "support/SplitFixtures.h"

#include <atomic>
#include <thread>

using namespace PDFSplit;
using SplitFixtures::Bookmark;
using SplitTest::outcome;
using SplitTest::range;
using Target = Bookmark::Target;

namespace {

// One group a plan should hold, with zero-based pages. The default disposition fits groups that
// are written out, so only the group of unselected pages has to name another.
struct Expected {
    QString name;
    QList<int> pages;
    Disposition disposition = Disposition::output;
};

// Compares groups by position, so their order in the plan counts too. The size assertion must come
// before the loop, which indexes plan.groups by the expected count; when it fails it leaves only
// this helper, and the calling test goes on with its next case.
void expectPlan(const Plan& plan, const QList<Expected>& expected, const std::string& what)
{
    EXPECT_FALSE(plan.id.isNull());
    ASSERT_EQ(plan.groups.size(), expected.size()) << what;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(plan.groups[i].name, expected[i].name) << what << " #" << i;
        EXPECT_EQ(plan.groups[i].pages, expected[i].pages) << what << " #" << i;
        EXPECT_EQ(plan.groups[i].disposition, expected[i].disposition) << what << " #" << i;
    }
    // Text readouts, keyword evidence and confirmations belong to the rules that read page
    // content, so the plans checked here must leave them all empty.
    EXPECT_TRUE(plan.fieldReadouts.isEmpty() && plan.keywordEvidence.isEmpty() && plan.recognizedCandidateLocations.isEmpty()
                && plan.confirmedCandidates.isEmpty() && plan.confirmedReviewValues.isEmpty());
}

// Puts the value into the one field the mode reads; parity and bookmarks take none, so it is
// ignored for them. For boundaries an omitted value still stores a present, empty string, which
// differs from an absent one.
Rule ruleOf(Mode mode, const QString& value = {}, std::optional<BoundarySide> side = std::nullopt)
{
    Rule rule;
    rule.mode = mode;
    switch (mode) {
    case Mode::ranges:
        rule.ranges = value;
        break;
    case Mode::every:
        rule.pagesPerGroup = value;
        break;
    case Mode::boundaries:
        rule.boundaryText = value;
        rule.boundarySide = side;
        break;
    default:
        break;
    }
    return rule;
}

// GoogleTest builds a new fixture for each test, so the files written by one test are not shared
// with another.
class SplitAnalysisTest : public ::testing::Test {
protected:
    Input inputOf(const QString& name, const QByteArray& bytes)
    {
        return inspect(files.prepare(files.write(name, bytes)));
    }
    // Builds A4 pages under a name made from the count, such as p4.pdf; the failure messages
    // expected below contain that name.
    Input pages(int count)
    {
        // Rotated and cropped pages count like any other.
        QList<PdfFixtures::Page> list = SplitTest::a4Pages(count);
        // Indexes 1 and 2 need at least three pages, so shorter files keep plain pages.
        if (count > 2) {
            list[1].rotate = 90;
            list[2].cropBox = QRectF(20, 30, 300, 400);
        }
        return inputOf(QStringLiteral("p%1.pdf").arg(count), SplitTest::pdfOf(list));
    }
    Input outlined(int count, const std::vector<Bookmark>& bookmarks, bool withOutline = true)
    {
        return inputOf(QStringLiteral("outline.pdf"), SplitFixtures::outlinePdf(count, bookmarks, QSizeF(595, 842), withOutline));
    }

    SplitTest::Files files;
};

TEST_F(SplitAnalysisTest, StructuralModesCutThePageSequence)
{
    const Input ten = pages(10);
    const Input three = pages(3);
    const Input five = pages(5);
    const Input one = pages(1);
    // The inputs are held by reference and must outlive the table. Page numbers in the rules count
    // from 1, while expected pages count from 0.
    const struct {
        const Input& input;
        Rule rule;
        // Boundaries "3, 7" on ten pages cut before pages 3 and 7 into 0–1, 2–5 and 6–9; with the
        // side after they give 0–2, 3–6 and 7–9. Without a side the result is that of before.
        // Order and repeats do not matter, and a cut at the outer edge of the document adds no
        // empty group. For ranges, the pages left over are gathered in one excluded group at the
        // end.
        QList<Expected> groups;
    } cases[] = {
        {ten, ruleOf(Mode::ranges, QStringLiteral("1-3, 5")),
         {{u"第 1\u20133 页"_qs, range(0, 2)}, {u"第 5 页"_qs, {4}}, {u"未选页"_qs, QList<int>{3} + range(5, 9), Disposition::excluded}}},
        {ten, ruleOf(Mode::every, QStringLiteral("4")), {{u"第 1\u20134 页"_qs, range(0, 3)}, {u"第 5\u20138 页"_qs, range(4, 7)}, {u"第 9\u201310 页"_qs, {8, 9}}}},
        {three, ruleOf(Mode::every, QStringLiteral(" +4 ")), {{u"第 1\u20133 页"_qs, range(0, 2)}}},
        {three, ruleOf(Mode::every, QStringLiteral("9223372036854775807")), {{u"第 1\u20133 页"_qs, range(0, 2)}}},
        {three, ruleOf(Mode::every, QStringLiteral("1")), {{u"第 1 页"_qs, {0}}, {u"第 2 页"_qs, {1}}, {u"第 3 页"_qs, {2}}}},
        {five, ruleOf(Mode::parity), {{u"奇数页"_qs, {0, 2, 4}}, {u"偶数页"_qs, {1, 3}}}},
        {one, ruleOf(Mode::parity), {{u"奇数页"_qs, {0}}}},
        {ten, ruleOf(Mode::boundaries, QStringLiteral("3, 7"), BoundarySide::before),
         {{u"第 1\u20132 页"_qs, {0, 1}}, {u"第 3\u20136 页"_qs, range(2, 5)}, {u"第 7\u201310 页"_qs, range(6, 9)}}},
        {ten, ruleOf(Mode::boundaries, QStringLiteral("3, 7"), BoundarySide::after),
         {{u"第 1\u20133 页"_qs, range(0, 2)}, {u"第 4\u20137 页"_qs, range(3, 6)}, {u"第 8\u201310 页"_qs, range(7, 9)}}},
        {ten, ruleOf(Mode::boundaries, QStringLiteral("7\n3")),
         {{u"第 1\u20132 页"_qs, {0, 1}}, {u"第 3\u20136 页"_qs, range(2, 5)}, {u"第 7\u201310 页"_qs, range(6, 9)}}},
        {ten, ruleOf(Mode::boundaries, QStringLiteral("1"), BoundarySide::before), {{u"第 1\u201310 页"_qs, range(0, 9)}}},
        {ten, ruleOf(Mode::boundaries, QStringLiteral("10"), BoundarySide::after), {{u"第 1\u201310 页"_qs, range(0, 9)}}},
        {ten, ruleOf(Mode::boundaries, QString::fromUtf16(u"\uFF17\uFF0C\uFF13\uFF0C\uFF13")),
         {{u"第 1\u20132 页"_qs, {0, 1}}, {u"第 3\u20136 页"_qs, range(2, 5)}, {u"第 7\u201310 页"_qs, range(6, 9)}}},
    };
    // Counts progress reports over all cases; these modes must make none.
    int progressCalls = 0;
    const Progress progress = [&](int, int) { ++progressCalls; };
    for (const auto& c : cases) {
        const std::string what = rawValue(c.rule.mode).toStdString() + " " + c.rule.ranges.toStdString()
                                 + c.rule.pagesPerGroup.toStdString() + c.rule.boundaryText.value_or("").toStdString();
        const Plan plan = analyze(c.input, c.rule, progress);
        expectPlan(plan, c.groups, what);
        // A second analysis of the same input and rule must get its own id, so an id identifies
        // one run and not its content.
        EXPECT_NE(analyze(c.input, c.rule).id, plan.id) << what;
    }
    EXPECT_EQ(progressCalls, 0);
}

TEST_F(SplitAnalysisTest, InvalidRulesFailWithTheirMessages)
{
    const Input ten = pages(10);
    // The message quotes the offending part as typed: in "1-3, 2-4" the second range overlaps the
    // first and is reported with its leading blank. "1-11" runs past the ten pages, and an empty
    // part is reported as 空白.
    const struct {
        Rule rule;
        QString message;
    } cases[] = {
        {ruleOf(Mode::every, QStringLiteral("0")), Failure::each().message()},
        {ruleOf(Mode::every, QString()), Failure::each().message()},
        {ruleOf(Mode::ranges, QStringLiteral("1-3, 2-4")), Failure::range(QStringLiteral(" 2-4")).message()},
        {ruleOf(Mode::ranges, QStringLiteral("1-11")), Failure::range(QStringLiteral("1-11")).message()},
        {ruleOf(Mode::ranges, QStringLiteral("1,")), Failure::range(QStringLiteral("空白")).message()},
        {ruleOf(Mode::boundaries, QStringLiteral("11")), Failure::boundary(QStringLiteral("11")).message()},
        {ruleOf(Mode::boundaries, QStringLiteral(",\n,")), Failure::boundary(QStringLiteral("空白")).message()},
        {ruleOf(Mode::bookmarks), Failure::noBookmarks().message()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome([&] { analyze(ten, c.rule); }), c.message) << c.message.toStdString();
    // ruleOf always stores a string for boundaries, so the absent value has to be set afterwards.
    // It fails just like a text without any page number.
    Rule absentCuts = ruleOf(Mode::boundaries);
    absentCuts.boundaryText = std::nullopt;
    EXPECT_EQ(outcome([&] { analyze(ten, absentCuts); }), Failure::boundary(QStringLiteral("空白")).message());
}

TEST_F(SplitAnalysisTest, OpeningFailsBeforeTheRuleIsLookedAt)
{
    Input input = pages(4);
    // This rule would fail with a message of its own, so seeing a file error instead proves that
    // the file is checked first.
    const Rule invalid = ruleOf(Mode::every, QStringLiteral("0"));
    // Only the modification time changes, and that alone makes the revision differ from the one in
    // the Input.
    SplitTest::setModificationTime(input.source.path(), 1600000000);
    EXPECT_EQ(outcome([&] { analyze(input, invalid); }), Failure::changed(QStringLiteral("p4.pdf")).message());

    PdfFixtures::writeFile(input.source.path(), "garbage");
    // Takes the revision of the garbage file, so the change check passes and the failure comes
    // from opening it.
    input.revision = PDFFileRevision(input.source.path());
    EXPECT_EQ(outcome([&] { analyze(input, invalid); }),
              PDFDocumentSupport::Failure::unreadable(QStringLiteral("p4.pdf")).message());
}

TEST_F(SplitAnalysisTest, CancellationAndChangesMeanNoPlan)
{
    // The only bookmark points into another file, so without cancellation the bookmark rule would
    // report that there are none.
    const Input input = outlined(4, {{QStringLiteral("外部"), Target::remote, 1}});
    std::stop_source stopper;
    stopper.request_stop();
    {
        // The token applies while this scope lives; the inner block ends it before the uncancelled
        // analysis further down.
        Cancellation::Scope scope(stopper.get_token());
        // Checked after building...
        EXPECT_EQ(outcome([&] { analyze(input, ruleOf(Mode::parity)); }), QStringLiteral("<cancelled>"));
        // ...and before every bookmark, so an outline that would give no bookmark stops as cancelled.
        EXPECT_EQ(outcome([&] { analyze(input, ruleOf(Mode::bookmarks)); }), QStringLiteral("<cancelled>"));
    }

    // A file rewritten while it is analysed yields no plan.
    const Input big = pages(3000);
    // Both flags are shared between the threads and must be atomic: started tells the test that
    // the file has been touched, and stop ends the loop.
    std::atomic<bool> stop = false;
    std::atomic<bool> started = false;
    std::thread toucher([&] {
        // The time moves on by a whole second in each round, so successive changes never set the
        // same time twice.
        for (qint64 second = 1500000000; !stop; ++second) {
            SplitTest::setModificationTime(big.source.path(), second);
            started = true;
        }
    });
    // Waits for the first touch, so the file already differs from its recorded revision when the
    // analysis begins.
    while (!started)
        std::this_thread::yield();
    const QString message = outcome([&] { analyze(big, ruleOf(Mode::every, QStringLiteral("1"))); });
    // The thread uses big and both flags by reference, so it is stopped and joined before they go
    // out of scope. Destroying a thread that is still joinable would end the whole test program.
    stop = true;
    toucher.join();
    EXPECT_EQ(message, Failure::changed(QStringLiteral("p3000.pdf")).message());
}

TEST_F(SplitAnalysisTest, BookmarksStartGroups)
{
    // A group runs from its bookmark's page to the page before the next one. With A on 2 and B on
    // 7 of ten pages, pages 0 and 1 form a leading group, which appears only when no bookmark
    // starts on page 0.
    const struct {
        int pages;
        std::vector<Bookmark> bookmarks;
        QList<Expected> groups;
    } cases[] = {
        {10, {{QStringLiteral("A"), Target::page, 2}, {QStringLiteral("B"), Target::page, 7}},
         {{u"书签前页面"_qs, {0, 1}}, {u"A"_qs, range(2, 6)}, {u"B"_qs, range(7, 9)}}},
        // An empty label still starts a group, named by its pages.
        {6, {{QStringLiteral("A"), Target::page, 0}, {QString(), Target::page, 4}}, {{u"A"_qs, range(0, 3)}, {u"第 5\u20136 页"_qs, {4, 5}}}},
        {6, {{QString(), Target::page, 0, {}, false}, {QStringLiteral("后"), Target::page, 3}},
         {{u"第 1\u20133 页"_qs, range(0, 2)}, {u"后"_qs, range(3, 5)}}},
        // On one page: an empty label yields to a later one, a non-empty one stays.
        {5, {{QString(), Target::page, 2}, {QStringLiteral("B"), Target::page, 2}}, {{u"书签前页面"_qs, {0, 1}}, {u"B"_qs, range(2, 4)}}},
        {5, {{QStringLiteral("A"), Target::page, 2}, {QStringLiteral("B"), Target::page, 2}, {QString(), Target::page, 2}},
         {{u"书签前页面"_qs, {0, 1}}, {u"A"_qs, range(2, 4)}}},
        // Outline order does not matter; labels are trimmed; Chinese titles; nested items are not read.
        {8,
         {{QStringLiteral("  第二章\n"), Target::page, 5},
          {QStringLiteral("第一章"), Target::page, 0, {{QStringLiteral("1.1 小节"), Target::page, 2}, {QStringLiteral("1.2"), Target::page, 3}}}},
         {{u"第一章"_qs, range(0, 4)}, {u"第二章"_qs, range(5, 7)}}},
        // Every kind of target: go-to actions and named destinations count; links, named actions,
        // go-to into another file, items without target and foreign pages are skipped.
        {9,
         {{QStringLiteral("跳转"), Target::goTo, 1},
          {QStringLiteral("名称"), Target::namedDest, 3},
          {QStringLiteral("名称树"), Target::namedString, 5},
          {QStringLiteral("网页"), Target::uri, 6},
          {QStringLiteral("外部"), Target::remote, 7},
          {QStringLiteral("动作"), Target::namedAction, 8},
          {QStringLiteral("无"), Target::none, 4},
          {QStringLiteral("别处"), Target::foreignPage, 2}},
         {{u"书签前页面"_qs, {0}}, {u"跳转"_qs, {1, 2}}, {u"名称"_qs, {3, 4}}, {u"名称树"_qs, range(5, 8)}}},
        {12, {{QStringLiteral("十一"), Target::namedString, 10}, {QStringLiteral("三"), Target::namedString, 2}},
         {{u"书签前页面"_qs, {0, 1}}, {u"三"_qs, range(2, 9)}, {u"十一"_qs, {10, 11}}}},
    };
    for (const auto& c : cases) {
        // Each case writes under the same file name, so its analysis is finished before the next
        // case writes.
        const Input input = outlined(c.pages, c.bookmarks);
        expectPlan(analyze(input, ruleOf(Mode::bookmarks)), c.groups, std::to_string(c.bookmarks.size()) + " bookmarks");
    }
}

TEST_F(SplitAnalysisTest, WithoutUsableBookmarksThereIsNoBookmarkPlan)
{
    // No list here leaves a bookmark that leads to a page of this document: the first is empty,
    // and the others hold only targets that are skipped.
    const std::vector<std::vector<Bookmark>> cases = {
        {},
        {{QStringLiteral("外部"), Target::remote, 1}, {QStringLiteral("网页"), Target::uri, 0}},
        {{QStringLiteral("动作"), Target::namedAction, 0}, {QStringLiteral("别处"), Target::foreignPage, 0}},
    };
    for (const auto& bookmarks : cases)
        EXPECT_EQ(outcome([&] { analyze(outlined(3, bookmarks), ruleOf(Mode::bookmarks)); }), Failure::noBookmarks().message());
    // The bookmark itself would be usable; passing false leaves the outline out, and the failure
    // is the same.
    EXPECT_EQ(outcome([&] { analyze(outlined(3, {{QStringLiteral("A"), Target::page, 1}}, false), ruleOf(Mode::bookmarks)); }),
              Failure::noBookmarks().message());
}

TEST_F(SplitAnalysisTest, OutlineReadingAgreesWithAnIndependentTool)
{
    // A file made by another writer (qpdf's command line rewrites it with object streams).
    const QString plain = files.write(QStringLiteral("plain.pdf"), ProtectedPdfFixtures::outlinedPdf());
    const QString rewritten = files.dir.filePath(QStringLiteral("rewritten.pdf"));
    // Starts at a failing value, so an exit code that is never set cannot pass for success.
    int exitCode = -1;
    ProtectedPdfFixtures::runTool(QStringLiteral("qpdf"), {QStringLiteral("--object-streams=generate"), plain, rewritten}, &exitCode);
    ASSERT_EQ(exitCode, 0);
    const std::shared_ptr<PdfDocument> document = PDFDocumentSupport::open(rewritten);
    const QList<PdfOutlineItem> items = topLevelOutline(*document);
    const QStringList titles = ProtectedPdfFixtures::outlineTitles();
    // Must hold before the loop, which indexes both lists by the same position.
    ASSERT_EQ(items.size(), titles.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].label, titles[i]);
        // The fixture's bookmark number i leads to page i, so the position doubles as the expected
        // page.
        EXPECT_EQ(items[i].pageIndex, int(i));
    }
}

} // namespace
