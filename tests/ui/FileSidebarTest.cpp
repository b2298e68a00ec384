#include "ui/PDFFileSidebar.h"
#include "ui/PDFNumberSettingsFooter.h"
#include "ui/WorkbenchChrome.h"
#include "ui/WorkbenchListHeader.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <list>

namespace {

struct Row {
    QUuid id;
    QString name;
};

QUuid uuid(int n)
{
    return QUuid(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

QString text(int n)
{
    return UuidText::write(uuid(n));
}

// Counts the clicks that reach the empty view.
class EmptyView : public QLabel {
public:
    EmptyView() : QLabel(QStringLiteral("拖入 PDF 文件")) { setAlignment(Qt::AlignCenter); }
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        ++presses;
        event->accept();
    }
};

// A tab as the sidebar sees it: its rows, selection and flags, re-rendered after every change.
class SidebarTab {
public:
    std::vector<Row> rows;
    std::optional<QUuid> selection;
    bool busy = false;
    bool acceptsFileDrops = true;
    bool canDelete = true;
    int deletes = 0;
    int moveCalls = 0;
    EmptyView* empty = new EmptyView;
    QLabel* count = new QLabel;
    PDFFileSidebar* sidebar = nullptr;

    explicit SidebarTab(QWidget* parent)
    {
        PDFFileSidebar::Actions actions;
        actions.select = [this](const std::optional<QString>& id) {
            selection = id ? UuidText::parse(*id) : std::nullopt;
            render();
        };
        actions.onDelete = [this] {
            ++deletes;
            std::erase_if(rows, [this](const Row& r) { return r.id == selection; });
            selection.reset();
            render();
        };
        actions.move = [this](const QString& source, const QString& target) {
            ++moveCalls;
            const bool moved = moveWorkbenchRow(rows, source, target);
            render();
            return moved;
        };
        sidebar = new PDFFileSidebar(
            count, empty,
            [this](const QString& id, QWidget* existing) -> QWidget* {
                auto* label = existing ? static_cast<QLabel*>(existing) : new QLabel;
                for (const Row& r : rows) {
                    if (UuidText::write(r.id) == id)
                        label->setText(r.name);
                }
                label->setFixedHeight(40);
                return label;
            },
            new QLabel(QStringLiteral("页码")), actions, parent);
        render();
    }

    void render()
    {
        PDFFileSidebar::Fields fields;
        fields.title = QStringLiteral("文件列表");
        for (const Row& r : rows)
            fields.items << UuidText::write(r.id);
        if (selection)
            fields.selection = UuidText::write(*selection);
        fields.busy = busy;
        fields.acceptsFileDrops = acceptsFileDrops;
        fields.canDelete = canDelete;
        count->setText(QStringLiteral("%1 个文件").arg(rows.size()));
        sidebar->setFields(fields);
    }

    std::vector<QString> names() const
    {
        std::vector<QString> out;
        for (const Row& r : rows)
            out.push_back(r.name);
        return out;
    }
};

class FileSidebar : public ::testing::Test {
protected:
    QWidget window;
    QVBoxLayout* layout = new QVBoxLayout(&window);
    SidebarTab tab{&window};

    void SetUp() override
    {
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(tab.sidebar);
        window.resize(362, 500);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    void fill()
    {
        tab.rows = {{uuid(1), QStringLiteral("甲.pdf")}, {uuid(2), QStringLiteral("乙.pdf")}, {uuid(3), QStringLiteral("丙.pdf")}};
        tab.render();
        QCoreApplication::processEvents();
    }
    QWidget* row(int n) const { return tab.sidebar->list()->rowWidget(text(n)); }
    void click(int n) const { QTest::mouseClick(row(n), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20)); }
    void key(Qt::Key k) const { QTest::keyClick(tab.sidebar->list(), k); }
};

TEST_F(FileSidebar, EmptyListShowsHeaderEmptyViewAndFooter)
{
    EXPECT_EQ(tab.sidebar->header()->height(), WorkbenchListHeader::height);
    EXPECT_EQ(tab.sidebar->header()->titleLabel()->text(), u"文件列表");
    EXPECT_EQ(tab.sidebar->header()->titleLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(tab.count->isVisible());
    EXPECT_EQ(tab.count->text(), u"0 个文件");
    EXPECT_TRUE(tab.empty->isVisible());
    EXPECT_FALSE(tab.sidebar->list()->isVisible());
    EXPECT_TRUE(tab.sidebar->footer()->isVisible());
    EXPECT_TRUE(tab.sidebar->footer()->supportLink()->isVisible());
    EXPECT_EQ(tab.sidebar->footer()->y() + tab.sidebar->footer()->height(), tab.sidebar->height());

    // A click anywhere in the empty view's rectangle reaches it, its corners included.
    QTest::mouseClick(tab.empty, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    QTest::mouseClick(tab.empty, Qt::LeftButton, Qt::NoModifier, QPoint(tab.empty->width() - 3, tab.empty->height() - 3));
    EXPECT_EQ(tab.presses(), 0 + tab.empty->presses); // keeps the compiler honest about the helper
    EXPECT_EQ(tab.empty->presses, 2);

    // Delete keys do nothing without a list.
    tab.selection = uuid(9);
    tab.render();
    QTest::keyClick(&window, Qt::Key_Delete);
    QTest::keyClick(&window, Qt::Key_Backspace);
    EXPECT_EQ(tab.deletes, 0);
}

} // namespace
