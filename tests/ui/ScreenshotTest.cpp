/*
 * Puts a file sidebar and its page-number popover through one scripted pass per palette, mixing
 * layout assertions with optional picture output. The single test calls render twice, and each
 * call sets the application-wide style and palette and builds a fresh window over local data. The
 * window's idle layout is checked first, then a drag is held for the picture and cancelled, and
 * only then is the button clicked to open the popover for the same checks.
 */
#include "platform/fs/UuidText.h"
#include "ui/PDFFileSidebar.h"
#include "ui/PDFMergeNumberSettings.h"
#include "ui/PDFNumberSettingsButton.h"
#include "ui/PDFNumberingPicker.h"
#include "ui/WorkbenchFileCard.h"
#include "ui/WorkbenchTheme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QStyleFactory>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "support/WindowPointer.h"

#include <map>

// Renders the file sidebar (three cards, one selected, one being dragged) and the page-number
// popover offscreen in both palettes, checks that no text is cut off and no controls overlap, and
// writes the pictures to $QUILLMARK_SCREENSHOT_DIR when it is set.

namespace {

// The id written as text is the key under which the list knows the row; mode is what the row's
// picker is bound to.
struct Card {
    QUuid id;
    QString name;
    QString information;
    PDFPageNumbering::Mode mode;
};

// Visible non-wrapping labels narrower than their text, and visible sibling controls that overlap.
std::vector<std::string> layoutFaults(QWidget* root)
{
    std::vector<std::string> faults;
    for (QLabel* label : root->findChildren<QLabel*>()) {
        // isVisibleTo also rules out labels hidden through a parent below root. Wrapping labels
        // may well be narrower than their hint, so they are skipped.
        if (!label->isVisibleTo(root) || label->wordWrap() || label->text().isEmpty())
            continue;
        if (label->width() < label->sizeHint().width())
            faults.push_back("clipped: " + label->text().toStdString());
    }
    // Geometry is relative to the parent, so rectangles can be compared only among children of one
    // parent.
    for (QWidget* parent : root->findChildren<QWidget*>()) {
        std::vector<QWidget*> controls;
        for (QObject* child : parent->children()) {
            auto* w = qobject_cast<QWidget*>(child);
            if (w && w->isVisibleTo(root) && (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLabel*>(w)))
                controls.push_back(w);
        }
        // Starting j after i tests each pair once. Rectangles that merely touch, such as x 0 to 39
        // and 40 to 79, do not intersect.
        for (size_t i = 0; i < controls.size(); ++i)
            for (size_t j = i + 1; j < controls.size(); ++j)
                if (controls[i]->geometry().intersects(controls[j]->geometry()))
                    faults.push_back("overlap: " + controls[i]->objectName().toStdString() + " " +
                                     controls[i]->metaObject()->className() + " / " +
                                     controls[j]->metaObject()->className());
    }
    return faults;
}

void save(const QPixmap& picture, const QString& name)
{
    const QString dir = qEnvironmentVariable("QUILLMARK_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    EXPECT_TRUE(picture.save(QDir(dir).filePath(name), "PNG")) << name.toStdString();
}

// An ASSERT that fails in here returns from this function alone, so the caller still runs the next
// palette and restores the original one.
void render(const QPalette& palette, const QString& suffix)
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(palette);

    std::vector<Card> cards{
        {QUuid::createUuid(), QStringLiteral("2024年度财务报告（终稿）.pdf"), QStringLiteral("12 页 · 210 × 297 mm"),
         PDFPageNumbering::Mode::fit},
        {QUuid::createUuid(), QStringLiteral("产品说明书.pdf"), QStringLiteral("3 页 · 148 × 210 mm"),
         PDFPageNumbering::Mode::off},
        {QUuid::createUuid(), QStringLiteral("合同扫描件.pdf"), QStringLiteral("页面尺寸不一致"),
         PDFPageNumbering::Mode::overlay},
    };
    std::optional<QString> selection = UuidText::write(cards[1].id);
    PDFPageNumbering::Settings settings;

    QWidget window;
    window.setWindowTitle(QStringLiteral("Quillmark"));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* count = new QLabel(QStringLiteral("3 个文件"));
    count->setTextFormat(Qt::PlainText);
    // The select action captures this pointer by reference before the sidebar exists, so it must
    // not run until the assignment below.
    PDFFileSidebar* sidebar = nullptr;
    auto* button = new PDFNumberSettingsButton(WorkbenchBinding<PDFPageNumbering::Settings>::to(settings), {});
    button->setLocale(QLocale(QLocale::Chinese, QLocale::China));
    PDFFileSidebar::Actions actions;
    actions.select = [&](const std::optional<QString>& id) {
        selection = id;
        PDFFileSidebar::Fields f = sidebar->fields();
        f.selection = id;
        sidebar->setFields(f);
    };
    actions.move = [](const QString&, const QString&) { return false; };
    sidebar = new PDFFileSidebar(
        count, new QLabel(QStringLiteral("拖入 PDF 文件")),
        [&](const QString& id, QWidget* existing) -> QWidget* {
            // By reference, so that the picker is bound to the mode in the vector and not to that
            // of a loop copy.
            for (Card& card : cards) {
                if (UuidText::write(card.id) != id)
                    continue;
                WorkbenchFileCard::Fields fields;
                fields.icon = QStringLiteral("doc.on.doc");
                fields.name = card.name;
                fields.information = card.information;
                fields.warning = card.information.contains(QStringLiteral("不一致"));
                fields.selected = selection == id;
                fields.removeLabel = QStringLiteral("移除 ") + card.name;
                fields.remove = [] {};
                // The cast gives null when there is no earlier widget, and a new card with its own
                // picker is made; otherwise the old card and picker stay.
                if (auto* existingCard = qobject_cast<WorkbenchFileCard*>(existing)) {
                    existingCard->setFields(fields);
                    return existingCard;
                }
                auto* picker = new PDFNumberingPicker(
                    card.name, WorkbenchBinding<PDFPageNumbering::Mode>::to(card.mode));
                return new WorkbenchFileCard(fields, nullptr, picker);
            }
            return existing;
        },
        button, actions);
    layout->addWidget(sidebar);
    PDFFileSidebar::Fields fields;
    fields.title = QStringLiteral("文件列表");
    for (const Card& card : cards)
        fields.items << UuidText::write(card.id);
    fields.selection = selection;
    fields.canDelete = true;
    sidebar->setFields(fields);
    window.resize(362, 560);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(20);
    EXPECT_EQ(layoutFaults(&window), std::vector<std::string>{}) << suffix.toStdString();

    // Lift the third card and hold it between the first two.
    QWidget* dragged = sidebar->list()->rowWidget(UuidText::write(cards[2].id));
    ASSERT_TRUE(dragged);
    const QPoint grip(dragged->width() / 2, 12);
    QTest::mousePress(dragged, Qt::LeftButton, Qt::NoModifier, grip);
    // Eighteen steps of 8 pixels, from -8 to -144, act as a gradual upward drag.
    for (int dy = -8; dy >= -150; dy -= 8)
        QTest::mouseMove(dragged, grip + QPoint(0, dy));
    // Longer than the 0.1 s shift animation, so passed rows are at rest in the picture.
    QTest::qWait(150);
    EXPECT_TRUE(sidebar->list()->drag().has_value());
    EXPECT_TRUE(sidebar->list()->floatingCopy());
    save(window.grab(), QStringLiteral("file-sidebar-%1.png").arg(suffix));
    // Escape ends the drag before the release, which is still sent so that the button is not left
    // pressed for the click below.
    QTest::keyClick(sidebar->list(), Qt::Key_Escape);
    QTest::mouseRelease(dragged, Qt::LeftButton, Qt::NoModifier, grip);

    WindowPointer::click(button);
    ASSERT_TRUE(button->popover());
    QTest::qWait(20);
    QFrame* popover = button->popover();
    EXPECT_EQ(layoutFaults(popover), std::vector<std::string>{}) << suffix.toStdString();
    // Children may be nested, so their corner is mapped to the popover before testing that nothing
    // sticks out over its edge.
    for (QWidget* child : popover->findChildren<QWidget*>()) {
        if (child->isVisibleTo(popover)) {
            EXPECT_TRUE(popover->rect().contains(QRect(child->mapTo(popover, QPoint(0, 0)), child->size())))
                << child->metaObject()->className();
        }
    }
    save(popover->grab(), QStringLiteral("page-number-popover-%1.png").arg(suffix));
    popover->close();
}

TEST(SidebarScreenshots, SidebarAndPopoverInBothPalettes)
{
    // The palette belongs to the application and would otherwise carry over to later tests in the
    // same process.
    const QPalette original = QApplication::palette();
    render(WorkbenchTheme::lightPalette(), QStringLiteral("light"));
    render(WorkbenchTheme::darkPalette(), QStringLiteral("dark"));
    QApplication::setPalette(original);
}

} // namespace
