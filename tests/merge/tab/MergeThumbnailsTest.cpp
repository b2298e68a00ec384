/*
 * Shows lists of sources in the thumbnail grid and checks the captions, the page frames and how
 * many base images get drawn. `show` creates the grid on first use and hands it the fields;
 * captions and decorations can be read right after that, while drawing has to be awaited with
 * `rendered`. The fixture's draw counter is not reset within a test, so the expected counts are
 * running totals.
 */
#include "MergeTabFixture.h"

#include "pdfservices/PDFDocumentSupport.h"
#include "pdfservices/PDFPageNumbering.h"
#include "watermark/engine/PDFWatermark.h"

using namespace MergeTabTesting;

namespace {

class MergeThumbnailsTest : public MergeTabTest {
protected:
    PDFMergeThumbnails& grid()
    {
        // Built on first use because the renderer exists only once `SetUp` has run. Later calls
        // return the same grid, which lets a test see what survives a change of fields.
        if (!thumbnails) {
            auto counter = renders;
            thumbnails = std::make_unique<PDFMergeThumbnails>(
                *renderer, [counter](const PDFInput& input, int index, int pixels, PDFPreviewDocuments& documents) {
                    ++*counter;
                    return PDFMerge::previewBase(input, index, pixels, documents);
                });
            thumbnails->resize(1100, 1400);
            thumbnails->show();
        }
        return *thumbnails;
    }

    void show(const QList<PDFInput>& inputs, PDFMerge::Mode mode = PDFMerge::Mode::interleave, bool uniform = true)
    {
        // The number settings go in as they stand at this call, so a test that changes them has to
        // call `show` again.
        grid().setFields(PDFMergeThumbnails::Fields{inputs, uniform, mode, numberSettings, false, std::nullopt});
    }

    QStringList captions()
    {
        QStringList list;
        for (int i = 0; i < grid().grid()->content().pageCount; ++i)
            list << grid().page(i)->description();
        return list;
    }

    // Waits until `count` base images were drawn, then a little longer for any extra one.
    bool rendered(int count)
    {
        // When the total is already reached this returns at once, and the 150 ms below are the
        // whole watch for an unwanted redraw. Too many draws fail as well as too few, because the
        // final comparison is exact.
        const bool reached = settle([&] { return renders->load() >= count; });
        QTest::qWait(150);
        return reached && renders->load() == count;
    }

    // Destroyed before the base class's members, so the renderer outlives the grid that uses it.
    std::unique_ptr<PDFMergeThumbnails> thumbnails;
};

} // namespace

TEST_F(MergeThumbnailsTest, CaptionsFollowTheMergeOrderWithNumbersWithinEachSource)
{
    PDFInput a = fileInput(QStringLiteral("A.pdf"), 2);
    PDFInput b = fileInput(QStringLiteral("B.pdf"), 3);
    // The names are set outright, so the captions don't depend on how an import treats the file
    // extension.
    a.name = QStringLiteral("A");
    b.name = QStringLiteral("B");
    show({a, b});
    // Interleaving takes one page from each source in turn; A runs out after two, and B's third
    // page follows alone.
    EXPECT_EQ(captions(), (QStringList{QStringLiteral("A · 第 1 页"), QStringLiteral("B · 第 1 页"), QStringLiteral("A · 第 2 页"),
                                       QStringLiteral("B · 第 2 页"), QStringLiteral("B · 第 3 页")}));
    show({a, b}, PDFMerge::Mode::append);
    EXPECT_EQ(captions(), (QStringList{QStringLiteral("A · 第 1 页"), QStringLiteral("A · 第 2 页"), QStringLiteral("B · 第 1 页"),
                                       QStringLiteral("B · 第 2 页"), QStringLiteral("B · 第 3 页")}));
    show({});
    EXPECT_EQ(grid().grid()->content().pageCount, 0);
}

TEST_F(MergeThumbnailsTest, ReorderingOrSwitchingTheModeRendersNothingAgainAndANewSourceOnlyItsPages)
{
    const PDFInput a = fileInput(QStringLiteral("A.pdf"), 2);
    const PDFInput b = fileInput(QStringLiteral("B.pdf"), 3);
    show({a, b});
    // Two pages of A and three of B make the starting total of 5.
    ASSERT_TRUE(rendered(5));
    show({b, a});
    EXPECT_TRUE(rendered(5)) << "moving a source takes every image from the cache";
    show({b, a}, PDFMerge::Mode::append);
    EXPECT_TRUE(rendered(5)) << "switching the order too";
    numberSettings.fontPoints = 20;
    show({b, a}, PDFMerge::Mode::append, false);
    EXPECT_TRUE(rendered(5)) << "options are decorations";
    const PDFInput c = fileInput(QStringLiteral("C.pdf"), 1);
    show({b, a, c}, PDFMerge::Mode::append);
    // The total rises from 5 to 6, although the uniform size is switched back on in the same step.
    EXPECT_TRUE(rendered(6)) << "only the new source's page";
}

TEST_F(MergeThumbnailsTest, UniformPagesShareTheLargestWidthAndHeight)
{
    const PDFInput portrait = fileInput(QStringLiteral("A4.pdf"), 1, a4);
    const PDFInput landscape = fileInput(QStringLiteral("A3.pdf"), 1, a3Landscape);
    show({portrait, landscape});
    for (int i = 0; i < 2; ++i) {
        const auto decoration = grid().decoration(i);
        ASSERT_TRUE(decoration);
        // Width and height are each the maximum over all pages: 1191 comes from the A3 page, and
        // both pages are 842 high. The A4 page gets this canvas too.
        EXPECT_EQ(decoration->canvas, QSizeF(1191, 842));
        EXPECT_EQ(PDFDocumentSupport::pdfMillimeterDescription(decoration->canvas), QStringLiteral("420 × 297 mm"));
    }
    const QRectF frame = grid().decoration(0)->contentFrame;
    // The height allows a scale of 842 / 842 = 1, so the page keeps its width of 595. Centred at
    // 595.5, it spans about 298 to 893 on the canvas.
    EXPECT_NEAR(frame.width(), 595 * 842.0 / 842, 0.5) << "an A4 page sits unscaled in its frame";
    EXPECT_NEAR(frame.center().x(), 1191 / 2.0, 0.5);

    show({portrait, landscape}, PDFMerge::Mode::interleave, false);
    EXPECT_EQ(grid().decoration(0)->canvas, a4);
    EXPECT_EQ(grid().decoration(1)->canvas, a3Landscape);
}

// A source that lists no page sizes (a label batch lists none) frames every one of its pages at its
// first page's size, while a measured source keeps each page's own size.
TEST_F(MergeThumbnailsTest, ASourceWithoutPageSizesFallsBackToItsFirstPageSize)
{
    const PDFInput measured = WatermarkFixtures::import(inbox, QStringLiteral("mixed.pdf"), mixedSizes(), working);
    ASSERT_TRUE(measured.previewPageSizes);
    ASSERT_EQ(measured.previewPageSizes->value(1), QSizeF(842, 595));
    PDFInput unlisted = measured;
    // A fresh id makes the copy a source of its own beside `measured`, though both use the same
    // file.
    unlisted.id = QUuid::createUuid();
    unlisted.previewPageSizes = std::nullopt;
    show({measured, unlisted}, PDFMerge::Mode::append, false);
    ASSERT_EQ(grid().grid()->content().pageCount, 6);
    // The first three entries are the measured source's own sizes. The last three are all A4, even
    // though the middle page of that file is really landscape.
    const QList<QSizeF> expected{a4, QSizeF(842, 595), a4, a4, a4, a4};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const auto decoration = grid().decoration(i);
        ASSERT_TRUE(decoration);
        EXPECT_EQ(decoration->canvas, expected.at(i));
        EXPECT_NEAR(decoration->contentFrame.width(), expected.at(i).width(), 0.5);
        EXPECT_NEAR(decoration->contentFrame.height(), expected.at(i).height(), 0.5);
    }
}

TEST_F(MergeThumbnailsTest, AWatermarkedSourceNestsItsOwnFrameWithoutASecondNumber)
{
    const PDFInput file = fileInput(QStringLiteral("报告.pdf"), 1);
    PDFWatermark::Settings mark = WatermarkPreset::newSettings();
    mark.text = QStringLiteral("机密");
    PDFInput source = file;
    source.id = QUuid::createUuid();
    // The source carries a numbering style of its own, here `fit`, inside the watermarked data. It
    // is separate from `source.numbering`, which governs the number that the merge adds.
    source.source = PDFInput::Source::watermarked(PDFInput::Source::Watermarked{
        *file.source.file(), std::make_shared<const std::vector<PDFWatermark::Settings>>(std::vector{mark}),
        PDFPageNumbering::Style{PDFPageNumbering::Mode::fit, numberSettings}});
    show({source, fileInput(QStringLiteral("b.pdf"), 1)});

    const auto decoration = grid().decoration(0);
    ASSERT_TRUE(decoration);
    EXPECT_FALSE(decoration->layout.mark) << "the merge numbering of a watermarked source starts off";
    EXPECT_TRUE(decoration->flatPaper) << "the nested fit layout paints its paper";
    // The outer frame comes from the merge's layout, and the inner one is where the page lands
    // after the source's own layout is nested in it.
    const QRectF outer = decoration->layout.contentFrame;
    const QRectF inner = decoration->contentFrame;
    EXPECT_TRUE(outer.contains(inner));
    EXPECT_LT(inner.height(), outer.height() - 1) << "shrunk for the source's own number";

    // Switching the merge numbering on adds the merge number on top.
    source.numbering = PDFPageNumbering::Mode::overlay;
    show({source, fileInput(QStringLiteral("c.pdf"), 1)});
    EXPECT_TRUE(grid().decoration(0)->layout.mark);
}

TEST_F(MergeThumbnailsTest, AMissingNumberFontLeavesCellsUndecorated)
{
    PDFInput numbered = fileInput(QStringLiteral("a.pdf"), 1);
    numbered.numbering = PDFPageNumbering::Mode::fit;
    const PDFInput plain = fileInput(QStringLiteral("b.pdf"), 1);
    // The replacement lasts as long as `missing` lives, so it needs a name: a temporary would end
    // at the semicolon, before `show` runs.
    PDFPageNumbering::ScopedFontSource missing([](PDFPageNumbering::Font) { return std::optional<QByteArray>(); });
    show({numbered, plain});
    EXPECT_FALSE(grid().decoration(0));
    EXPECT_TRUE(grid().decoration(1)) << "a page without a number needs no font";
    // The cell itself stays in the grid and keeps its page number; only its decoration is absent.
    EXPECT_EQ(grid().page(0)->number, 1);
}
