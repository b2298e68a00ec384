// What a screen reader hears of each tab: the window's accessibility tree walked as an assistive
// technology reads it (roles, names, values, states), with a file loaded where the tab shows one,
// in the light and the dark appearance. It fails on a focusable control without a Chinese name, an
// object name read as a name, check boxes that behave as one choice, and a row that looks selected
// without reporting it.
//
// tests/app/accessibility_bus_test.sh runs it again on its own X display and session bus, with
// Qt's bridge to the accessibility bus switched on, and then also reads each tab from the bus. With QUILLMARK_ACCESSIBILITY_TRANSCRIPTS set to
// a folder, what each tab reads is written there (docs/accessibility holds the current texts).
#include "app/AppDelegate.h"
#include "AppTestSupport.h"
#include "app/FileDropTestSupport.h"
#include "app/WorkbenchContent.h"
#include "labels/tab/VeltraneStore.h"
#include "labels/tab/VeltraneView.h"
#include "merge/tab/PDFMergeView.h"
#include "split/tab/PDFSplitView.h"
#include "support/LabelFixtures.h"
#include "support/PdfFixtures.h"
#include "support/SplitFixtures.h"
#include "ui/WorkbenchCheckbox.h"
#include "ui/WorkbenchFileCard.h"
#include "watermark/tab/PDFWatermarkView.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Role words as a Chinese screen reader speaks them; roles it passes over silently are empty.
QString roleWord(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::PushButton: return QStringLiteral("按钮");
    case QAccessible::ButtonMenu: return QStringLiteral("菜单按钮");
    case QAccessible::CheckBox: return QStringLiteral("复选框");
    case QAccessible::RadioButton: return QStringLiteral("单选按钮");
    case QAccessible::PageTab: return QStringLiteral("标签页");
    case QAccessible::PageTabList: return QStringLiteral("标签页列表");
    case QAccessible::Grouping: return QStringLiteral("分组");
    case QAccessible::StaticText: return QStringLiteral("文本");
    case QAccessible::EditableText: return QStringLiteral("文本框");
    case QAccessible::List: return QStringLiteral("列表");
    case QAccessible::ListItem: return QStringLiteral("列表项");
    case QAccessible::ToolBar: return QStringLiteral("工具栏");
    case QAccessible::StatusBar: return QStringLiteral("状态栏");
    case QAccessible::MenuBar: return QStringLiteral("菜单栏");
    case QAccessible::MenuItem: return QStringLiteral("菜单");
    case QAccessible::Slider: return QStringLiteral("滑块");
    case QAccessible::SpinBox: return QStringLiteral("数值框");
    case QAccessible::ComboBox: return QStringLiteral("组合框");
    case QAccessible::ProgressBar: return QStringLiteral("进度条");
    case QAccessible::Graphic: return QStringLiteral("图像");
    case QAccessible::Window: return QStringLiteral("窗口");
    case QAccessible::Dialog: return QStringLiteral("对话框");
    case QAccessible::AlertMessage: return QStringLiteral("警告");
    case QAccessible::ScrollBar: return QStringLiteral("滚动条");
    default: return QString();
    }
}

bool hasHan(const QString& text)
{
    static const QRegularExpression han(QStringLiteral("\\p{Han}"));
    return han.match(text).hasMatch();
}

// One element as it is spoken: name, role, value, states, description.
QString spoken(QAccessibleInterface* node)
{
    const QAccessible::State s = node->state();
    const QString name = node->text(QAccessible::Name);
    const QString role = roleWord(node->role());
    QStringList words;
    if (!name.isEmpty())
        words << name;
    words << (role.isEmpty() ? QStringLiteral("面板") : role);
    const QString value = node->text(QAccessible::Value);
    if (!s.checkable && !value.isEmpty() && value != name)
        words << value;
    if (node->role() == QAccessible::CheckBox)
        words << (s.checked ? QStringLiteral("已勾选") : QStringLiteral("未勾选"));
    else if (s.checkable || s.selected)
        words << (s.selected || s.checked ? QStringLiteral("已选") : QStringLiteral("未选"));
    if (s.disabled)
        words << QStringLiteral("不可用");
    const QString description = node->text(QAccessible::Description);
    if (!description.isEmpty() && description != name && description != value)
        words << QStringLiteral("（") + description + QStringLiteral("）");
    return words.join(u' ');
}

struct Reading {
    QStringList heard;  // the visible elements a screen reader speaks, indented by nesting
    QStringList faults; // what breaks the rules, one line each
};

class Walker {
public:
    explicit Walker(QWidget* window) : window_(window)
    {
        for (const QObject* o : window->findChildren<QObject*>())
            if (!o->objectName().isEmpty())
                objectNames_.insert(o->objectName());
    }

    Reading read()
    {
        Reading reading;
        visit(QAccessible::queryAccessibleInterface(window_), 0, false, reading);
        return reading;
    }

private:
    void visit(QAccessibleInterface* node, int depth, bool hidden, Reading& reading)
    {
        if (!node || !node->isValid())
            return;
        const QAccessible::State s = node->state();
        hidden = hidden || s.invisible;
        const QString name = node->text(QAccessible::Name);
        const QString where = QStringLiteral("%1 (%2)").arg(spoken(node),
            node->object() ? QString::fromLatin1(node->object()->metaObject()->className()) : QStringLiteral("element"));
        // Hidden controls count too: they show in another state of the same page.
        if (s.focusable && !hasHan(name))
            reading.faults << QStringLiteral("focusable control without a Chinese name: ") + where;
        if (!name.isEmpty() && objectNames_.contains(name))
            reading.faults << QStringLiteral("object name read as a name: ") + where;
        if (node->role() == QAccessible::CheckBox)
            if (auto* button = qobject_cast<QAbstractButton*>(node->object());
                button && (button->autoExclusive() || (button->group() && button->group()->exclusive())))
                reading.faults << QStringLiteral("exclusive check box: ") + where;
        if (auto* card = qobject_cast<WorkbenchFileCard*>(node->object()); card && card->fields().selected != s.selected)
            reading.faults << QStringLiteral("row whose selected look is not reported: ") + where;
        if (auto* box = qobject_cast<WorkbenchCheckbox*>(node->object()); box && box->isChecked() != s.checked)
            reading.faults << QStringLiteral("check box whose tick is not reported: ") + where;

        const bool heard = !hidden && (!name.isEmpty() || s.focusable);
        if (heard)
            reading.heard << QString(depth * 2, u' ') + spoken(node);
        if (!hidden)
            probeCheckBoxes(node, reading);
        for (int i = 0; i < node->childCount(); ++i)
            visit(node->child(i), heard ? depth + 1 : depth, hidden, reading);
    }

    // Sibling check boxes of which exactly one is ticked are tried as a user would: ticking another
    // must not untick the first. Each is put back as it was.
    void probeCheckBoxes(QAccessibleInterface* parent, Reading& reading)
    {
        QList<QAbstractButton*> boxes;
        for (int i = 0; i < parent->childCount(); ++i) {
            QAccessibleInterface* child = parent->child(i);
            if (child && child->role() == QAccessible::CheckBox && !child->state().invisible && !child->state().disabled)
                if (auto* button = qobject_cast<QAbstractButton*>(child->object()))
                    boxes << button;
        }
        QList<QAbstractButton*> ticked;
        for (QAbstractButton* b : boxes)
            if (b->isChecked())
                ticked << b;
        if (boxes.size() < 2 || ticked.size() != 1)
            return;
        QAbstractButton* chosen = ticked.first();
        QAbstractButton* other = boxes.first() == chosen ? boxes.at(1) : boxes.first();
        other->click();
        QApplication::processEvents();
        const bool exclusive = !chosen->isChecked();
        (exclusive ? chosen : other)->click();
        QApplication::processEvents();
        if (exclusive)
            reading.faults << QStringLiteral("check boxes that behave as one choice: ") + chosen->accessibleName() +
                                  QStringLiteral(", ") + other->accessibleName();
    }

    QWidget* window_;
    QSet<QString> objectNames_;
};

QByteArray labelTemplate()
{
    constexpr double mm = LabelFixtures::pointsPerMillimetre;
    LabelFixtures::Template fixture;
    fixture.size = QSizeF(100 * mm, 120 * mm);
    fixture.symbols.push_back({QStringLiteral("AZ:PLACEHOLDER"), LabelFixtures::square(fixture.size, 66 * mm, 12 * mm, 18 * mm)});
    return LabelFixtures::templatePdf(fixture);
}

void dropOnWindow(QWidget* window, const QString& path)
{
    const auto data = filedroptest::fileDrag({path});
    const QPoint at = window->rect().center();
    filedroptest::enter(window, at, *data);
    filedroptest::move(window, at, *data);
    filedroptest::drop(window, at, *data);
    filedroptest::runPostedJobs();
}

// The visible row card named `name`, if any.
WorkbenchFileCard* card(QWidget* window, const QString& name)
{
    for (WorkbenchFileCard* c : window->findChildren<WorkbenchFileCard*>())
        if (c->isVisible() && c->fields().name == name)
            return c;
    return nullptr;
}

// Times shown in file details change from run to run; the transcripts keep their shape only.
QString steady(QString text)
{
    static const QRegularExpression stamp(QStringLiteral("\\d{4}/\\d{1,2}/\\d{1,2} \\d{1,2}:\\d{2}"));
    return text.replace(stamp, QStringLiteral("2026/1/1 9:00"));
}

// The window as the accessibility bus serves it to screen readers (tests/app/atspi_tree.py), one
// element a line: depth, role, name, states. Empty when the bus run is not asked for.
struct BusElement {
    QString role;
    QString name;
    QString states;
};

std::vector<BusElement> readFromBus()
{
    const QString script = qEnvironmentVariable("QUILLMARK_ATSPI_TREE");
    if (script.isEmpty())
        return {};
    QProcess reader;
    // Debian's interpreter, where python3-dbus is installed (not one first on PATH).
    reader.start(QStringLiteral("/usr/bin/python3"), {script, QString::number(QCoreApplication::applicationPid())});
    // The bridge answers on this thread: the loop must run while the reader asks.
    const bool done = QTest::qWaitFor([&] { return reader.state() == QProcess::NotRunning; }, 90000);
    if (!done || reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0) {
        ADD_FAILURE() << "reading the accessibility bus: " << reader.readAllStandardError().toStdString();
        reader.kill();
        reader.waitForFinished();
        return {};
    }
    std::vector<BusElement> elements;
    for (const QString& line : QString::fromUtf8(reader.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(u'\t');
        if (fields.size() == 4)
            elements.push_back({fields.at(1), fields.at(2), fields.at(3)});
    }
    if (elements.empty())
        ADD_FAILURE() << "the accessibility bus served no element";
    return elements;
}

struct Tab {
    int tag;
    const char* file; // transcript name
};

} // namespace

TEST(AccessibilityTreeTest, EveryTabReadsWithChineseNamesChoicesAndSelectedRowsInLightAndDark)
{
    if (qEnvironmentVariableIntValue("QUILLMARK_EXPECT_ACCESSIBILITY_BUS")) {
        // On the bus run Qt's bridge must be live, or the run proves nothing about it.
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        ASSERT_TRUE(QTest::qWaitFor([] { return QAccessible::isActive(); }, 10000)) << "Qt's bridge to the accessibility bus";
    }
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("报告.pdf"));
    PdfFixtures::writeFile(pdf, SplitFixtures::outlinePdf(3, {}));
    const QString labelPdf = dir.filePath(QStringLiteral("标签模板.pdf"));
    PdfFixtures::writeFile(labelPdf, labelTemplate());

    QSettings settings(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    AppDelegate::Options options = windowTestOptions(settings, dir.filePath(QStringLiteral("no-pressure-file")));
    auto delegate = std::make_unique<AppDelegate>(options);
    delegate->applicationDidFinishLaunching();
    QWidget* window = delegate->window();
    window->resize(1280, 800);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto page = [&] { return delegate->content()->activePage(); };

    // Each tab with what it shows once a file is in: a selected row, and a preset where it has them.
    const Tab tabs[] = {{0, "labels"}, {1, "merge"}, {2, "split"}, {3, "watermark"}};
    for (const AppearanceMode mode : {AppearanceMode::light, AppearanceMode::dark}) {
        delegate->setAppearance(mode);
        for (const Tab& tab : tabs) {
            SCOPED_TRACE(std::string(tab.file) + (mode == AppearanceMode::dark ? " dark" : " light"));
            delegate->switchTab(tab.tag);
            ASSERT_TRUE(QTest::qWaitFor([&] { return page() && page()->isVisible(); }, 5000));
            const QString row = tab.tag == 0 ? QStringLiteral("标签模板.pdf") : QStringLiteral("报告.pdf");
            if (auto* labels = qobject_cast<VeltraneView*>(page()))
                ASSERT_TRUE(QTest::qWaitFor([&] { return labels->store().initialLoadComplete() && !labels->store().isBusy(); }, 30000));
            if (!card(window, row)) {
                dropOnWindow(window, tab.tag == 0 ? labelPdf : pdf);
                ASSERT_TRUE(QTest::qWaitFor([&] { return card(window, row) != nullptr; }, 30000)) << "the dropped file's row";
            }
            if (auto* labels = qobject_cast<VeltraneView*>(page())) {
                ASSERT_TRUE(QTest::qWaitFor([&] { return !labels->store().isBusy() && labels->store().currentArtwork(); }, 30000));
            } else if (auto* merge = qobject_cast<PDFMergeView*>(page())) {
                ASSERT_TRUE(QTest::qWaitFor([&] { return !merge->busy(); }, 30000));
            } else if (auto* split = qobject_cast<PDFSplitView*>(page())) {
                ASSERT_TRUE(QTest::qWaitFor([&] { return !split->isBusy() && split->store().currentTextStatus(); }, 30000));
                if (split->store().cachedPresets().isEmpty()) {
                    PDFSplit::Rule rule;
                    rule.mode = PDFSplit::Mode::every;
                    rule.pagesPerGroup = QStringLiteral("1");
                    split->savePresets({PDFSplit::Preset{QUuid::createUuid(), QStringLiteral("每页一份"), rule}});
                }
            } else if (auto* watermark = qobject_cast<PDFWatermarkView*>(page())) {
                ASSERT_TRUE(QTest::qWaitFor([&] { return !watermark->busy(); }, 30000));
                if (watermark->cachedPresets().isEmpty()) {
                    WatermarkPreset preset;
                    preset.name = QStringLiteral("机密");
                    preset.settings.text = QStringLiteral("机密");
                    watermark->savePreset(preset);
                    watermark->setTicked(preset.id, true);
                }
                ASSERT_FALSE(watermark->cachedPresets().isEmpty());
                EXPECT_TRUE(watermark->isTicked(watermark->cachedPresets().first().id));
            } else {
                FAIL() << "an unknown page";
            }
            QTest::qWait(200); // thumbnails and previews settle

            const Reading reading = Walker(window).read();
            for (const QString& fault : reading.faults)
                ADD_FAILURE() << fault.toStdString();
            const QString heard = reading.heard.join(u'\n');
            // What must be heard: the tools as tabs, the current one selected, and the selected row.
            const QString tool = WorkbenchTabs::title(WorkbenchTabs::all[static_cast<std::size_t>(tab.tag)]);
            EXPECT_TRUE(heard.contains(tool + QStringLiteral(" 标签页 已选"))) << heard.toStdString();
            EXPECT_TRUE(heard.contains(row + QStringLiteral(" 列表项 "))) << heard.toStdString();
            EXPECT_TRUE(QRegularExpression(QRegularExpression::escape(row) + QStringLiteral(" 列表项 [^\n]*已选")).match(heard).hasMatch())
                << "the selected row reports it\n" << heard.toStdString();
            if (tab.tag == 2)
                EXPECT_TRUE(heard.contains(QStringLiteral("拆分方式 分组"))) << heard.toStdString();
            if (tab.tag == 3)
                EXPECT_TRUE(heard.contains(QStringLiteral("机密 复选框 已勾选"))) << "the ticked preset\n" << heard.toStdString();

            // The same rules on what the bus serves, where Qt's bridge has mapped roles and states.
            if (const std::vector<BusElement> served = readFromBus(); !served.empty()) {
                const QSet<QString> objectNames = [&] {
                    QSet<QString> names;
                    for (const QObject* o : window->findChildren<QObject*>())
                        names.insert(o->objectName());
                    names.remove(QString());
                    return names;
                }();
                bool toolSelected = false;
                bool rowSelected = false;
                for (const BusElement& e : served) {
                    if (!e.states.contains(u's'))
                        continue;
                    const QString where = e.name + u' ' + e.role;
                    if (e.states.contains(u'f') && !hasHan(e.name))
                        ADD_FAILURE() << "on the bus, focusable without a Chinese name: " << where.toStdString();
                    if (objectNames.contains(e.name))
                        ADD_FAILURE() << "on the bus, an object name as a name: " << where.toStdString();
                    if (e.role == QStringLiteral("check box") &&
                        (e.name == QStringLiteral("奇偶页分离") || e.name == QStringLiteral("不添加") ||
                         std::any_of(WorkbenchTabs::all.begin(), WorkbenchTabs::all.end(),
                                     [&](WorkbenchTab t) { return WorkbenchTabs::title(t) == e.name; })))
                        ADD_FAILURE() << "on the bus, one choice of several as a check box: " << where.toStdString();
                    toolSelected = toolSelected || (e.role == QStringLiteral("page tab") && e.name == tool && e.states.contains(u'x'));
                    rowSelected = rowSelected || (e.role == QStringLiteral("list item") && e.name == row && e.states.contains(u'x'));
                }
                EXPECT_TRUE(toolSelected) << "on the bus, the current tool is a selected page tab";
                EXPECT_TRUE(rowSelected) << "on the bus, the selected row reports it";
            }

            const QString folder = qEnvironmentVariable("QUILLMARK_ACCESSIBILITY_TRANSCRIPTS");
            if (mode == AppearanceMode::light && !folder.isEmpty()) {
                QDir().mkpath(folder);
                QFile out(QDir(folder).filePath(QString::fromLatin1(tab.file) + QStringLiteral(".txt")));
                ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
                out.write(steady(heard).toUtf8() + '\n');
            }
        }
    }

    // The appearance menu: its modes are one choice, the current one (dark, from the last pass) selected.
    delegate->toggleAppearanceMenu();
    auto* menu = window->findChild<QWidget*>(QStringLiteral("appearance-menu"));
    ASSERT_TRUE(menu && menu->isVisible());
    const Reading menuReading = Walker(window).read();
    for (const QString& fault : menuReading.faults)
        ADD_FAILURE() << fault.toStdString();
    const QString menuHeard = menuReading.heard.join(u'\n');
    EXPECT_TRUE(menuHeard.contains(QStringLiteral("切换外观 分组"))) << menuHeard.toStdString();
    EXPECT_TRUE(menuHeard.contains(AppearanceModes::title(AppearanceMode::dark) + QStringLiteral(" 单选按钮 已选")))
        << menuHeard.toStdString();
    EXPECT_TRUE(menuHeard.contains(AppearanceModes::title(AppearanceMode::light) + QStringLiteral(" 单选按钮 未选")))
        << menuHeard.toStdString();
    delegate->toggleAppearanceMenu();

    // An alert reads its message as its description, after its title.
    delegate->switchTab(1);
    const QString broken = dir.filePath(QStringLiteral("损坏.pdf"));
    PdfFixtures::writeFile(broken, QByteArray("%PDF-1.4\nnot a document\n"));
    dropOnWindow(window, broken);
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (QMessageBox* box : window->findChildren<QMessageBox*>())
            if (box->isVisible())
                alert = box;
        return alert != nullptr;
    }, 30000)) << "the alert of a damaged file";
    QAccessibleInterface* readAlert = QAccessible::queryAccessibleInterface(alert);
    EXPECT_EQ(readAlert->text(QAccessible::Name), QStringLiteral("操作未完成"));
    EXPECT_EQ(readAlert->text(QAccessible::Description), alert->informativeText());
    EXPECT_FALSE(alert->informativeText().isEmpty());
    alert->reject();
    delegate.reset();
}
