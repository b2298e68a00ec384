/*
 * Shows file cards in real windows and checks their layout, text shortening, colours, accessible
 * state and callbacks. A test fills a Fields value, builds a card from it, lets settle() show it,
 * and then reads child geometry or grabbed pixels. Later changes go into the same Fields value and
 * reach the card through setFields(), so the tests also cover updating a card that is already on
 * screen. The last test puts cards into a sortable list under both palettes and can save the
 * pictures.
 */
#include "ui/WorkbenchElidedLabel.h"
#include "ui/WorkbenchFileCard.h"
#include "ui/WorkbenchSegmentedPicker.h"
#include "ui/WorkbenchSelectableCard.h"
#include "ui/WorkbenchSortableList.h"
#include "ui/WorkbenchTheme.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QTest>
#include <QUuid>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "support/WindowPointer.h"

namespace {

// Leaves the callbacks and the busy, warning and selected flags at their defaults; each test sets
// what it needs on the returned value.
WorkbenchFileCard::Fields fieldsOf(const QString& name, const QString& information)
{
    WorkbenchFileCard::Fields fields;
    fields.icon = QStringLiteral("doc.viewfinder");
    fields.name = name;
    fields.information = information;
    fields.removeLabel = QStringLiteral("从列表移除");
    return fields;
}

void settle(QWidget& w)
{
    w.show();
    // ASSERT_TRUE returns from this helper only, so the calling test carries on after a failure
    // here. The processEvents() below lets pending layout events run before geometry is read.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QApplication::processEvents();
}

// A small row control of the kind the label tab passes (its CSV upload button).
class Control : public QAbstractButton {
public:
    Control() { setText(QStringLiteral("上传 CSV")); }
    // A fixed hint keeps the width independent of the font, so a test can expect exactly 64.
    QSize sizeHint() const override { return QSize(64, 20); }

protected:
    // QAbstractButton leaves paintEvent pure virtual, so a subclass has to draw itself. The colour
    // comes from the palette, which lets the control follow a light or dark page.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setPen(WorkbenchTheme::accent(palette()));
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

} // namespace

TEST(FileCard, RenameButtonBusyAndRemove)
{
    int renames = 0, removes = 0;
    auto fields = fieldsOf(QStringLiteral("发票.pdf"), QStringLiteral("12 页 · 210 × 297 mm"));
    // The counters are captured by reference and declared before the card, so they outlive it.
    fields.remove = [&] { ++removes; };
    WorkbenchFileCard card(fields);
    card.resize(330, card.sizeHint().height());
    settle(card);
    EXPECT_FALSE(card.renameButton()->isVisible()) << "no rename action, no pencil";
    EXPECT_EQ(card.removeButton()->toolTip(), QStringLiteral("从列表移除"));
    EXPECT_EQ(card.removeButton()->accessibleName(), QStringLiteral("从列表移除"));
    EXPECT_EQ(card.removeButton()->size(), QSize(26, 24));
    WindowPointer::click(card.removeButton(), QPoint(1, 1)); // the whole frame is the hit area
    EXPECT_EQ(removes, 1);

    fields.rename = [&] { ++renames; };
    card.setFields(fields);
    QApplication::processEvents();
    ASSERT_TRUE(card.renameButton()->isVisible());
    EXPECT_EQ(card.renameButton()->toolTip(), QStringLiteral("改名"));
    // QRect::right() is the last pixel inside the rectangle, hence the extra 1: in a row 300 wide,
    // a trailing margin of 10 puts the button's last pixel at 289.
    EXPECT_EQ(card.renameButton()->geometry().right(), card.nameLabel()->parentWidget()->width() - 10 - 1)
        << "the pencil sits at the trailing end of the name row";
    WindowPointer::click(card.renameButton());
    EXPECT_EQ(renames, 1);

    fields.busy = true;
    card.setFields(fields);
    EXPECT_FALSE(card.renameButton()->isEnabled());
    EXPECT_FALSE(card.removeButton()->isEnabled());
}

TEST(FileCard, ActionsKeepIdealWidthAndAreNotDisabledByBusy)
{
    auto fields = fieldsOf(QStringLiteral("模板"), QStringLiteral("未上传 CSV"));
    // Busy turns off the card's own buttons, as checked above, but must leave a control passed in
    // by the caller as it is.
    fields.busy = true;
    auto* control = new Control;
    WorkbenchFileCard card(fields, control);
    card.resize(260, card.sizeHint().height());
    settle(card);
    EXPECT_EQ(control->width(), 64);
    EXPECT_TRUE(control->isEnabled());
    // With the control at x = 150, right() is 213, so the remove button starts at 213 + 1 + 6 =
    // 220.
    EXPECT_EQ(card.removeButton()->x(), control->geometry().right() + 1 + 6);

    // Without actions the remove button follows the information text at the spacing of 6.
    WorkbenchFileCard bare(fieldsOf(QStringLiteral("模板"), QStringLiteral("未上传 CSV")));
    bare.resize(260, bare.sizeHint().height());
    settle(bare);
    EXPECT_EQ(bare.removeButton()->x(), bare.informationLabel()->geometry().right() + 1 + 6);
}

TEST(FileCard, LongTextsElideOnOneLineWithFullTooltip)
{
    const QString longName = QString(200, QChar(u'长')) + QStringLiteral(".pdf");
    const QString longInformation = QStringLiteral("无法上传 CSV：") + QString(120, QChar(u'因'));
    auto fields = fieldsOf(longName, longInformation);
    fields.warning = true;
    WorkbenchFileCard card(fields);
    card.resize(330, card.sizeHint().height());
    settle(card);
    // These casts are unchecked: they hold only while the card builds both lines as
    // WorkbenchElidedLabel.
    auto* name = static_cast<WorkbenchElidedLabel*>(card.nameLabel());
    auto* information = static_cast<WorkbenchElidedLabel*>(card.informationLabel());
    EXPECT_TRUE(name->shownText().startsWith(QChar(u'长')));
    EXPECT_TRUE(name->shownText().endsWith(QStringLiteral(".pdf"))) << "the name is elided in the middle";
    EXPECT_TRUE(name->shownText().contains(QChar(0x2026)));
    EXPECT_TRUE(information->shownText().endsWith(QChar(0x2026))) << "the information line is elided at the end";
    EXPECT_EQ(name->toolTip(), longName);
    EXPECT_EQ(information->toolTip(), longInformation);
    EXPECT_LE(name->height(), name->fontMetrics().height() + 1);

    EXPECT_EQ(information->color(), WorkbenchTheme::unavailableRed(card.palette()));
    // The same label pointer is read before and after, so setFields() must update the card in
    // place and not replace its labels.
    fields.warning = false;
    card.setFields(fields);
    EXPECT_EQ(information->color(), WorkbenchTheme::secondary(card.palette()));
}

// In the narrow list of the smallest window the date goes first; the page count and the size stay
// whole, in a slightly smaller font if need be. Wider cards show everything.
TEST(FileCard, ANarrowCardKeepsThePageCountAndSize)
{
    const QString information = QStringLiteral("113 页 · 216 × 279 mm · 2026/12/27 11:18");
    // Only 400 must show the date. The narrow widths may drop it, but as a whole, with no ellipsis
    // left behind.
    for (const int width : {197, 230, 400}) {
        SCOPED_TRACE(width);
        WorkbenchFileCard card(fieldsOf(QStringLiteral("R-intro.pdf"), information));
        card.resize(width, card.sizeHint().height());
        settle(card);
        auto* line = static_cast<WorkbenchElidedLabel*>(card.informationLabel());
        const QString shown = line->shownText();
        EXPECT_TRUE(shown.startsWith(QStringLiteral("113 页 · 216 × 279 mm"))) << shown.toStdString();
        EXPECT_FALSE(shown.contains(QChar(0x2026))) << shown.toStdString();
        if (width == 400)
            EXPECT_EQ(shown, information);
        EXPECT_EQ(line->toolTip(), information);
    }
}

TEST(FileCard, SelectedLookAndAccessibleState)
{
    auto fields = fieldsOf(QStringLiteral("a.pdf"), QStringLiteral("3 页"));
    WorkbenchFileCard card(fields);
    // A set palette keeps the expected pixel colours independent of the desktop's theme.
    card.setPalette(WorkbenchTheme::lightPalette());
    card.resize(300, card.sizeHint().height());
    settle(card);
    const QRectF bar = WorkbenchSelectableCard::selectionBar(QRectF(card.rect()));
    // The bar is 22 high and centred: on a card 60 high it runs from y = 19 to 41.
    EXPECT_EQ(bar, QRectF(4, card.height() / 2.0 - 11, 3, 22));
    // The centre x of 5.5 rounds to 6, still within the bar's pixels 4 to 6. Both points are
    // widget coordinates used as image pixels, which match at a device pixel ratio of 1.
    const QPoint barPixel = bar.center().toPoint();
    const QPoint edgePixel(card.width() / 2, 0);

    QImage image = card.grab().toImage();
    EXPECT_NE(image.pixelColor(barPixel), WorkbenchTheme::accent(card.palette()));
    EXPECT_EQ(image.pixelColor(edgePixel), WorkbenchTheme::cardBorder(card.palette()));
    // The interface is fetched once and read again after setFields(), so its state must follow the
    // card.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&card);
    ASSERT_NE(accessible, nullptr);
    EXPECT_FALSE(accessible->state().selected);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("a.pdf"));
    EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("3 页")) << "the state line is the value";

    fields.selected = true;
    card.setFields(fields);
    image = card.grab().toImage();
    EXPECT_EQ(image.pixelColor(barPixel), WorkbenchTheme::accent(card.palette()));
    EXPECT_EQ(image.pixelColor(edgePixel), WorkbenchTheme::accent(card.palette()));
    EXPECT_TRUE(accessible->state().selected);
}

TEST(Screenshots, FileCardsInLightAndDark)
{
    for (const bool dark : {false, true}) {
        QWidget page;
        page.setPalette(dark ? WorkbenchTheme::darkPalette() : WorkbenchTheme::lightPalette());
        page.setAutoFillBackground(true);
        auto* column = new QVBoxLayout(&page);
        // With no margins and the list as the only child, the list's coordinates are also the
        // page's. The pixel check below relies on this when it uses a row frame on the page's
        // image.
        column->setContentsMargins(0, 0, 0, 0);
        auto* list = new WorkbenchSortableList(&page);
        column->addWidget(list);

        const QString ids[] = {WorkbenchSortableList::rowID(QUuid::createUuid()),
                               WorkbenchSortableList::rowID(QUuid::createUuid()),
                               WorkbenchSortableList::rowID(QUuid::createUuid())};
        list->setRowBuilder([&](const QString& id, QWidget* existing) -> QWidget* {
            // The content of a row does not change here, so a card once built is handed back as it
            // is.
            if (existing)
                return existing;
            if (id == ids[0]) {
                auto fields = fieldsOf(QStringLiteral("透明标签-A4-三列.pdf"), QStringLiteral("已上传 CSV：1 200 个码"));
                fields.icon = QStringLiteral("barcode.viewfinder");
                // An empty function is enough to bring up the pencil: what counts is that an
                // action is set.
                fields.rename = [] {};
                fields.removeLabel = QStringLiteral("删除模板");
                fields.selected = true;
                auto* footer = new WorkbenchSegmentedPicker(QStringLiteral("页码"));
                footer->setSegments({QStringLiteral("不加页码"), QStringLiteral("缩放"), QStringLiteral("叠加")});
                footer->setSelectedIndex(1);
                return new WorkbenchFileCard(fields, new Control, footer);
            }
            if (id == ids[1]) {
                auto fields = fieldsOf(QStringLiteral("客户订单_2024年第三季度_最终确认版本（含附件与盖章页）.pdf"),
                                       QStringLiteral("42 页 · 210 × 297 mm · 修改于 2024年9月30日 18:05"));
                return new WorkbenchFileCard(fields);
            }
            auto fields = fieldsOf(QStringLiteral("旧标签批次.pdf"), QStringLiteral("CSV 已替换，请重新添加此批次。"));
            fields.icon = QStringLiteral("doc.on.doc");
            fields.warning = true;
            return new WorkbenchFileCard(fields);
        });
        list->setItems({ids[0], ids[1], ids[2]});
        page.resize(362, 300);
        settle(page);
        const QImage image = page.grab().toImage();
        ASSERT_FALSE(image.isNull());
        const QRectF first = list->rowFrames().value(ids[0]);
        const QPoint bar = WorkbenchSelectableCard::selectionBar(first).center().toPoint();
        EXPECT_EQ(image.pixelColor(bar), WorkbenchTheme::accent(page.palette()));
        // Without the variable the string is empty and no file is written, though the pixel check
        // has run. The directory must exist, since QImage::save() does not create it and a failed
        // save fails the test.
        const QString dir = qEnvironmentVariable("QUILLMARK_SCREENSHOT_DIR");
        if (!dir.isEmpty())
            ASSERT_TRUE(image.save(dir + (dark ? QStringLiteral("/file-cards-dark.png") : QStringLiteral("/file-cards-light.png"))));
    }
}
