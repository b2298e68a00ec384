/*
 * Exercises the search for values shaped like given example keywords, from pages with a text layer
 * through recognised pages to the step that moves a page into a group of its own. Each test
 * installs a fake recognizer through RecognizerScope, imports a generated PDF with importPdf(),
 * and compares the groups and locations returned by scanCandidates(). The fake's call count shows
 * whether a page was recognised or answered from its text or from stored results. Page indices
 * count from 0 throughout.
 */
#include "FakeRecognizer.h"
#include "SplitTestSupport.h"

#include "split/engine/PDFSplitAnalysis.h"
#include "split/engine/PDFSplitCandidates.h"
#include "split/engine/PDFSplitSources.h"
#include "support/TextPdfFixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace PDFSplit;
using SplitTest::outcome;
using SplitTest::RecognizerScope;
using SplitTest::recognizedLine;

namespace {

// Sets each string on its own baseline, 20 points below the one before: 760, 740, 720 and so on.
TextPdfFixtures::Page textPage(const QStringList& lines)
{
    TextPdfFixtures::Page page;
    for (qsizetype i = 0; i < lines.size(); ++i)
        page.runs.push_back({QPointF(72, 760 - 20 * i), lines[i], 12});
    return page;
}

struct Imported {
    SplitTest::Files files;
    std::optional<Input> input;
};

// The file name given here comes back in the error messages the tests expect.
std::unique_ptr<Imported> importPdf(const QByteArray& pdf)
{
    auto a = std::make_unique<Imported>();
    a->input = inspect(a->files.prepare(a->files.write(QStringLiteral("候选.pdf"), pdf)));
    return a;
}

// Keeps the order of the scan's groups, so comparing the result checks that order as well.
QStringList valuesOf(const CandidateScan& scan)
{
    QStringList out;
    for (const CandidateGroup& group : scan.groups)
        out << group.value;
    return out;
}

// Answers with no lines at all, for tests whose pages should be read from their text or found
// empty.
const SplitTest::FakeRecognizer::Answer nothing = [](int, QSize) { return std::vector<RecognizedText>{}; };

} // namespace

TEST(CandidateScan, FindsLookAlikeValuesOnTextPagesWithTokenBoundaries)
{
    RecognizerScope scope(nothing);
    auto a = importPdf(TextPdfFixtures::textPdf({
        textPage({QStringLiteral("Order XY-34")}),
        textPage({QStringLiteral("Order ＸＹ－３４")}),
        textPage({QStringLiteral("AB-12 then CD-56"), QStringLiteral("again AB-12")}),
        textPage({QStringLiteral("lower xy-34, long XYZ-345, glued QXY-34")}),
        textPage({QStringLiteral("nothing here")}),
    }));
    // The two examples bring two shapes, capitals and small letters. That is why xy-34 is found,
    // while XYZ-345 is too long and QXY-34 has a letter directly before the match.
    const CandidateScan scan = scanCandidates(*a->input, {0, 1, 2, 3, 4}, std::nullopt,
                                              {QStringLiteral("AB-12"), QStringLiteral("ab-99")}, {});
    // Values come in the order in which the pages first show them, and an example such as AB-12 is
    // itself reported when it occurs.
    EXPECT_EQ(valuesOf(scan), (QStringList{QStringLiteral("XY-34"), QStringLiteral("AB-12"), QStringLiteral("CD-56"),
                                           QStringLiteral("xy-34")}));
    // The full-width spelling on page 1 joins the group of the plain one and does not open its
    // own.
    EXPECT_EQ(scan.groups[0].pages, (QList<int>{0, 1}));
    EXPECT_EQ(scan.groups[1].pages, QList<int>{2});
    EXPECT_EQ(scan.groups[2].pages, QList<int>{2});
    // Page 4 holds no value and gets no entry, not even an empty one.
    EXPECT_EQ(scan.locations.keys(), (QList<int>{0, 1, 2, 3}));
    // The full-width form on page 1 is located width-insensitively; case counts (page 3 keeps its
    // own value). Both occurrences of AB-12 on page 2 have a rectangle.
    EXPECT_EQ(scan.locations.value(1).value(0).rectangles.size(), 1);
    EXPECT_EQ(scan.locations.value(2).value(0).value, QStringLiteral("AB-12"));
    EXPECT_EQ(scan.locations.value(2).value(0).rectangles.size(), 2);
    EXPECT_EQ(scan.locations.value(2).value(1).value, QStringLiteral("CD-56"));
    EXPECT_EQ(scan.locations.value(3).size(), 1);
    // Page 4 matched nothing either, yet it has text, and that alone keeps it from being
    // recognised.
    EXPECT_EQ(scope.fake->calls(), 0);

    // Ideographs, a blank and three digits: not without the blank, not with a fourth digit.
    auto b = importPdf(TextPdfFixtures::textPdf({textPage({QStringLiteral("仓库 456 仓库789 仓库 4567")})}));
    const CandidateScan chinese = scanCandidates(*b->input, {0}, std::nullopt, {QStringLiteral("客户 123")}, {});
    EXPECT_EQ(valuesOf(chinese), QStringList{QStringLiteral("仓库 456")});
}

TEST(CandidateScan, StoredLocationsAreTakenAsTheyAreAndOtherPagesRecogniseOnlyWithoutText)
{
    // Answers the same line for each page, so KX-2043 in the result can only come from a
    // recognised page.
    RecognizerScope scope([](int, QSize) {
        return std::vector<RecognizedText>{recognizedLine(QStringLiteral("单号 KX-2043"), QRectF(0.1, 0.8, 0.3, 0.02))};
    });
    auto a = importPdf(TextPdfFixtures::textPdf({textPage({QStringLiteral("KX-2042")}), TextPdfFixtures::Page{},
                                                 TextPdfFixtures::Page{}, TextPdfFixtures::Page{}}));
    const KeywordLocation stored{QStringLiteral("KX-9999"), {QRectF(0.1, 0.1, 0.2, 0.02)}};
    // An empty list is not the same as no entry: page 2 counts as recognised with nothing found,
    // while page 3 has no entry and still has to be recognised.
    const QMap<int, QList<KeywordLocation>> recognized = {{1, {stored}}, {2, {}}};
    const CandidateScan scan = scanCandidates(*a->input, {0, 1, 2, 3}, Region{0, 0, 1, 1},
                                              {QStringLiteral("KX-2041")}, recognized);
    EXPECT_EQ(valuesOf(scan), (QStringList{QStringLiteral("KX-2042"), QStringLiteral("KX-9999"), QStringLiteral("KX-2043")}));
    // The stored entry comes back unchanged, with its own rectangle and not one from the fake's
    // answer.
    EXPECT_EQ(scan.locations.value(1), QList<KeywordLocation>{stored});
    EXPECT_FALSE(scan.locations.contains(2));
    // Only page 3 (no text, nothing stored) was recognised; its value lies in the region.
    EXPECT_EQ(scope.fake->calls(), 1);
    EXPECT_EQ(scan.locations.value(3).value(0).rectangles.size(), 1);
}

TEST(CandidateScan, RefusalsFailuresAndCancellation)
{
    RecognizerScope scope(nothing);
    auto a = importPdf(TextPdfFixtures::textPdf({textPage({QStringLiteral("KX-2042")}), textPage({QStringLiteral("KX-2043")})}));
    const Input& input = *a->input;
    const QStringList examples = {QStringLiteral("KX-2041")};
    // An example without letters or digits gives no shape to search for, and the whole scan is
    // refused.
    EXPECT_EQ(outcome([&] { scanCandidates(input, {0}, std::nullopt, {QStringLiteral("--")}, {}); }),
              QStringLiteral("无法用已应用关键词查找同格式候选。"));
    // The PDF has two pages, so index 5 does not exist. One bad index fails the scan even though
    // page 0 could be read.
    EXPECT_EQ(outcome([&] { scanCandidates(input, {0, 5}, std::nullopt, examples, {}); }),
              QStringLiteral("无法读取“候选.pdf”中的 PDF。"));
    // A page whose region reads nothing and cannot be recognised is skipped silently.
    EXPECT_TRUE(scanCandidates(input, {0}, Region{0, 2, 0.5, 0.5}, examples, {}).groups.isEmpty());
    {
        // The stop is requested before the scan begins. The scope ends with this block, so that
        // the calls below do not run under the stopped token.
        std::stop_source stop;
        stop.request_stop();
        Cancellation::Scope cancelled(stop.get_token());
        EXPECT_EQ(outcome([&] { scanCandidates(input, {0}, std::nullopt, examples, {}); }), QStringLiteral("<cancelled>"));
    }
    // Without examples nothing is opened, so even a vanished file gives an empty scan; with them
    // a changed file is refused.
    SplitTest::setModificationTime(input.source.path(), 1'000'000);
    EXPECT_EQ(outcome([&] { scanCandidates(input, {0}, std::nullopt, examples, {}); }),
              QStringLiteral("“候选.pdf”已更改，请移除并重新添加。"));
    ASSERT_TRUE(QFile::remove(input.source.path()));
    EXPECT_EQ(scanCandidates(input, {0, 1}, std::nullopt, {}, {}), CandidateScan{});
    // The file is gone by now, yet the message is about the example: examples are checked before
    // the file is opened.
    EXPECT_EQ(outcome([&] { scanCandidates(input, {0}, std::nullopt, {QStringLiteral("--")}, {}); }),
              QStringLiteral("无法用已应用关键词查找同格式候选。"));
}

TEST(CandidateScan, AChangeDuringTheSearchIsRefusedAfterTheLastPage)
{
    // Declared before the scope because the fake's answer reaches the file through it. It is
    // filled in below, before the scan that triggers the first recognition.
    std::unique_ptr<Imported> a;
    RecognizerScope scope([&](int, QSize) {
        SplitTest::setModificationTime(a->input->source.path(), 2'000'000);
        return std::vector<RecognizedText>{recognizedLine(QStringLiteral("KX-2043"), QRectF(0.1, 0.8, 0.3, 0.02))};
    });
    // Page 0 has no text, so it is recognised and the fake changes the file's time in the middle
    // of the scan. Page 1 is then read from its text without recognition, which leaves the change
    // to be noticed by the check at the end.
    a = importPdf(TextPdfFixtures::textPdf({TextPdfFixtures::Page{}, textPage({QStringLiteral("KX-2042")})}));
    EXPECT_EQ(outcome([&] { scanCandidates(*a->input, {0, 1}, std::nullopt, {QStringLiteral("KX-2041")}, {}); }),
              QStringLiteral("“候选.pdf”已更改，请移除并重新添加。"));
}

// The split tab's road: analysis stores the look-alike values of a recognised unmatched page, the
// search takes them without recognising again, and confirming one moves the page.
TEST(CandidateScan, RoadFromAnalysisToAConfirmedCandidate)
{
    // The answer depends on the number of the call, so the test needs page 0 to be recognised
    // first and page 1 second.
    RecognizerScope scope([](int call, QSize) {
        const QString code = call == 0 ? QStringLiteral("KX-2041") : QStringLiteral("KX-2042");
        return std::vector<RecognizedText>{recognizedLine(QStringLiteral("单号 ") + code, QRectF(0.1, 0.8, 0.3, 0.02))};
    });
    auto a = importPdf(SplitTest::pdfOf(SplitTest::a4Pages(2)));
    Rule rule;
    rule.keywords = QStringLiteral("KX-2041");
    Plan plan = analyze(*a->input, rule);
    // One group for KX-2041 with page 0 and one for the unmatched page 1.
    ASSERT_EQ(plan.groups.size(), 2);
    // A copy, because assignCandidate() below changes the plan's groups and a reference into the
    // list might not survive that.
    const Group unmatched = plan.groups[1];
    ASSERT_EQ(unmatched.disposition, Disposition::unmatched);
    ASSERT_TRUE(plan.recognizedCandidateLocations.contains(1));
    EXPECT_EQ(scope.fake->calls(), 2);

    // Hands over the analysis results for page 1. Without them the page has no text to read and
    // would be recognised a third time.
    const CandidateScan scan = scanCandidates(*a->input, unmatched.pages, rule.contentRegion, rule.keywordList(),
                                              plan.recognizedCandidateLocations);
    EXPECT_EQ(scope.fake->calls(), 2); // nothing recognised again
    ASSERT_EQ(scan.groups.size(), 1);
    EXPECT_EQ(scan.groups[0], (CandidateGroup{QStringLiteral("KX-2042"), {1}}));
    EXPECT_FALSE(scan.locations.value(1).value(0).rectangles.isEmpty());

    // Copied beforehand, since a confirmed candidate gives the plan a new id.
    const QUuid before = plan.id;
    ASSERT_TRUE(plan.assignCandidate(scan.groups[0], unmatched.id, scan.locations));
    EXPECT_NE(plan.id, before);
    // Looked up by name, as the place of the new group in the list is not part of what is tested.
    const auto moved = std::find_if(plan.groups.begin(), plan.groups.end(),
                                    [](const Group& g) { return g.name == QStringLiteral("KX-2042"); });
    ASSERT_NE(moved, plan.groups.end());
    EXPECT_EQ(moved->pages, QList<int>{1});
    EXPECT_EQ(moved->disposition, Disposition::output);
    EXPECT_EQ(plan.confirmedCandidates.value(1).selectedValue, QStringLiteral("KX-2042"));
    EXPECT_TRUE(plan.confirmedCandidates.value(1).confirmed);
}

// Text-layer pages the analysis found unmatched are not read again by the search, and what it
// takes from the analysis is what a search of its own finds (the same file in another working copy
// has never been analysed).
TEST(CandidateScan, AfterTheAnalysisTextPagesAreNotReadAgainAndGiveTheSameValues)
{
    std::vector<TextPdfFixtures::Page> pages;
    // Three pages share each number, as i / 3 rounds down: pages 0 to 2 carry KX-2041, 3 to 5
    // KX-2042, 6 to 8 KX-2043 and 9 to 11 KX-2044. The keyword therefore leaves nine pages
    // unmatched, with three values among them.
    for (int i = 0; i < 12; ++i)
        pages.push_back(textPage({QStringLiteral("发票 KX-%1 第 %2 页").arg(2041 + i / 3).arg(i + 1)}));
    const QByteArray pdf = TextPdfFixtures::textPdf(pages);
    auto analysed = importPdf(pdf);
    auto fresh = importPdf(pdf);
    // Once the whole page and once half of it. The text line lies inside that half, so both
    // analyses leave the same nine pages.
    const std::vector<std::optional<Region>> regions{std::nullopt, Region{0, 0, 1, 0.5}};
    Rule rule;
    rule.keywords = QStringLiteral("KX-2041");
    std::vector<CandidateScan> own;
    std::vector<QList<int>> unmatchedPages;
    for (const auto& region : regions) {
        rule.contentRegion = region;
        const Plan plan = analyze(*analysed->input, rule);
        const Group unmatched = plan.groups.last();
        ASSERT_EQ(unmatched.disposition, Disposition::unmatched);
        ASSERT_EQ(unmatched.pages.size(), 9);
        EXPECT_TRUE(plan.recognizedCandidateLocations.isEmpty()) << "text pages are not recognised pages";
        unmatchedPages.push_back(unmatched.pages);
        // Runs on the other working copy, so this result is found without help from the analysis
        // and serves as the yardstick below.
        own.push_back(scanCandidates(*fresh->input, unmatched.pages, region, rule.keywordList(), {}));
    }
    ASSERT_EQ(own[0].groups.size(), 3);
    EXPECT_EQ(own[0].groups[0], (CandidateGroup{QStringLiteral("KX-2042"), {3, 4, 5}}));
    EXPECT_FALSE(own[0].locations.value(3).value(0).rectangles.isEmpty());

    // The analysed working copy becomes unreadable under the same revision: only what the analysis
    // kept can answer.
    const QString url = analysed->input->source.path();
    // The times have to be read before the file is overwritten, because writing changes them.
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(url).constData(), &before), 0);
    // The same number of bytes, so that the size does not give the change away; the content is no
    // longer a PDF and any attempt to read it as one would fail.
    PdfFixtures::writeFile(url, QByteArray(pdf.size(), 'x'));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    // Puts both times back to the nanosecond. With size and modification time as before, the scan
    // does not refuse the file as changed.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(url).constData(), times, 0), 0);
    // Both regions are asked after both analyses, so the second analysis must not have pushed out
    // what the first one kept. The empty map leaves no stored locations to fall back on.
    for (size_t r = 0; r < regions.size(); ++r)
        EXPECT_EQ(scanCandidates(*analysed->input, unmatchedPages[r], regions[r], rule.keywordList(), {}), own[r]) << r;
}
