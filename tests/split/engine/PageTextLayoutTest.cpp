/*
 * Checks how page coordinates map to text and back: points to characters and carets, pairs of
 * points to selections, and selections to line rectangles. Two tests share a hand-made page with
 * known boxes; the last reads a generated PDF, so it takes its points from the layout's own
 * character bounds. The y axis grows upwards, so the second text line has the lower y.
 */
#include "split/engine/PDFSplitPageTextLayout.h"

#include "platform/pdf/PdfDocument.h"
#include "split/engine/PDFSplitPageText.h"
#include "support/TextPdfFixtures.h"

#include <gtest/gtest.h>

using PDFSplit::PageTextLayout;

namespace {

// "AB CD\nEF\n": A, B, C, D at x = 10, 20, 40, 50 on y 100…110; E, F on y 80…90; 10 × 10 boxes.
PageTextLayout sample()
{
    // Box i belongs to text unit i, so both must stay equally long; the blank at 2 and the
    // newlines at 5 and 8 hold empty rectangles.
    const QString text = QStringLiteral("AB CD\nEF\n");
    std::vector<QRectF> boxes = {QRectF(10, 100, 10, 10), QRectF(20, 100, 10, 10), QRectF(), QRectF(40, 100, 10, 10),
                                 QRectF(50, 100, 10, 10), QRectF(), QRectF(10, 80, 10, 10), QRectF(20, 80, 10, 10), QRectF()};
    return PageTextLayout(std::make_shared<const PdfPageText>(text, boxes, QSizeF(200, 200)));
}

TEST(PageTextLayout, FindsCharactersCaretsAndSelectionsBetweenPoints)
{
    const PageTextLayout layout = sample();
    struct Case {
        QPointF point;
        qsizetype character;
        qsizetype caret;
    } cases[] = {
        {{12, 105}, 0, 0},   // left half of A: before it
        {{18, 105}, 0, 1},   // right half of A: after it
        {{35, 105}, -1, 2},  // in the blank between words, as near B as C: after B
        {{55, 105}, 4, 5},
        {{150, 150}, -1, 5}, // far away: after D (nearest)
        {{22, 85}, 7, 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(layout.characterAt(c.point), c.character) << c.point.x() << "," << c.point.y();
        EXPECT_EQ(layout.caretAt(c.point), c.caret) << c.point.x() << "," << c.point.y();
    }
    // The points give carets 1 and 3, and the selection is what lies between them: units 1 and 2.
    EXPECT_EQ(layout.text(layout.selection(QPointF(18, 105), QPointF(42, 105))), QStringLiteral("B "));
    EXPECT_EQ(layout.text(layout.selection(QPointF(42, 105), QPointF(18, 105))), QStringLiteral("B ")) << "either way";
    EXPECT_EQ(layout.text(layout.selection(QPointF(12, 105), QPointF(28, 85))), QStringLiteral("AB CD\nEF"));
    EXPECT_TRUE(layout.selection(QPointF(12, 105), QPointF(13, 105)).empty());
    EXPECT_EQ(layout.characterBounds(2), QRectF());
    EXPECT_EQ(layout.characterBounds(99), QRectF());
}

TEST(PageTextLayout, SplitsASelectionIntoLinesWithTheirBounds)
{
    const PageTextLayout layout = sample();
    // Units 1 to 7 run from B to F. The newline at 5 belongs to neither line, and the first box
    // spans x 20 to 60, across the blank.
    const auto lines = layout.lines(layout.selection(1, 7));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].start, 1);
    EXPECT_EQ(lines[0].length, 4);
    EXPECT_EQ(lines[0].bounds, QRectF(20, 100, 40, 10));
    EXPECT_EQ(lines[1].start, 6);
    EXPECT_EQ(lines[1].length, 2);
    EXPECT_EQ(lines[1].bounds, QRectF(10, 80, 20, 10));
    // Runs with a gap in one line stay apart.
    const auto runs = layout.lines({0, 3, 4});
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].start, 3);
}

TEST(PageTextLayout, ReadsCjkWithoutBlanksAndFindsItsCharactersOnTheRealPage)
{
    TextPdfFixtures::Page page;
    page.mediaBox = QRectF(0, 0, 300, 200);
    page.runs = {{QPointF(40, 150), QStringLiteral("订单号"), 20}, {QPointF(40, 100), QStringLiteral("A001"), 20}};
    auto document = PdfDocument::openBytes(TextPdfFixtures::textPdf({page}));
    const PageTextLayout layout(PDFSplit::readPageText(*document, 0, QString()));
    EXPECT_TRUE(layout.text().startsWith(QStringLiteral("订单号\n")));
    const qsizetype at = layout.characterAt(layout.characterBounds(1).center());
    EXPECT_EQ(at, 1);
    // Moving 4 points outwards from the outer centres puts the carets before the first and after
    // the third character.
    EXPECT_EQ(layout.text(layout.selection(layout.characterBounds(0).center() - QPointF(4, 0),
                                           layout.characterBounds(2).center() + QPointF(4, 0))),
              QStringLiteral("订单号"));
}

} // namespace
