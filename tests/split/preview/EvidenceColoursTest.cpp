/*
 * Pins the colours that mark found values on a page and the way a row of candidate chips gives up
 * space. The colour tests call plain functions with an explicit palette. The chip tests drive a
 * real widget: set its content, resize it to a width the widget itself reports, then read chips,
 * menu and labels. That order matters, since the widths depend on the content. Values are user
 * text, so several checks make sure that markup and ampersands come through unchanged.
 */
#include "split/preview/PDFSplitCandidateChips.h"
#include "split/preview/PDFSplitKeywordHighlights.h"

#include "support/ShownToolTip.h"
#include "ui/WorkbenchTheme.h"

#include <QApplication>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace H = PDFSplitKeywordHighlights;

namespace {

// Passed to the functions under test explicitly, so the appearance set on the machine has no
// influence on the expected colours.
const QPalette light = WorkbenchTheme::lightPalette();

// These two index the palettes directly and do not wrap, so the index must lie within the palette.
QColor keyword(int i) { return H::palette(light).at(i); }
QColor candidate(int i) { return H::candidatePalette(light).at(i); }
QColor amber() { return WorkbenchTheme::warningAmber(light); }
QColor accent() { return WorkbenchTheme::accent(light); }

TEST(PDFSplitKeywordHighlights, ColoursFollowTheSortedValueAndTheChoice)
{
    // Out of order on purpose: "i" stands first but sorts last. A colour picked by list position
    // instead of sorted position would fail the cases below.
    const QStringList nine = {QStringLiteral("i"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("e"),
                              QStringLiteral("f"), QStringLiteral("g"), QStringLiteral("h"), QStringLiteral("a")};
    // A chosen value gets the accent whatever else holds. A lone keyword is amber, while a lone
    // candidate has no such exception and takes the first candidate colour. Otherwise the place in
    // sorted order picks the colour and wraps: among the nine, "i" has index 8, which is 0 again
    // with eight keyword colours, and "g" has index 6, which is 0 again with six candidate
    // colours. Two equal values are not a lone keyword, and a value not in the list falls back to
    // the first colour.
    struct Case {
        const char* what;
        bool candidateValue;
        QString value;
        QStringList among;
        std::optional<QString> selected;
        QColor expected;
    } cases[] = {
        {"lone keyword", false, QStringLiteral("A1"), {QStringLiteral("A1")}, std::nullopt, amber()},
        {"lone keyword chosen", false, QStringLiteral("A1"), {QStringLiteral("A1")}, QStringLiteral("A1"), accent()},
        {"first of two sorted", false, QStringLiteral("B"), {QStringLiteral("C"), QStringLiteral("B")}, std::nullopt, keyword(0)},
        {"second of two sorted", false, QStringLiteral("C"), {QStringLiteral("C"), QStringLiteral("B")}, std::nullopt, keyword(1)},
        {"ninth wraps", false, QStringLiteral("i"), nine, std::nullopt, keyword(0)},
        {"eighth is brown", false, QStringLiteral("h"), nine, std::nullopt, keyword(7)},
        {"two equal values", false, QStringLiteral("X"), {QStringLiteral("X"), QStringLiteral("X")}, std::nullopt, keyword(0)},
        {"absent value", false, QStringLiteral("Z"), {QStringLiteral("X"), QStringLiteral("Y")}, std::nullopt, keyword(0)},
        {"lone candidate is cyan", true, QStringLiteral("A1"), {QStringLiteral("A1")}, std::nullopt, candidate(0)},
        {"chosen candidate", true, QStringLiteral("A1"), {QStringLiteral("A1")}, QStringLiteral("A1"), accent()},
        {"seventh candidate wraps", true, QStringLiteral("g"), nine, std::nullopt, candidate(0)},
        {"second candidate indigo", true, QStringLiteral("b"), nine, std::nullopt, candidate(1)},
    };
    for (const Case& c : cases) {
        const QColor got = c.candidateValue ? H::candidateColor(c.value, c.among, c.selected, light)
                                            : H::color(c.value, c.among, c.selected, light);
        EXPECT_EQ(got, c.expected) << c.what;
    }
    // The table takes its expected colours from the same palettes, so one fixed colour is needed
    // to notice a changed palette.
    EXPECT_EQ(keyword(0), QColor(52, 199, 89)) << "system green";
    EXPECT_NE(H::palette(WorkbenchTheme::darkPalette()).at(0), keyword(0)) << "the dark appearance has its own";
}

TEST(PDFSplitKeywordHighlights, StrokesListCandidatesThenKeywordsThenOneFieldHighlight)
{
    const QRectF r1(0.1, 0.1, 0.1, 0.1), r2(0.3, 0.3, 0.1, 0.1), r3(0.5, 0.5, 0.1, 0.1);
    PDFSplit::EvidenceLocations evidence;
    evidence.candidates = {{QStringLiteral("A002"), {r1}}};
    // B is listed before A, and A has no rectangles. The strokes keep this order, but the colours
    // follow the sorted one: A has index 0 and B index 1, so B's stroke comes first with the
    // second colour.
    evidence.keywords = {{QStringLiteral("B"), {r2}}, {QStringLiteral("A"), {}}};
    const auto strokes = H::strokes(evidence, QStringLiteral("A"), std::nullopt, light);
    ASSERT_EQ(strokes.size(), 4);
    EXPECT_EQ(strokes[0], (PDFTextHighlight{{r1}, candidate(0)}));
    EXPECT_EQ(strokes[1], (PDFTextHighlight{{r2}, keyword(1)}));
    EXPECT_EQ(strokes[2], (PDFTextHighlight{{}, accent()})) << "the chosen review value";
    EXPECT_EQ(strokes[3], (PDFTextHighlight{{}, amber()})) << "always one field highlight, even without rectangles";

    // With candidates and keywords emptied, only the field highlight is left, now with a rectangle
    // of its own.
    evidence = {};
    evidence.field = {r3};
    const auto field = H::strokes(evidence, std::nullopt, std::nullopt, light);
    ASSERT_EQ(field.size(), 1);
    EXPECT_EQ(field[0], (PDFTextHighlight{{r3}, amber()}));
}

// The value at index i has i + 1 pages, so the page count in a menu row tells which value it is:
// A005 has 5. The number is not padded, so the tenth value is A0010.
QList<PDFSplit::CandidateGroup> values(int count)
{
    QList<PDFSplit::CandidateGroup> out;
    for (int i = 0; i < count; ++i)
        out.append({QStringLiteral("A00%1").arg(i + 1), QList<int>(i + 1, 0)});
    return out;
}

TEST(PDFSplitCandidateChips, ShowsFourChipsThenFewerAsTheRowNarrows)
{
    PDFSplitCandidateChips chips;
    chips.show();
    QStringList picked;
    chips.setContent(values(6), std::nullopt, [&](const QString& v) { picked.append(v); });
    // Widths are asked of the widget, so the test does not depend on the font. Arrangement 0 is
    // the widest, with four chips and the other values in the menu.
    chips.resize(chips.arrangementWidth(0), 30);
    EXPECT_EQ(chips.shownChips(), 4);
    EXPECT_EQ(chips.menuLabel(), QStringLiteral("更多 2"));
    EXPECT_EQ(chips.menuRows(), (QStringList{QStringLiteral("A005 · 5 页"), QStringLiteral("A006 · 6 页")}));
    EXPECT_EQ(chips.checkedMenuRow(), -1);
    for (int arrangement = 1; arrangement <= 4; ++arrangement) {
        // One pixel less than the previous arrangement needs forces the next one. Step 1 leaves
        // three chips, step 4 none, still with the full menu button.
        chips.resize(chips.arrangementWidth(arrangement - 1) - 1, 30);
        EXPECT_EQ(chips.shownChips(), 4 - arrangement) << arrangement;
        EXPECT_FALSE(chips.compactMenu());
    }
    // Too narrow even for the full button alone, so the compact one replaces it and its label
    // drops the count.
    chips.resize(chips.arrangementWidth(4) - 1, 30);
    EXPECT_EQ(chips.shownChips(), 0);
    EXPECT_TRUE(chips.compactMenu());
    EXPECT_EQ(chips.menuLabel(), QStringLiteral("更多"));
    chips.resize(5, 30);
    EXPECT_TRUE(chips.compactMenu()) << "the last arrangement when none fits";

    chips.resize(chips.arrangementWidth(0), 30);
    chips.chips().at(1)->click();
    EXPECT_EQ(picked, QStringList{QStringLiteral("A002")});
    // Chips take A001 to A004, so row 1 of the menu is the sixth value.
    chips.menuButton()->menu()->actions().at(1)->trigger();
    EXPECT_EQ(picked.last(), QStringLiteral("A006"));
}

TEST(PDFSplitCandidateChips, AChosenValueInTheMenuShowsOnItsLabelWithTheCheck)
{
    PDFSplitCandidateChips chips;
    chips.show();
    // A006 is the sixth value and therefore sits in the menu, at row 1.
    chips.setContent(values(6), QStringLiteral("A006"), {});
    chips.resize(chips.arrangementWidth(0), 30);
    EXPECT_EQ(chips.menuLabel(), QStringLiteral("更多 · A006"));
    EXPECT_TRUE(chips.menuChecked());
    EXPECT_EQ(chips.checkedMenuRow(), 1);
    EXPECT_EQ(chips.menuButton()->accessibleName(), QStringLiteral("更多候选"));

    // The second value has a chip of its own, so the choice shows there and not on the menu
    // button.
    chips.setContent(values(6), QStringLiteral("A002"), {});
    chips.resize(chips.arrangementWidth(0), 30);
    EXPECT_EQ(chips.menuLabel(), QStringLiteral("更多 2")) << "a chosen chip leaves the label plain";
    EXPECT_FALSE(chips.menuChecked());
    EXPECT_TRUE(chips.chips().at(1)->isChecked());

    // Both values fit as chips, so there is nothing left for a menu and no button exists.
    chips.setContent(values(2), std::nullopt, {});
    chips.resize(chips.arrangementWidth(0), 30);
    EXPECT_EQ(chips.chips().size(), 2);
    EXPECT_FALSE(chips.menuButton());

    chips.setContent({}, std::nullopt, {});
    EXPECT_TRUE(chips.chips().isEmpty());
    EXPECT_FALSE(chips.menuButton());

    // Values are plain text: the tooltip shows them as they are, markup and ampersands alike.
    for (const QString& value : {QStringLiteral("<b>x</b>"), QStringLiteral("R&D-01"), QStringLiteral("a &amp; b")}) {
        SCOPED_TRACE(value.toStdString());
        chips.setContent({{value, {1}}}, std::nullopt, {});
        chips.resize(chips.arrangementWidth(0), 30);
        EXPECT_EQ(chips.chips().at(0)->accessibleName(), value);
        // Qt draws a tooltip that looks like rich text as rich text, so the text as shown is
        // compared and not the string stored.
        EXPECT_EQ(shownToolTip(chips.chips().at(0)->toolTip()), value);
    }
}

// A long list of values in the menu stays on the screen in one scrolling column.
TEST(PDFSplitCandidateChips, AMenuOfManyValuesScrollsWithinTheScreen)
{
    PDFSplitCandidateChips chips;
    // Four values become chips, which leaves 1361 − 4 = 1357 for the menu.
    chips.setContent(values(1361), std::nullopt, {});
    chips.resize(chips.arrangementWidth(0), 30);
    chips.show();
    QToolButton* more = chips.menuButton();
    ASSERT_TRUE(more);
    EXPECT_EQ(chips.menuLabel(), QStringLiteral("更多 1357"));
    QMenu* menu = more->menu();
    // Unlike exec, popup returns at once, so the open menu can be measured from here.
    menu->popup(more->mapToGlobal(QPoint(0, more->height())));
    // Pending events have to run before the menu's geometry can be relied on.
    QApplication::processEvents();
    ASSERT_TRUE(menu->isVisible());
    const QRect screen = more->screen()->availableGeometry();
    // Qt's own fit leaves the menu a pixel or two over the bottom edge.
    EXPECT_TRUE(screen.adjusted(0, 0, 0, 2).contains(menu->geometry())) << "screen " << screen.width() << "×" << screen.height() << " at " << screen.y() << ", menu at " << menu->geometry().y() << " " << menu->geometry().width() << "×"
                                                   << menu->geometry().height();
    const int rowHeight = menu->actionGeometry(menu->actions().at(0)).height();
    EXPECT_LT(menu->width(), 3 * menu->sizeHint().width() / 2 + rowHeight) << "one column";
    // Entries of one column share a left edge. A menu that wraps into further columns would put
    // later entries further right.
    EXPECT_EQ(menu->actionGeometry(menu->actions().at(1)).x(), menu->actionGeometry(menu->actions().at(0)).x());
    EXPECT_EQ(menu->actionGeometry(menu->actions().last()).x(), menu->actionGeometry(menu->actions().at(0)).x())
        << "the last value lies under the first, reached by scrolling";
    QTest::keyClick(menu, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_FALSE(menu->isVisible());

    // A value's "&" is no shortcut mark in the menu.
    QList<PDFSplit::CandidateGroup> marked = values(4);
    // The four values before it fill the chips, so this one is the menu's only entry.
    marked.append({QStringLiteral("R&D-01"), {2}});
    chips.setContent(marked, std::nullopt, {});
    chips.resize(chips.arrangementWidth(0), 30);
    ASSERT_TRUE(chips.menuButton());
    // In the text of an action a single "&" marks the next letter as a shortcut; doubled, it
    // stands for itself.
    EXPECT_EQ(chips.menuButton()->menu()->actions().at(0)->text(), QStringLiteral("R&&D-01 · 1 页"));
}

} // namespace
