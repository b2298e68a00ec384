/*
 * Drives a real groups view with made-up plans and checks the lines, cards, pictures and
 * highlights it shows. Each test builds an Inputs value, hands it to setInputs and reads the
 * result back through titleLine and cards. Inputs hold the whole state, so a change to them shows
 * only after another setInputs. That call may replace title lines and cards, and the tests look
 * them up again after it. Pictures and highlights arrive later from background work and have to be
 * waited for.
 */
#include "PreviewTestSupport.h"

#include "preview/PDFThumbnailRenderer.h"
#include "preview/ui/PDFThumbnail.h"
#include "split/preview/PDFSplitCandidateChips.h"
#include "split/preview/PDFSplitGroupsView.h"
#include "support/WindowPointer.h"
#include "ui/WorkbenchProgress.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using PDFSplit::Disposition;
using PDFSplit::Group;

namespace {

// Gives each group a new id, so equal names and pages still make different groups. A test has to
// keep the group to find its title line later.
Group group(const QString& name, QList<int> pages, Disposition disposition = Disposition::output)
{
    return Group{PDFSplit::newID(), name, std::move(pages), disposition};
}

class GroupsViewTest : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so background work ends while the view, the renderer
    // and the files still exist.
    void TearDown() override { PreviewTest::finishBackgroundWork(); }

    void SetUp() override
    {
        // Twelve pages, so plans made for this input can use indexes 0 to 11.
        input = PDFSplit::inspect(files.prepare(files.write(QStringLiteral("g.pdf"), SplitTest::pdfOf(SplitTest::a4Pages(12)))));
        view.resize(900, 700);
        view.show();
        (void)QTest::qWaitForWindowExposed(&view);
    }

    // Each call makes a new plan id. Candidates name their plan and group by id, so a test fills
    // them from the value returned here. The callbacks only record into the fixture, and a test
    // replaces or adds those it needs.
    PDFSplitGroupsView::Inputs inputs(QList<Group> groups)
    {
        PDFSplit::Plan plan;
        plan.id = PDFSplit::newID();
        plan.groups = std::move(groups);
        PDFSplitGroupsView::Inputs in(*input, plan);
        in.canEditCandidates = true;
        in.inspect = [this](int page, int number) { inspected.emplace_back(page, number); };
        in.cancelSearch = [this] { ++cancels; };
        return in;
    }

    QString text(const QUuid& g, const char* object)
    {
        QWidget* line = view.titleLine(g);
        auto* label = line ? line->findChild<QLabel*>(QString::fromLatin1(object)) : nullptr;
        return label ? label->text() : QStringLiteral("<none>");
    }

    SplitTest::Files files;
    // Empty until SetUp, because the file has to be written and inspected first.
    std::optional<PDFSplit::Input> input;
    // Declared before the view that is built on it, so it is also destroyed after the view.
    PDFThumbnailRenderer renderer{2};
    PDFSplitGroupsView view{renderer};
    std::vector<std::pair<int, int>> inspected;
    int cancels = 0;
};

TEST_F(GroupsViewTest, TitleLinesTellCountsSearchStateAndWhatIsNotExported)
{
    const Group out = group(QStringLiteral("<b>x</b>"), {0, 1});
    const Group review = group(QStringLiteral("待确认"), {2}, Disposition::review);
    const Group unmatched = group(QStringLiteral("未匹配"), {3, 4, 5, 6, 7, 8, 9, 10, 11, 1}, Disposition::unmatched);
    const Group excluded = group(QStringLiteral("排除"), {1}, Disposition::excluded);
    auto in = inputs({out, review, unmatched, excluded});
    view.resize(900, 1100); // all four groups in view
    PDFSplitInlineCandidates c;
    // Both ids have to match for a search state to show on a group's line; the end of this test
    // uses a different group id to show that.
    c.planID = in.plan.id;
    c.groupID = unmatched.id;
    c.scanning = true;
    in.candidates = c;
    view.setInputs(in);
    EXPECT_FALSE(view.isGrid());
    EXPECT_EQ(text(out.id, "groupName"), QStringLiteral("<b>x</b>"));
    EXPECT_EQ(view.titleLine(out.id)->findChild<QLabel*>(QStringLiteral("groupName"))->textFormat(), Qt::PlainText);
    EXPECT_EQ(text(out.id, "groupCount"), QStringLiteral("2 页"));
    // A review group without values says so and offers no button, as there is nothing to confirm.
    EXPECT_EQ(text(review.id, "noReviewValues"), QStringLiteral("无可确认的命中值"));
    EXPECT_FALSE(view.titleLine(review.id)->findChild<QPushButton*>(QStringLiteral("confirmGroup")));
    EXPECT_EQ(text(excluded.id, "notExported"), QStringLiteral("不导出"));
    EXPECT_EQ(text(out.id, "notExported"), QStringLiteral("<none>"));
    auto* progress = view.titleLine(unmatched.id)->findChild<WorkbenchProgress*>(QStringLiteral("candidateProgress"));
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->title(), QStringLiteral("正在查找候选"));
    progress->cancelButton()->click();
    EXPECT_EQ(cancels, 1);

    // Finished without candidates.
    c.scanning = false;
    in.candidates = c;
    view.setInputs(in);
    EXPECT_EQ(text(unmatched.id, "noCandidates"), QStringLiteral("无候选"));
    EXPECT_EQ(view.titleLine(unmatched.id)->findChild<QLabel*>(QStringLiteral("noCandidates"))->toolTip(),
              QStringLiteral("没有找到可确认的候选"));

    // A chosen candidate of 3 pages: three cards and "3 / 10 页"; the button waits for a choice and for idleness.
    c.groups = {{QStringLiteral("A002"), {3, 4, 5}}, {QStringLiteral("A003"), {6}}};
    // Candidates are found but none is chosen, so the button exists and is disabled.
    in.candidates = c;
    view.setInputs(in);
    auto* confirm = view.titleLine(unmatched.id)->findChild<QPushButton*>(QStringLiteral("confirmGroup"));
    ASSERT_TRUE(confirm);
    EXPECT_FALSE(confirm->isEnabled()) << "nothing chosen";
    c.selectedValue = QStringLiteral("A002");
    in.candidates = c;
    view.setInputs(in);
    // The count now gives the chosen candidate's pages out of the whole group's: A002 has 3 of the
    // 10.
    EXPECT_EQ(text(unmatched.id, "groupCount"), QStringLiteral("3 / 10 页"));
    // Looked up again rather than reusing confirm, since setInputs may have replaced the button.
    EXPECT_TRUE(view.titleLine(unmatched.id)->findChild<QPushButton*>(QStringLiteral("confirmGroup"))->isEnabled());
    // The choice stays, so a disabled button can only come from editing being off.
    in.canEditCandidates = false;
    view.setInputs(in);
    EXPECT_FALSE(view.titleLine(unmatched.id)->findChild<QPushButton*>(QStringLiteral("confirmGroup"))->isEnabled());
    int unmatchedCards = 0;
    for (const auto& card : view.cards())
        unmatchedCards += card.group == unmatched.id;
    EXPECT_EQ(unmatchedCards, 3);

    // The search state of another unmatched group leaves this one's line without controls.
    c.groupID = PDFSplit::newID();
    in.candidates = c;
    view.setInputs(in);
    EXPECT_FALSE(view.titleLine(unmatched.id)->findChild<PDFSplitCandidateChips*>());
    EXPECT_EQ(text(unmatched.id, "groupCount"), QStringLiteral("10 页"));
}

TEST_F(GroupsViewTest, NumberedCardsCountWithinTheirGroupAndAClickInspectsTheSourcePage)
{
    const Group first = group(QStringLiteral("A"), {0, 1, 2});
    const Group second = group(QStringLiteral("B"), {3, 4});
    auto in = inputs({first, second});
    // With numbering on, a card's number is its place within the group: page 3 opens the second
    // group and gets 1.
    in.numberStyle.mode = PDFPageNumbering::Mode::overlay;
    in.target = PDFSplitPreview::GroupTarget{second.id, 3};
    view.setInputs(in);
    const auto cards = view.cards();
    ASSERT_EQ(cards.size(), 5u);
    // Cards come in plan order. The first group takes indexes 0 to 2, so index 3 is the first card
    // of the second.
    const auto& card = cards[3];
    EXPECT_EQ(card.page, 3);
    EXPECT_EQ(card.pageNumber, 1);
    // The tooltip names the source page counted from 1, so index 3 reads as 4 whatever number the
    // card carries.
    EXPECT_EQ(card.toolTip, QStringLiteral("查看原第 4 页"));
    EXPECT_TRUE(card.marked);
    EXPECT_FALSE(cards[2].marked);
    WindowPointer::click(card.card, QPoint(70, 50));
    ASSERT_EQ(inspected.size(), 1u);
    // The callback gets the page index, counted from 0, and then the number shown on the card.
    EXPECT_EQ(inspected[0], std::make_pair(3, 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return card.cell->shows() == PDFThumbnail::Shows::picture; }, 5000));
    EXPECT_EQ(card.cell->shownPicture()->height(), static_cast<int>(std::ceil(145 * view.devicePixelRatioF())))
        << "145 points times the screen's scale on the longer side";

    // With numbering off, the card's number is that of the source page: index 3 gives 4.
    in.numberStyle.mode = PDFPageNumbering::Mode::off;
    view.setInputs(in);
    EXPECT_EQ(view.cards()[3].pageNumber, 4);

    // One group is a grid.
    view.setInputs(inputs({group(QStringLiteral("全部"), {0, 1, 2, 3, 4, 5})}));
    EXPECT_TRUE(view.isGrid());
    EXPECT_EQ(view.cards().size(), 6u);
}

// The page's picture as a card draws it: the box of the blue of a page painted blue all over, in points.
QRectF drawnPage(QWidget* card)
{
    // The shot is in device pixels, which are more than points on a scaled screen.
    const QPixmap shot = card->grab();
    const QImage image = shot.toImage().convertToFormat(QImage::Format_RGB32);
    // Starts as a null rectangle. Uniting with one takes the other operand as it is, so the first
    // blue pixel sets the box and later ones widen it. Pixels blended with the background at the
    // edges may fall short of the limits, which is one reason for the tolerances in the caller.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (const QRgb c = image.pixel(x, y); qBlue(c) > 200 && qRed(c) < 80 && qGreen(c) < 80)
                box |= QRect(x, y, 1, 1);
    // Back to points, so the caller can compare with the card's sizes on any screen.
    const double scale = shot.devicePixelRatio();
    return QRectF(box.x() / scale, box.y() / scale, box.width() / scale, box.height() / scale);
}

TEST_F(GroupsViewTest, APictureFillsItsCardsPictureAreaAfterThePaneAroundTheViewResizes)
{
    QList<PdfFixtures::Page> pages = SplitTest::a4Pages(3);
    // PDF operators that choose pure blue and fill a rectangle of the full A4 page, so the
    // picture's extent can be read from its colour.
    for (PdfFixtures::Page& page : pages)
        page.content = "0 0 1 rg 0 0 595.276 841.89 re f";
    auto in = inputs({group(QStringLiteral("A"), {0, 1})});
    // Swaps in the blue file. The plan's pages 0 and 1 exist in it too, as does page 2, used
    // further down.
    in.input = PDFSplit::inspect(files.prepare(files.write(QStringLiteral("blue.pdf"), SplitTest::pdfOf(pages))));

    // As in the tab's centre pane: the view is laid out small inside its pane, then the pane grows.
    QWidget pane;
    auto* layout = new QVBoxLayout(&pane);
    layout->setContentsMargins(0, 0, 0, 0);
    // A child of the pane but declared after it, so it is destroyed first and takes itself out of
    // the pane, which then does not delete it again.
    PDFSplitGroupsView inPane(renderer, &pane);
    layout->addWidget(&inPane);
    pane.resize(160, 120);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    inPane.setInputs(in);
    pane.resize(900, 700);
    // Lets the events of the resize run before the cards are read.
    QTest::qWait(20);
    // First the grid that a single group gives, then rows for two groups, as both layouts must fit
    // the picture alike.
    for (int grid = 1; grid >= 0; --grid) {
        if (!grid) {
            // Different groups make a different plan, so it gets a new id as well.
            in.plan.id = PDFSplit::newID();
            in.plan.groups = {group(QStringLiteral("A"), {0, 1}), group(QStringLiteral("B"), {2})};
            inPane.setInputs(in);
        }
        const auto cards = inPane.cards();
        ASSERT_EQ(cards.size(), grid ? 2u : 3u);
        for (const auto& card : cards) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return card.cell->shows() == PDFThumbnail::Shows::picture; }, 5000));
            // An A4 page fitted into the 145 × 116 points of the picture area: 116 high, 82 wide, centred.
            const QRectF drawn = drawnPage(card.card);
            const double height = PDFSplitGroupsView::pictureHeight;
            EXPECT_NEAR(drawn.height(), height, 1.5) << "grid " << grid << ", page " << card.page;
            // 116 × 595.276 / 841.89 is about 82, so a picture stretched to the area's full width
            // of 145 would fail.
            EXPECT_NEAR(drawn.width(), height * 595.276 / 841.89, 1.5) << "grid " << grid << ", page " << card.page;
            EXPECT_NEAR(drawn.center().x(), PDFSplitGroupsView::cardWidth / 2, 1.5) << "grid " << grid;
            EXPECT_NEAR(drawn.top(), 0, 1) << "grid " << grid;
        }
    }
}

TEST_F(GroupsViewTest, HighlightsShrinkWithTheFitPageAndAPageWithoutRectanglesHasNoOverlay)
{
    const Group only = group(QStringLiteral("A"), {0, 1});
    auto in = inputs({only});
    // Positions are fractions of the page, not points: the box begins a tenth of the way across.
    const QRectF box(0.1, 0.8, 0.3, 0.05);
    in.plan.keywordEvidence[0] = PDFSplit::KeywordEvidence{{{QStringLiteral("A001"), {box}}}, std::nullopt};
    // The keyword is known for page 1 but has no place on it, which must count as no evidence at
    // all.
    in.plan.keywordEvidence[1] = PDFSplit::KeywordEvidence{{{QStringLiteral("A001"), {}}}, std::nullopt};
    EXPECT_FALSE(PDFSplitGroupsView::evidence(in, 1)) << "locations without rectangles";
    QList<QRectF> placed[2];
    // Pass 0 has numbering off, pass 1 fits the page, and placed keeps the rectangles of each for
    // the comparison.
    for (int fit = 0; fit < 2; ++fit) {
        in.numberStyle.mode = fit ? PDFPageNumbering::Mode::fit : PDFPageNumbering::Mode::off;
        view.setInputs(in);
        const auto cards = view.cards();
        ASSERT_EQ(cards.size(), 2u);
        EXPECT_FALSE(cards[1].cell->content().overlay);
        ASSERT_TRUE(cards[0].cell->content().overlay);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !cards[0].cell->textHighlights().isEmpty(); }, 5000));
        placed[fit] = cards[0].cell->textHighlights().front().rectangles;
        EXPECT_EQ(cards[0].cell->content().flatPaper, fit == 1);
    }
    EXPECT_EQ(placed[0], QList<QRectF>{box}) << "off: the page fills the canvas";
    ASSERT_EQ(placed[1].size(), 1);
    // Shrinking the page inside the same canvas makes the box narrower than 0.3 and moves its left
    // edge past 0.1.
    EXPECT_LT(placed[1][0].width(), box.width()) << "fit: the page is shrunk";
    EXPECT_GT(placed[1][0].x(), box.x());
}

TEST_F(GroupsViewTest, ACardThatComesToShowAnotherPageNeverKeepsThePreviousPagesPictureOrEvidence)
{
    const Group unmatched = group(QStringLiteral("未匹配"), {0, 1, 2}, Disposition::unmatched);
    auto in = inputs({unmatched});
    PDFSplitInlineCandidates c;
    c.planID = in.plan.id;
    c.groupID = unmatched.id;
    // Only page 2 belongs to A2, while places are given for pages 0 and 2, so the highlights tell
    // which page a card is showing.
    c.groups = {{QStringLiteral("A2"), {2}}};
    c.locations[0] = {{QStringLiteral("A1"), {QRectF(0.1, 0.1, 0.2, 0.1)}}};
    c.locations[2] = {{QStringLiteral("A2"), {QRectF(0.5, 0.5, 0.2, 0.1)}}};
    in.candidates = c;
    view.setInputs(in);
    auto cards = view.cards();
    ASSERT_EQ(cards.size(), 3u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !cards[0].cell->textHighlights().isEmpty(); }, 5000));
    // Kept to prove below that the view reuses this card, since a new card could not show old
    // content.
    QWidget* firstCard = cards[0].card;

    // Choosing A2 shows page 2 alone: the first card's place now holds page 2.
    c.selectedValue = QStringLiteral("A2");
    in.candidates = c;
    view.setInputs(in);
    cards = view.cards();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].page, 2);
    EXPECT_EQ(cards[0].card, firstCard) << "the same card at the same place";
    // Checked straight after setInputs, before events run again, so highlights cleared only later
    // would be caught here.
    EXPECT_TRUE(cards[0].cell->textHighlights().isEmpty()) << "page 0's highlights are dropped at once";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !cards[0].cell->textHighlights().isEmpty(); }, 5000));
    EXPECT_EQ(cards[0].cell->textHighlights().front().rectangles, QList<QRectF>{QRectF(0.5, 0.5, 0.2, 0.1)});
}

TEST_F(GroupsViewTest, TheTargetScrollsToItsGroupAndItsRowToThePage)
{
    QList<Group> groups;
    for (int i = 0; i < 6; ++i)
        groups.append(group(QString::number(i + 1), {i}));
    QList<int> many;
    for (int i = 0; i < 12; ++i)
        many.append(i);
    groups.append(group(QStringLiteral("全部"), many));
    auto in = inputs(groups);
    // Page 11 is the last of twelve in the last of seven groups, so both the view and that group's
    // row have to scroll.
    in.target = PDFSplitPreview::GroupTarget{groups.last().id, 11};
    view.setInputs(in);
    EXPECT_GT(view.verticalScrollBar()->value(), 0);
    bool found = false;
    // Cards exist only around the visible part, so finding this one means the row has moved to it.
    for (const auto& card : view.cards())
        found = found || (card.group == groups.last().id && card.page == 11);
    EXPECT_TRUE(found) << "the row scrolled to the target page";
}

TEST_F(GroupsViewTest, ConfirmingRebuildsTheViewFromInsideTheButtonsClick)
{
    const Group unmatched = group(QStringLiteral("未匹配"), {0, 1}, Disposition::unmatched);
    auto in = inputs({unmatched});
    PDFSplitInlineCandidates c;
    c.planID = in.plan.id;
    c.groupID = unmatched.id;
    c.groups = {{QStringLiteral("A2"), {1}}};
    c.selectedValue = QStringLiteral("A2");
    in.candidates = c;
    int confirmed = 0;
    // The store answers a confirmation with a new plan at once, as a real one does.
    in.confirmCandidate = [&] {
        ++confirmed;
        view.setInputs(inputs({group(QStringLiteral("A2"), {1}), group(QStringLiteral("未匹配"), {0}, Disposition::unmatched)}));
    };
    // Holds the inputs by reference, so choosing a chip also sets them again from inside that
    // chip's click.
    in.selectCandidate = [&](const QString&) { view.setInputs(in); };
    view.setInputs(in);
    auto* chips = view.titleLine(unmatched.id)->findChild<PDFSplitCandidateChips*>();
    ASSERT_TRUE(chips);
    chips->chips().at(0)->click();
    // Looked up after the chip's click, which set the inputs again and may have replaced the title
    // line.
    auto* confirm = view.titleLine(unmatched.id)->findChild<QPushButton*>(QStringLiteral("confirmGroup"));
    ASSERT_TRUE(confirm);
    WindowPointer::click(confirm);
    // Runs events left over from the click, so work the view put off happens before the checks.
    QTest::qWait(20);
    EXPECT_EQ(confirmed, 1);
    // The new plan has two groups of one page each, which makes two cards.
    EXPECT_EQ(view.cards().size(), 2u);
}

TEST_F(GroupsViewTest, AThousandGroupsBuildOnlyTheCardsInView)
{
    // The fixture's own file has only 12 pages, too few for a thousand groups of one page.
    PDFSplit::Input big = PDFSplit::inspect(files.prepare(files.write(QStringLiteral("big.pdf"), SplitTest::pdfOf(SplitTest::a4Pages(1000)))));
    QList<Group> groups;
    for (int i = 0; i < 1000; ++i)
        groups.append(group(QString::number(i + 1), {i}));
    auto in = inputs(groups);
    in.input = big;
    view.setInputs(in);
    EXPECT_LT(view.cards().size(), 10u);
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
    const auto cards = view.cards();
    ASSERT_FALSE(cards.empty());
    // Half way down, the groups near the 500th should show. The limit of 400 leaves room for
    // inexact positions.
    EXPECT_GT(cards.front().page, 400);
    EXPECT_LT(cards.size(), 10u);

    // One long row: only its visible cards exist.
    QList<int> all;
    for (int i = 0; i < 1000; ++i)
        all.append(i);
    // The second group keeps the view in rows. A single group would turn into a grid and not test
    // the long row.
    auto rows = inputs({group(QStringLiteral("A"), all), group(QStringLiteral("B"), {0})});
    rows.input = big;
    view.setInputs(rows);
    EXPECT_LT(view.cards().size(), 12u);
}

} // namespace
