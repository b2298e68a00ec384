/*
 * Checks the small widgets around a preview: the pager, the header, the message and the divider
 * under the view. Most tests build one widget, drive it as a user or a caller would, and read back
 * its labels, buttons and geometry. For the pager the point is when typed text becomes the current
 * page: on Return, not on leaving the field. The last test stacks the pieces in one pane and
 * checks that no plain label is cut off.
 */
#include "preview/ui/PDFPreviewHeader.h"
#include "preview/ui/PDFPreviewMessage.h"
#include "preview/ui/PDFPreviewPager.h"
#include "preview/ui/WorkbenchPreviewBoundary.h"
#include "ui/WorkbenchElidedLabel.h"
#include "ui/WorkbenchIconButton.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

TEST(PDFPreviewPager, ParsesOnlyWholeNumbersWithinTheCount)
{
    const struct {
        const char* typed;
        // The index counts from 0 and the field from 1, so " 7 " gives 6. A refused entry leaves
        // index 2 and the field goes back to "3". The twenty-digit entry is too large even for a
        // 64-bit integer and must be refused like any other number out of range.
        int index; // after Return, from index 2 of 10
    } cases[] = {
        {" 7 ", 6}, {"+7", 6}, {"07", 6}, {"\t10\n", 9}, {"1", 0},
        {"0", 2}, {"-3", 2}, {"11", 2}, {"3.0", 2}, {"３", 2}, {"", 2}, {"7 7", 2}, {"99999999999999999999", 2}, {"0x7", 2},
    };
    for (const auto& c : cases) {
        PDFPreviewPager pager(2, 10);
        QSignalSpy moved(&pager, &PDFPreviewPager::indexChanged);
        pager.field()->setText(QString::fromUtf8(c.typed));
        QTest::keyClick(pager.field(), Qt::Key_Return);
        EXPECT_EQ(pager.index(), c.index) << c.typed;
        EXPECT_EQ(pager.field()->text(), QString::number(c.index + 1)) << c.typed;
        // The signal reports a change, so a refused entry must not send it.
        EXPECT_EQ(moved.count(), c.index == 2 ? 0 : 1) << c.typed;
    }
}

TEST(PDFPreviewPager, LeavingTheFieldKeepsTheTypedTextAndACallerUpdatesItAtOnce)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* pager = new PDFPreviewPager(2, 10);
    auto* other = new QLineEdit;
    layout->addWidget(pager);
    layout->addWidget(other);
    window.show();
    // Focus can only move between the two fields once their window is really shown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    pager->field()->setFocus();
    pager->field()->setText(QStringLiteral("7"));
    other->setFocus(); // editingFinished fires here; it must not submit
    EXPECT_EQ(pager->index(), 2);
    EXPECT_EQ(pager->field()->text(), QStringLiteral("7"));
    // A caller that sets the same page again (the label tab does on every store change) leaves the
    // typed text alone.
    pager->setIndex(2);
    // Setting an index or a count that is already current must not rewrite the field, or a store
    // update would wipe out what the user is typing.
    pager->setCount(10);
    EXPECT_EQ(pager->field()->text(), QStringLiteral("7"));

    pager->field()->setFocus();
    // A different index does replace the typed text, even while the user is in the field.
    pager->setIndex(4); // arrow keys elsewhere, while the field has focus
    EXPECT_EQ(pager->field()->text(), QStringLiteral("5"));
}

TEST(PDFPreviewPager, ButtonsFollowTheIndexAndCount)
{
    // The second row has no pages at all: the field still shows 1, next to "/ 0", and all four
    // buttons are disabled.
    const struct {
        int index;
        int count;
        bool first, previous, next, last;
        const char* field;
        const char* total;
    } cases[] = {
        {0, 1, false, false, false, false, "1", "/ 1"},
        {0, 0, false, false, false, false, "1", "/ 0"},
        {4, 10, true, true, true, true, "5", "/ 10"},
        {9, 10, true, true, false, false, "10", "/ 10"},
    };
    for (const auto& c : cases) {
        PDFPreviewPager pager(c.index, c.count);
        EXPECT_EQ(pager.firstButton()->isEnabled(), c.first) << c.index << "/" << c.count;
        EXPECT_EQ(pager.previousButton()->isEnabled(), c.previous);
        EXPECT_EQ(pager.nextButton()->isEnabled(), c.next);
        EXPECT_EQ(pager.lastButton()->isEnabled(), c.last);
        EXPECT_EQ(pager.field()->text(), QString::fromUtf8(c.field));
        EXPECT_EQ(pager.countLabel()->text(), QString::fromUtf8(c.total));
    }
    PDFPreviewPager empty(0, 0);
    empty.field()->setText(QStringLiteral("1"));
    // Submits directly, without a key press. Page 1 is refused because the count is 0.
    empty.submitEntry();
    EXPECT_EQ(empty.index(), 0) << "every entry is refused without pages";

    PDFPreviewPager pager(4, 10);
    QSignalSpy moved(&pager, &PDFPreviewPager::indexChanged);
    // From 4 the clicks lead to 9, 8, 0 and 1. Each one changes the index, hence four signals.
    pager.lastButton()->click();
    pager.previousButton()->click();
    pager.firstButton()->click();
    pager.nextButton()->click();
    EXPECT_EQ(moved.count(), 4);
    EXPECT_EQ(pager.index(), 1);
    EXPECT_EQ(pager.firstButton()->accessibleName(), QStringLiteral("第一页"));
    EXPECT_EQ(pager.field()->accessibleName(), QStringLiteral("预览页码"));
}

TEST(PDFPreviewHeader, JoinsDetailsAndSummaryOnOneLineWithTheWholeLineAsHelp)
{
    auto* actions = new QPushButton(QStringLiteral("源文件"));
    PDFPreviewHeader header(QStringLiteral("合并预览"), QStringLiteral("3 个文件"), QStringLiteral("共 12 页"), actions);
    header.resize(600, 80);
    header.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&header));
    // The header keeps its own height although 80 was asked for above.
    EXPECT_EQ(header.height(), 56);
    EXPECT_EQ(header.detailLabel()->text(), QStringLiteral("3 个文件 · 共 12 页"));
    EXPECT_EQ(header.detailLabel()->toolTip(), QStringLiteral("3 个文件 · 共 12 页"));
    EXPECT_EQ(header.detailLabel()->accessibleName(), QStringLiteral("3 个文件 · 共 12 页"));
    EXPECT_GE(actions->width(), actions->sizeHint().width()) << "actions keep their ideal width";
    // right() is the last column covered, so a value of at most 577 leaves at least 22 free
    // columns at the edge.
    EXPECT_LE(actions->geometry().right(), 600 - 23);

    // Without a summary the separator dot must go too.
    header.setDetails(QStringLiteral("未选择文件"), std::nullopt);
    EXPECT_EQ(header.detailLabel()->text(), QStringLiteral("未选择文件"));
}

TEST(PDFPreviewMessage, ShowsTheDetailRowOnlyWhenGiven)
{
    PDFPreviewMessage message(QStringLiteral("未选择文件"), QStringLiteral("doc.viewfinder"));
    // The message is never shown, so isVisible() would be false whatever its state. isVisibleTo()
    // tells whether the label would appear along with its parent.
    EXPECT_FALSE(message.detailLabel()->isVisibleTo(&message));
    EXPECT_FALSE(message.iconLabel()->pixmap().isNull());
    message.setMessage(QStringLiteral("无法预览"), QStringLiteral("exclamationmark.triangle"), QStringLiteral("页面无法读取"));
    EXPECT_TRUE(message.detailLabel()->isVisibleTo(&message));
    EXPECT_EQ(message.detailLabel()->text(), QStringLiteral("页面无法读取"));
}

TEST(WorkbenchPreviewBoundary, PutsADividerUnderTheView)
{
    auto* view = new QLabel(QStringLiteral("预览"));
    std::unique_ptr<QWidget> box(workbenchPreviewBoundary(view));
    box->resize(300, 200);
    box->show();
    // Found by its object name, so renaming it in the widget breaks this lookup.
    auto* divider = box->findChild<QWidget*>(QStringLiteral("workbenchPreviewBoundaryDivider"));
    ASSERT_TRUE(divider);
    EXPECT_EQ(divider->height(), 1);
    // bottom() is the view's last row, so the divider starts on the very next one without a gap.
    EXPECT_EQ(divider->y(), view->geometry().bottom() + 1);
}

} // namespace

namespace {

// The pieces of a preview pane together, offscreen; written to $QUILLMARK_SCREENSHOT_DIR when set.
TEST(PreviewPieces, Screenshot)
{
    QWidget pane;
    pane.resize(640, 420);
    auto* column = new QVBoxLayout(&pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* actions = new QPushButton(QStringLiteral("输出页面"));
    column->addWidget(new PDFPreviewHeader(QStringLiteral("标签预览"), QStringLiteral("发货标签模板.pdf"),
                                           QStringLiteral("共 120 个码值"), actions));
    column->addWidget(workbenchPreviewBoundary(new PDFPreviewMessage(
                          QStringLiteral("尚未上传 CSV"), QStringLiteral("doc.viewfinder"), QStringLiteral("上传 CSV 后显示输出页面"))),
                      1);
    column->addWidget(new PDFPreviewPager(6, 120, 12));
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    // A label narrower than its size hint would be cut off. Wrapping labels are skipped because
    // their text can continue on another line, and hidden or empty ones have nothing to cut.
    for (QLabel* label : pane.findChildren<QLabel*>())
        if (label->isVisible() && !label->wordWrap() && !label->text().isEmpty())
            EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
    const QImage shot = pane.grab().toImage();
    const QString dir = qEnvironmentVariable("QUILLMARK_SCREENSHOT_DIR");
    // The folder has to exist already, since saving an image does not create it. Without the
    // variable the picture is grabbed and dropped.
    if (!dir.isEmpty())
        shot.save(QDir(dir).filePath(QStringLiteral("preview-pieces.png")));
}

} // namespace
