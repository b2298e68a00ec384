/*
 * Runs keyword and field rules against small PDFs built on the spot and checks the resulting plan:
 * its groups, the evidence for each page and the rectangles on the page. Most tests install a fake
 * recogniser first, import a PDF into a working copy, call analyze and compare a short form of the
 * groups. Pages with text runs are read from their text layer, while blank or image pages go to
 * the recogniser, so the number of calls to the fake shows which way the pages took. The fake is
 * installed globally and has to outlive the analysis that uses it. Cancellation, changed files,
 * reading ahead on several threads and the real recogniser are covered too.
 */
#include "FakeRecognizer.h"
#include "SplitTestSupport.h"

#include "platform/ocr/TesseractRecognizer.h"
#include "split/engine/PDFSplitAnalysis.h"
#include "split/engine/PDFSplitFailure.h"
#include "split/engine/PDFSplitSources.h"
#include "split/engine/PDFSplitTextAnalysis.h"
#include "support/BusyWorkers.h"
#include "support/TextPdfFixtures.h"

#include <QProcess>

#include <gtest/gtest.h>

using namespace PDFSplit;
using SplitTest::outcome;
using SplitTest::RecognizerScope;
using SplitTest::recognizedLine;

namespace {

using Answer = SplitTest::FakeRecognizer::Answer;

TextPdfFixtures::Page textPage(const QStringList& lines)
{
    TextPdfFixtures::Page page;
    for (qsizetype i = 0; i < lines.size(); ++i)
        page.runs.push_back({QPointF(72, 760 - 20 * i), lines[i], 12});
    return page;
}

// Without runs the page has no text layer, which sends it to the recogniser.
TextPdfFixtures::Page blankPage()
{
    return TextPdfFixtures::Page{};
}

// Keeps the files on disk for as long as the input that was read from them. The input is optional
// because it can only be filled in once the files exist.
struct Analysed {
    SplitTest::Files files;
    std::optional<Input> input;
};

// Each call makes its own files and so its own working copy. Importing the same bytes twice
// therefore gives two inputs that share no recognised pages.
std::unique_ptr<Analysed> importPdf(const QByteArray& pdf)
{
    auto a = std::make_unique<Analysed>();
    a->input = inspect(a->files.prepare(a->files.write(QStringLiteral("订单.pdf"), pdf)));
    return a;
}

// A region together with a keyword text that holds no keyword, such as only separators, makes this
// a field rule: groups are then named by the text in the region.
Rule keywordRule(const QString& keywords, std::optional<Region> region = std::nullopt)
{
    Rule rule;
    rule.mode = Mode::keywords;
    rule.keywords = keywords;
    rule.contentRegion = region;
    return rule;
}

// The part of a group that has to be the same from run to run. Whole plans can't be compared,
// since each analysis gives its plan a new id.
struct GroupSummary {
    QString name;
    QList<int> pages;
    Disposition disposition;
    bool operator==(const GroupSummary&) const = default;
};

// Keeps the plan's group order, so comparing two summaries also checks that groups come in the
// order of their first page.
std::vector<GroupSummary> summary(const Plan& plan)
{
    std::vector<GroupSummary> out;
    for (const Group& group : plan.groups)
        out.push_back({group.name, group.pages, group.disposition});
    return out;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// GroupSummary.
void PrintTo(const GroupSummary& g, std::ostream* os)
{
    *os << g.name.toStdString() << " " << testing::PrintToString(std::vector<int>(g.pages.begin(), g.pages.end()));
}

// Also true for an empty list, so callers check the values or the size as well.
bool hasRectangles(const QList<KeywordLocation>& locations)
{
    return std::all_of(locations.begin(), locations.end(), [](const KeywordLocation& l) { return !l.rectangles.isEmpty(); });
}

// A recogniser that runs but finds no text. Its calls are still counted.
const Answer nothing = [](int, QSize) { return std::vector<RecognizedText>{}; };

} // namespace

// One keyword found names the match, two or more ask for review, and text without a keyword is
// unmatched. Having no lines at all is review too, because nothing was read that could rule a
// keyword out.
TEST(KeywordMatch, ClassifiesByFirstOccurrenceInTheJoinedLines)
{
    const QStringList keywords = {QStringLiteral("A1"), QStringLiteral("B2"), QStringLiteral("Café")};
    // The values hold the page's spelling but follow the order of the keywords: for the lines CAFE
    // and b2 the result is b2, CAFE, since B2 is listed before Café. A keyword that occurs twice,
    // as in "A12 A1", gives one value.
    struct Case {
        QStringList lines;
        Match match;
        QStringList values;
    } cases[] = {
        {{QStringLiteral("order a1")}, Match::named(QStringLiteral("A1")), {QStringLiteral("a1")}},
        {{QStringLiteral("A12 A1")}, Match::named(QStringLiteral("A1")), {QStringLiteral("A12").left(2)}},
        {{QStringLiteral("CAFE"), QStringLiteral("b2")}, Match::review(), {QStringLiteral("b2"), QStringLiteral("CAFE")}},
        {{QStringLiteral("nothing")}, Match::unmatched(), {}},
        {{}, Match::review(), {}},
    };
    for (const Case& c : cases) {
        const KeywordMatchResult result = keywordMatch(c.lines, keywords);
        EXPECT_EQ(result.match, c.match) << c.lines.join('|').toStdString();
        // A named case may leave its values empty to skip this check. In the other cases an empty
        // list is compared as such.
        if (c.match.kind != Match::Kind::named || !c.values.isEmpty())
            EXPECT_EQ(result.values, c.values) << c.lines.join('|').toStdString();
    }
    // A keyword runs over a line break only where the joined text has the blank.
    EXPECT_EQ(keywordMatch({QStringLiteral("x B"), QStringLiteral("2 y")}, {QStringLiteral("B 2")}).match, Match::named(QStringLiteral("B 2")));
    // The lines join to "x B 2 y", which contains "B 2" but not "B2".
    EXPECT_EQ(keywordMatch({QStringLiteral("x B"), QStringLiteral("2 y")}, {QStringLiteral("B2")}).match, Match::unmatched());
}

TEST(KeywordAnalysis, TextLayerPagesGoToTheKeywordsTheyContain)
{
    // Installed although no page needs it, so that an unwanted recognition would show up in the
    // call count.
    RecognizerScope scope(nothing);
    auto a = importPdf(TextPdfFixtures::textPdf({
        textPage({QStringLiteral("Order a1 here")}),
        textPage({QStringLiteral("A1 and B2")}),
        textPage({QStringLiteral("nothing to see")}),
        textPage({QStringLiteral("Item A12")}),
        textPage({QStringLiteral("resume")}),
    }));
    std::vector<std::pair<int, int>> reports;
    // The list mixes an ASCII comma with a full-width semicolon. Case and accents don't count, so
    // page 4 with "resume" belongs to Résumé, and no word boundary is needed, so "A12" on page 3
    // belongs to A1.
    const Plan plan = analyze(*a->input, keywordRule(QStringLiteral("A1, B2；Résumé")),
                              [&](int done, int total) { reports.emplace_back(done, total); });
    // Groups carry the keyword as typed in the rule, while the evidence below carries the page's
    // spelling.
    EXPECT_EQ(summary(plan), (std::vector<GroupSummary>{{QStringLiteral("A1"), {0, 3}, Disposition::output},
                                                        {QStringLiteral("待确认"), {1}, Disposition::review},
                                                        {QStringLiteral("未匹配"), {2}, Disposition::unmatched},
                                                        {QStringLiteral("Résumé"), {4}, Disposition::output}}));
    ASSERT_EQ(plan.keywordEvidence.size(), 5);
    // The evidence shows the page's form of the value, with rectangles on the page.
    const KeywordEvidence first = plan.keywordEvidence.value(0);
    EXPECT_EQ(first.values(), QStringList{QStringLiteral("a1")});
    EXPECT_FALSE(first.note);
    ASSERT_EQ(first.locations.front().rectangles.size(), 1);
    const QRectF r = first.locations.front().rectangles.front();
    // The baseline is at 760 and the middle of a 12-point line about 4 points higher, so the
    // centre is near 764 / 842 = 0.907. The tolerance of 0.01 is about 8 points.
    EXPECT_NEAR(r.y() + r.height() / 2, (760 + 4) / 842.0, 0.01); // fractions, origin bottom-left
    // The run starts at 72 points with "Order ", so a rectangle around the value alone has to
    // begin further right.
    EXPECT_GT(r.x(), 72 / 595.0);
    const KeywordEvidence both = plan.keywordEvidence.value(1);
    EXPECT_EQ(both.values(), (QStringList{QStringLiteral("A1"), QStringLiteral("B2")}));
    EXPECT_EQ(both.note, QStringLiteral("同一页有多个匹配值"));
    EXPECT_TRUE(hasRectangles(both.locations));
    EXPECT_EQ(plan.keywordEvidence.value(2).note, QStringLiteral("应用的规则在此页未找到匹配文字"));
    EXPECT_TRUE(plan.keywordEvidence.value(2).locations.isEmpty());
    EXPECT_EQ(plan.keywordEvidence.value(3).values(), QStringList{QStringLiteral("A1")});
    EXPECT_EQ(plan.keywordEvidence.value(4).values(), QStringList{QStringLiteral("resume")});
    // Text-layer pages are never recognised nor offered to the look-alike search.
    EXPECT_EQ(scope.fake->calls(), 0);
    EXPECT_TRUE(plan.recognizedCandidateLocations.isEmpty());
    EXPECT_TRUE(plan.fieldReadouts.isEmpty());
    ASSERT_FALSE(reports.empty());
    // The count is of finished pages, so the first report says 1 and not 0.
    EXPECT_EQ(reports.front(), std::make_pair(1, 5));
    EXPECT_EQ(reports.back(), std::make_pair(5, 5));
    EXPECT_LT(reports.size(), 5u); // throttled to one per 0.1 s plus the last page
}

TEST(KeywordAnalysis, RecognisedPagesAndTheirLookAlikeValues)
{
    // Page 0: the keyword; 1: blank scan; 2: other codes of the same shape; 3: text without codes.
    RecognizerScope scope([](int call, QSize) {
        // Answering by call number works because the scope's default of one thread has the pages
        // recognised in order, which makes call n page n.
        switch (call) {
        case 0:
            return std::vector<RecognizedText>{recognizedLine(QStringLiteral("客户名称:华东仓储"), QRectF(0.1, 0.9, 0.4, 0.02)),
                                               recognizedLine(QStringLiteral("单号 KX-2041"), QRectF(0.1, 0.8, 0.3, 0.02))};
        case 2:
            return std::vector<RecognizedText>{recognizedLine(QStringLiteral("单号 KX-2042 与 KX-2043"), QRectF(0.1, 0.8, 0.5, 0.02))};
        case 3:
            return std::vector<RecognizedText>{recognizedLine(QStringLiteral("备注"), QRectF(0.1, 0.5, 0.1, 0.02))};
        default:
            return std::vector<RecognizedText>{};
        }
    });
    auto a = importPdf(SplitTest::pdfOf(SplitTest::a4Pages(4)));
    const Plan plan = analyze(*a->input, keywordRule(QStringLiteral("KX-2041")));
    // Page 1 gave no text and goes to review, while pages 2 and 3 gave text without the keyword
    // and are unmatched.
    EXPECT_EQ(summary(plan), (std::vector<GroupSummary>{{QStringLiteral("KX-2041"), {0}, Disposition::output},
                                                        {QStringLiteral("待确认"), {1}, Disposition::review},
                                                        {QStringLiteral("未匹配"), {2, 3}, Disposition::unmatched}}));
    const KeywordLocation hit = plan.keywordEvidence.value(0).locations.value(0);
    EXPECT_EQ(hit.value, QStringLiteral("KX-2041"));
    ASSERT_EQ(hit.rectangles.size(), 1);
    // The line has 10 characters over a width of 0.3, so 0.03 each. The value starts after 3 of
    // them, at 0.1 + 0.09 = 0.19, and its 7 characters are 0.21 wide.
    EXPECT_NEAR(hit.rectangles[0].x(), 0.1 + 0.3 * 3 / 10, 1e-9); // the sub-range of its line
    EXPECT_NEAR(hit.rectangles[0].width(), 0.3 * 7 / 10, 1e-9);
    EXPECT_EQ(plan.keywordEvidence.value(1).note, QStringLiteral("未识别到可匹配的文字"));
    // A missing entry means that no text was recognised on the page. Page 3 below has text but no
    // similar value, so it has an entry with an empty list.
    EXPECT_FALSE(plan.recognizedCandidateLocations.contains(1));
    const QList<KeywordLocation> similar = plan.recognizedCandidateLocations.value(2);
    ASSERT_EQ(similar.size(), 2);
    EXPECT_EQ(similar[0].value, QStringLiteral("KX-2042"));
    EXPECT_EQ(similar[1].value, QStringLiteral("KX-2043"));
    EXPECT_TRUE(hasRectangles(similar));
    ASSERT_TRUE(plan.recognizedCandidateLocations.contains(3));
    EXPECT_TRUE(plan.recognizedCandidateLocations.value(3).isEmpty());

    // A second analysis is served from the recognition cache.
    const Plan again = analyze(*a->input, keywordRule(QStringLiteral("KX-2041")));
    // Still the 4 calls of the first analysis, one for each page.
    EXPECT_EQ(scope.fake->calls(), 4);
    EXPECT_EQ(summary(again), summary(plan));
    EXPECT_NE(again.id, plan.id);
}

TEST(KeywordAnalysis, RegionLimitsTheSearchAndAFailingPageGoesToReview)
{
    // Page 1's recognition fails; the analysis goes on with page 2.
    RecognizerScope scope([](int call, QSize) -> std::vector<RecognizedText> {
        // Page 0 has a text layer and is not recognised, so call 0 is page 1 and the next call is
        // page 2.
        if (call == 0)
            throw TextRecognitionError();
        return {recognizedLine(QStringLiteral("B2"), QRectF(0.1, 0.1, 0.8, 0.8))};
    });
    TextPdfFixtures::Page inRegion = textPage({QStringLiteral("A1 top")});
    // At 100 points this is far below the region. If the region were ignored, page 0 would hold
    // both keywords and go to review instead of A1.
    inRegion.runs.push_back({QPointF(72, 100), QStringLiteral("B2 bottom"), 12});
    auto a = importPdf(TextPdfFixtures::textPdf({inRegion, blankPage(), blankPage()}));
    // A region is measured from the top left, so this is the top fifth of the page. Rectangles are
    // measured from the bottom left, where the same strip runs from 0.8 to 1.
    const Region top{0, 0, 1, 0.2};
    const Plan plan = analyze(*a->input, keywordRule(QStringLiteral("A1,B2"), top));
    EXPECT_EQ(summary(plan), (std::vector<GroupSummary>{{QStringLiteral("A1"), {0}, Disposition::output},
                                                        {QStringLiteral("待确认"), {1}, Disposition::review},
                                                        {QStringLiteral("B2"), {2}, Disposition::output}}));
    EXPECT_EQ(plan.keywordEvidence.value(1), (KeywordEvidence{{}, QStringLiteral("无法读取此页的匹配文字")}));
    // The recognised box lies in the region: its fractions of the region, placed on the page.
    const QRectF box = plan.keywordEvidence.value(2).locations.value(0).rectangles.value(0);
    // The answer's box is in fractions of the region: 0.1 of a strip 0.2 high is 0.02, so the box
    // starts at 0.82 on the page, and its height of 0.8 becomes 0.16.
    EXPECT_NEAR(box.y(), 0.8 + 0.1 * 0.2, 1e-9);
    EXPECT_NEAR(box.height(), 0.8 * 0.2, 1e-9);
    // The strip is 595 by 168.4 points. At 2000 pixels across it is about 566.05 high, which takes
    // 567 rows.
    EXPECT_EQ(scope.fake->sizes().back(), QSize(2000, 567)); // only the region is rendered

    // A region off the pages: nothing to read or recognise anywhere.
    const Plan off = analyze(*a->input, keywordRule(QStringLiteral("A1"), Region{1.2, 0, 0.3, 0.3}));
    // The region starts right of the page edge at 1. Even page 0, which has text, has nothing to
    // offer there, so all three pages share one review group.
    EXPECT_EQ(summary(off), (std::vector<GroupSummary>{{QStringLiteral("待确认"), {0, 1, 2}, Disposition::review}}));
    EXPECT_EQ(off.keywordEvidence.value(0).note, QStringLiteral("无法读取此页的匹配文字"));
}

TEST(KeywordAnalysis, FieldModeNamesGroupsByTheRegionText)
{
    RecognizerScope scope(nothing);
    // The lower edge is at 0.9 * 842 = 757.8 points, which keeps the first line at 760 inside and
    // leaves the second at 740 out.
    const Region field{0, 0, 0.5, 0.1};
    TextPdfFixtures::Page p0 = textPage({QStringLiteral("KX 1"), QStringLiteral("far below")});
    TextPdfFixtures::Page p1 = textPage({QStringLiteral("KX 2")});
    TextPdfFixtures::Page p2 = textPage({QStringLiteral("KX  1")});
    // Full-width letters and an ideographic space reduce to "KX 1", so page 2 joins the group of
    // page 0 instead of opening its own.
    p2.runs.front().text = QStringLiteral("ＫＸ　1");
    auto a = importPdf(TextPdfFixtures::textPdf({p0, p1, p2, blankPage()}));
    // Only separators, so the keyword list is empty and the region turns the rule into a field
    // rule.
    Rule rule = keywordRule(QStringLiteral(" ;"), field);
    const Plan plan = analyze(*a->input, rule);
    EXPECT_EQ(summary(plan), (std::vector<GroupSummary>{{QStringLiteral("KX 1"), {0, 2}, Disposition::output},
                                                        {QStringLiteral("KX 2"), {1}, Disposition::output},
                                                        {QStringLiteral("待确认"), {3}, Disposition::review}}));
    const FieldReadout first = plan.fieldReadouts.value(0);
    EXPECT_EQ(first.kind, FieldReadout::Kind::value);
    EXPECT_EQ(first.text, QStringLiteral("KX 1"));
    ASSERT_EQ(first.rectangles.size(), 1);
    EXPECT_GE(first.rectangles[0].y(), 0.9 - 1e-9); // clipped to the region
    EXPECT_EQ(plan.fieldReadouts.value(3), FieldReadout::message(QStringLiteral("未在框选区域识别到文字")));
    // A field rule fills the readouts and a keyword rule the evidence, so a plan has one or the
    // other here.
    EXPECT_TRUE(plan.keywordEvidence.isEmpty());
    EXPECT_EQ(scope.fake->calls(), 1); // only the blank page is recognised

    // The region starts below the page, so the message asks for a region instead of saying that no
    // text was found.
    rule.contentRegion = Region{0, 1.5, 0.5, 0.1};
    const Plan off = analyze(*a->input, rule);
    EXPECT_EQ(off.fieldReadouts.value(0), FieldReadout::message(QStringLiteral("请先在原文中框选字段区域。")));
}

TEST(KeywordAnalysis, RefusalsCancellationAndChangedFiles)
{
    RecognizerScope scope(nothing);
    auto a = importPdf(SplitTest::pdfOf(SplitTest::a4Pages(10)));
    int reports = 0;
    // Without a keyword or a region there is nothing to look for. The refusal comes before the
    // first page, so there is no report and no recognition.
    EXPECT_EQ(outcome([&] { analyze(*a->input, keywordRule(QStringLiteral(" ,；")), [&](int, int) { ++reports; }); }),
              QStringLiteral("请选取或输入关键词，也可以框选要读取的文字。"));
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(scope.fake->calls(), 0);

    std::stop_source stop;
    {
        // The inner block ends this scope before the next analysis, which would otherwise run
        // under a token that is already stopped.
        Cancellation::Scope cancellable(stop.get_token());
        const QString cancelled = outcome([&] {
            analyze(*a->input, keywordRule(QStringLiteral("A1")), [&](int done, int) {
                if (done == 1)
                    stop.request_stop();
            });
        });
        EXPECT_EQ(cancelled, QStringLiteral("<cancelled>"));
    }
    // The stop came with the report on page 1, and no further page was recognised after it.
    EXPECT_EQ(scope.fake->calls(), 1);

    // The file changes while pages are recognised: the plan is refused.
    const QString changed = outcome([&] {
        // The file is touched only after the first page is done, so a check made just at the start
        // of the analysis would miss it.
        analyze(*a->input, keywordRule(QStringLiteral("A1")), [&](int done, int) {
            if (done == 1)
                SplitTest::setModificationTime(a->input->source.path(), 1'000'000);
        });
    });
    EXPECT_EQ(changed, QStringLiteral("“订单.pdf”已更改，请移除并重新添加。"));
}

TEST(KeywordAnalysis, ReadingAheadOnSeveralThreadsGivesTheSamePlan)
{
    std::vector<TextPdfFixtures::Page> list;
    // Pages 4, 9, 14 and so on are blank, 8 of the 40. The others hold A1 where i is divisible by
    // 3 and B2 elsewhere.
    for (int i = 0; i < 40; ++i)
        list.push_back(i % 5 == 4 ? blankPage() : textPage({QStringLiteral("Order %1").arg(i % 3 == 0 ? "A1" : "B2")}));
    const QByteArray pdf = TextPdfFixtures::textPdf(list);
    auto a = importPdf(pdf);
    // The answer doesn't depend on the call number, because with several threads the order of the
    // calls is open.
    const Answer code = [](int, QSize) { return std::vector<RecognizedText>{recognizedLine(QStringLiteral("B2"), QRectF(0.1, 0.5, 0.1, 0.02))}; };
    std::vector<GroupSummary> single;
    {
        // The block removes this recogniser and restores the thread count before the next scope
        // sets its own.
        RecognizerScope scope(code, 1);
        single = summary(analyze(*a->input, keywordRule(QStringLiteral("A1,B2"))));
    }
    // Another working copy, so that its pages are recognised again (by the helpers this time).
    auto b = importPdf(pdf);
    RecognizerScope scope(code, 6);
    EXPECT_EQ(summary(analyze(*b->input, keywordRule(QStringLiteral("A1,B2")))), single);
    // One call for each of the 8 blank pages: no page is recognised twice, whichever thread takes
    // it.
    EXPECT_EQ(scope.fake->calls(), 8);
    // Every shared worker taken by other work: the loop reads every page itself.
    auto c = importPdf(pdf);
    const BusyWorkers busy;
    // With a free worker left, the check below would not show that the loop manages alone.
    ASSERT_TRUE(busy.allBusy());
    EXPECT_EQ(summary(analyze(*c->input, keywordRule(QStringLiteral("A1,B2")))), single);
    // The third copy adds its own 8 calls to the 8 of the second.
    EXPECT_EQ(scope.fake->calls(), 16);
}

// The real recogniser end to end: an image-only scan split by a keyword and by a region.
TEST(KeywordAnalysis, SplitsImageOnlyPagesWithTheRealRecognizer)
{
    const QSizeF a4(595, 842);
    const QByteArray first = TextPdfFixtures::imageOnlyPdf(
        a4, {{QPointF(60, 80), QStringLiteral("客户名称：华东仓储"), 18}, {QPointF(60, 140), QStringLiteral("单号 KX-2041"), 18}});
    const QByteArray second = TextPdfFixtures::imageOnlyPdf(
        a4, {{QPointF(60, 80), QStringLiteral("客户名称：华南物流"), 18}, {QPointF(60, 140), QStringLiteral("单号 KX-2042"), 18}});
    // Two one-page scans joined by qpdf into one document.
    SplitTest::Files files;
    const QString one = files.write(QStringLiteral("1.pdf"), first);
    const QString two = files.write(QStringLiteral("2.pdf"), second);
    const QString joined = files.dir.filePath(QStringLiteral("扫描.pdf"));
    // The qpdf program has to be on the path. If it can't be started, execute returns a negative
    // code and the test stops here.
    ASSERT_EQ(QProcess::execute(QStringLiteral("qpdf"), {QStringLiteral("--empty"), QStringLiteral("--pages"), one, two,
                                                         QStringLiteral("--"), joined}),
              0);
    const Input input = inspect(files.prepare(joined));

    // The keywords are listed against the page order, yet the groups follow the pages.
    const Plan byKeyword = analyze(input, keywordRule(QStringLiteral("华南物流, 华东仓储")));
    EXPECT_EQ(summary(byKeyword), (std::vector<GroupSummary>{{QStringLiteral("华东仓储"), {0}, Disposition::output},
                                                            {QStringLiteral("华南物流"), {1}, Disposition::output}}));
    // The code line, read as a field.
    const Region codeField{50 / 595.0, 130 / 842.0, 200 / 595.0, 40 / 842.0};
    // An empty keyword text with a region reads the whole line, so the group names include the
    // words before the code. The region covers 130 to 170 points from the top, around the line
    // placed at 140.
    const Plan byField = analyze(input, keywordRule(QString(), codeField));
    EXPECT_EQ(summary(byField), (std::vector<GroupSummary>{{QStringLiteral("单号 KX-2041"), {0}, Disposition::output},
                                                          {QStringLiteral("单号 KX-2042"), {1}, Disposition::output}}));
    EXPECT_FALSE(byField.fieldReadouts.value(0).rectangles.isEmpty());
}

// More pages than the helpers may read ahead: the loop and the helpers hand the window on.
TEST(KeywordAnalysis, ReadingAheadBeyondItsWindowCompletes)
{
    std::vector<TextPdfFixtures::Page> list;
    // Even pages hold B2 and odd ones A1, so page 0 makes B2 the first group and each group gets
    // 750 pages.
    for (int i = 0; i < 1500; ++i)
        list.push_back(textPage({QStringLiteral("Order %1").arg(i % 2 ? "A1" : "B2")}));
    auto a = importPdf(TextPdfFixtures::textPdf(list));
    RecognizerScope scope(nothing, 8);
    const Plan plan = analyze(*a->input, keywordRule(QStringLiteral("A1,B2")));
    // Exactly two groups also means that no page was lost to review or left unmatched.
    ASSERT_EQ(plan.groups.size(), 2);
    EXPECT_EQ(plan.groups[0].name, QStringLiteral("B2"));
    EXPECT_EQ(plan.groups[0].pages.size(), 750);
    EXPECT_EQ(plan.groups[1].pages.size(), 750);
    EXPECT_EQ(scope.fake->calls(), 0);
}
