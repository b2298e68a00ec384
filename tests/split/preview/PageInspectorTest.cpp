/*
 * Shows the page inspector sheet for a real two-page PDF and checks its picture, its texts, its
 * scrolling and its ways of closing. Set-up writes and inspects the PDF, `inputs()` wraps one page
 * of it, and a test then builds the sheet, shows it and waits in `rendered()`. Rendering runs in
 * the background, so what is checked before that wait is the loading state. What depends on the
 * picture is checked after it.
 */
#include "PreviewTestSupport.h"

#include "preview/ui/PDFPreviewCanvas.h"
#include "split/preview/PDFSplitPageInspector.h"
#include "ui/WorkbenchProgress.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>

#include <gtest/gtest.h>

namespace {

class PageInspectorTest : public ::testing::Test {
protected:
    // Waits before the fixture's members go, so that no render still runs when `files` and `input`
    // are destroyed.
    void TearDown() override { PreviewTest::finishBackgroundWork(); }

    void SetUp() override
    {
        TextPdfFixtures::Page landscape;
        landscape.mediaBox = QRectF(0, 0, 842, 595);
        landscape.runs = {{QPointF(100, 500), QStringLiteral("A001"), 24}};
        // The same page twice, so that index 1 is valid too and a page number other than the first
        // can be tested.
        input = PDFSplit::inspect(files.prepare(files.write(QStringLiteral("i.pdf"), TextPdfFixtures::textPdf({landscape, landscape}))));
    }

    PDFSplitPageInspector::Inputs inputs(int index = 0)
    {
        PDFSplitPreview::InspectedPage page{*input, index, 1, {}, {}, {}, {}, {}};
        return PDFSplitPageInspector::Inputs(page);
    }

    // `renders` is the total since the sheet was built, not the number still to come: after a
    // second `setInputs` render the caller passes 2. Gives false if that isn't reached within 10
    // seconds.
    bool rendered(PDFSplitPageInspector& inspector, int renders = 1)
    {
        const bool done = QTest::qWaitFor([&] { return inspector.renders() >= renders && !inspector.rendering(); }, 10000);
        QApplication::processEvents(); // widgets added to a shown sheet appear in the next turn
        return done;
    }

    SplitTest::Files files;
    std::optional<PDFSplit::Input> input;
};

TEST_F(PageInspectorTest, RendersTheSheetWidthTimesTheScreenScale)
{
    PDFSplitPageInspector inspector(inputs());
    inspector.show();
    EXPECT_TRUE(inspector.progress()) << "loading shows the progress";
    ASSERT_TRUE(rendered(inspector));
    const double scale = inspector.devicePixelRatioF();
    // The longer side is ceil(614 × scale), the other in proportion, rounded up.
    const int longer = int(std::ceil(614 * scale));
    // At scale 1.5 the longer side is 921 and the other 595 × 921 / 842 = 650.8, so 651. The short
    // side is derived from the rounded longer side, not from 614.
    EXPECT_EQ(inspector.image().size(), QSize(longer, int(std::ceil(595.0 * longer / 842)))) << "scale " << scale;
    if (scale == 1)
        EXPECT_EQ(inspector.image().size(), QSize(614, 434));
    if (scale == 2)
        EXPECT_EQ(inspector.image().size(), QSize(1228, 868));
    EXPECT_TRUE(inspector.canvas());
    EXPECT_FALSE(inspector.progress());
}

// At 2.0× the page moves by the keys of the sheet's window and the wheel, with scroll bars shown.
TEST_F(PageInspectorTest, AZoomedPageScrollsByKeysWheelAndBars)
{
    PDFSplitPageInspector inspector(inputs());
    inspector.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&inspector));
    ASSERT_TRUE(rendered(inspector));
    PDFPreviewCanvas* canvas = inspector.canvas();
    ASSERT_TRUE(canvas);
    canvas->toggleZoom();
    ASSERT_EQ(canvas->zoom(), 2);
    EXPECT_TRUE(canvas->verticalScrollBar()->isVisible());
    EXPECT_TRUE(canvas->horizontalScrollBar()->isVisible());
    const QPointF start = canvas->offset();
    // A click on the page, as a user starts; the keys then reach it through the sheet's window.
    QTest::mouseClick(inspector.windowHandle(), Qt::LeftButton, {}, canvas->mapTo(&inspector, QPoint(30, 30)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return canvas->hasFocus(); }, 2000));
    // Sent to the window and not to the canvas, so the test also covers the focus that the click
    // gave. The offset's y falls as the page moves up.
    QTest::keyClick(inspector.windowHandle(), Qt::Key_PageDown);
    EXPECT_LT(canvas->offset().y(), start.y()) << "PageDown shows more of the bottom";
    const QPointF at = canvas->mapTo(&inspector, QPointF(canvas->width() / 2.0, canvas->height() / 2.0));
    // An angle delta of 120 is one notch of a common mouse wheel, and positive means up. The
    // position is the canvas centre, because the event goes to the window, which finds the widget
    // under it.
    QWheelEvent wheel(at, inspector.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // Taken after PageDown, which has moved the page and so left room to scroll back up.
    const QPointF before = canvas->offset();
    QApplication::sendEvent(inspector.windowHandle(), &wheel);
    EXPECT_GT(canvas->offset().y(), before.y()) << "the wheel scrolls back up";
    EXPECT_TRUE(inspector.isVisible());
}

TEST_F(PageInspectorTest, ShowsTheReadingAndTheEvidenceAsPlainText)
{
    auto in = inputs(1);
    // Markup in the value and in the group name must appear letter for letter. The empty list
    // gives the value no place on the page, which leads to the note expected after the render.
    in.page.fieldReadout = PDFSplit::FieldReadout::value(QStringLiteral("<b>x</b>"), {});
    // A001 has a rectangle and A002 has none, so the note speaks of a part of the matches. With
    // `reviewValue` A001, that one reads as chosen and A002 as a plain match.
    in.page.keywordEvidence = PDFSplit::KeywordEvidence{{{QStringLiteral("A001"), {QRectF(0.1, 0.1, 0.1, 0.05)}},
                                                         {QStringLiteral("A002"), {}}},
                                                        QStringLiteral("多个关键词")};
    in.page.reviewValue = QStringLiteral("A001");
    in.page.groupName = QStringLiteral("<i>组</i>");
    in.candidateEvidence = PDFSplit::CandidateEvidence{{{QStringLiteral("B7"), {}}}, QStringLiteral("B7"), false};
    PDFSplitPageInspector inspector(in);
    inspector.show();
    QStringList texts = inspector.shownTexts();
    EXPECT_TRUE(texts.contains(QStringLiteral("原第 2 页")));
    EXPECT_TRUE(texts.contains(QStringLiteral("<b>x</b>")));
    EXPECT_FALSE(texts.contains(QStringLiteral("无法在大图中精确定位框选文字"))) << "not while loading";
    EXPECT_TRUE(texts.contains(QStringLiteral("命中候选")));
    EXPECT_TRUE(texts.contains(QStringLiteral("已选命中值 A001")));
    EXPECT_TRUE(texts.contains(QStringLiteral("命中值 A002")));
    EXPECT_TRUE(texts.contains(QStringLiteral("多个关键词")));
    EXPECT_TRUE(texts.contains(QStringLiteral("预选值")));
    EXPECT_TRUE(texts.contains(QStringLiteral("已选预选值 B7")));
    EXPECT_TRUE(texts.contains(QStringLiteral("当前分组：<i>组</i>")));
    // Goes through the labels themselves, since `shownTexts` can't tell whether a label would
    // interpret markup.
    for (QLabel* label : inspector.findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    ASSERT_TRUE(rendered(inspector));
    // Read again, because the placement notes join the texts after the render ends.
    texts = inspector.shownTexts();
    EXPECT_TRUE(texts.contains(QStringLiteral("无法在大图中精确定位框选文字")));
    EXPECT_TRUE(texts.contains(QStringLiteral("部分命中文字无法在大图中精确定位")));
    EXPECT_TRUE(texts.contains(QStringLiteral("部分候选文字无法精确定位")));

    // A message readout shows the message and no placement note; no group shows "无".
    auto bare = inputs();
    bare.page.fieldReadout = PDFSplit::FieldReadout::message(QStringLiteral("未在框选区域识别到文字"));
    PDFSplitPageInspector other(bare);
    other.show();
    ASSERT_TRUE(rendered(other));
    texts = other.shownTexts();
    EXPECT_TRUE(texts.contains(QStringLiteral("未在框选区域识别到文字")));
    EXPECT_FALSE(texts.contains(QStringLiteral("无法在大图中精确定位框选文字")));
    EXPECT_TRUE(texts.contains(QStringLiteral("当前分组：无")));
}

TEST_F(PageInspectorTest, ANewRenderKeepsTheOldPictureAndAChangedFileShowsWhy)
{
    auto in = inputs();
    PDFSplitPageInspector inspector(in);
    inspector.show();
    ASSERT_TRUE(rendered(inspector));
    // A QImage copy shares its data and cache key with the original, so an equal key below proves
    // the same picture, not just a similar one.
    const QImage first = inspector.image();
    in.candidateEvidence = PDFSplit::CandidateEvidence{{{QStringLiteral("B7"), {QRectF(0.1, 0.1, 0.1, 0.1)}}}, std::nullopt, false};
    inspector.setInputs(in);
    EXPECT_TRUE(inspector.rendering());
    EXPECT_EQ(inspector.image().cacheKey(), first.cacheKey()) << "the old picture stays while the new one renders";
    // The first render already counts as 1, so waiting for 1 would not prove that the new inputs
    // were drawn.
    ASSERT_TRUE(rendered(inspector, 2));
    EXPECT_TRUE(inspector.placed());

    // `input` was inspected before this, so its record of the file no longer fits the file on
    // disk. The inspector built next gets that outdated input.
    SplitTest::setModificationTime(input->source.path(), 1'000'000);
    PDFSplitPageInspector changed(inputs());
    changed.show();
    // Waits for the failure itself, as no picture comes to wait for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed.failure().has_value(); }, 10000));
    QApplication::processEvents();
    EXPECT_EQ(*changed.failure(), QStringLiteral("“i.pdf”已更改，请移除并重新添加。"));
    EXPECT_TRUE(changed.image().isNull());
    EXPECT_TRUE(changed.shownTexts().contains(QStringLiteral("“i.pdf”已更改，请移除并重新添加。")));
}

TEST_F(PageInspectorTest, EscapeCloseAndTheProgressCancelCloseItAndALateRenderChangesNothing)
{
    // 0 is Escape, 1 the close button and 2 the cancel button of the progress. Each way gets its
    // own sheet, since the one before has been closed.
    for (int way = 0; way < 3; ++way) {
        PDFSplitPageInspector inspector(inputs());
        // No event is processed before the close, so the render cannot have ended yet, however
        // quick the worker is.
        inspector.show();
        // Must hold before way 2, which casts the progress and clicks its button.
        ASSERT_TRUE(inspector.progress());
        if (way == 0)
            QTest::keyClick(&inspector, Qt::Key_Escape);
        else if (way == 1)
            inspector.findChild<QPushButton*>(QStringLiteral("inspectorClose"))->click();
        else
            static_cast<WorkbenchProgress*>(inspector.progress())->cancelButton()->click();
        EXPECT_FALSE(inspector.isVisible()) << way;
        EXPECT_FALSE(inspector.rendering());
        // Gives a worker that is already running time to deliver. The count of 0 then shows that
        // its result was dropped and not merely late.
        QTest::qWait(400);
        EXPECT_EQ(inspector.renders(), 0) << way;
        EXPECT_TRUE(inspector.image().isNull());
    }
}

} // namespace
