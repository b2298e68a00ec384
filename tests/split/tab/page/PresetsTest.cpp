#include "split/tab/page/SplitPageFixture.h"

#include "split/engine/PDFSplitPresetCoding.h"
#include "split/tab/PDFSplitPresetStorage.h"
#include "split/tab/PDFSplitRulePane.h"
#include "support/WindowPointer.h"

#include <QAbstractButton>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include "ui/WorkbenchElidedLabel.h"
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>

#include <limits>
#include <optional>

using namespace SplitPageTest;

class PresetsTest : public PageFixture {
public:
    PDFSplitRulePane& pane() { return *page->rulePane(); }
    QByteArray stored() const { return defaults->value(QString::fromLatin1(PDFSplit::presetsKey)).toByteArray(); }
    void saveWithName(const QString& name)
    {
        pane().presetNameField()->setFocus();
        pane().presetNameField()->selectAll();
        typeText(name);
        settle();
        WindowPointer::click(pane().savePresetButton());
        settle();
    }
};

TEST_F(PresetsTest, SavesTrimmedNamesAsCompactRowsAppendedAtTheEnd)
{
    open();
    PDFSplit::Rule rule = keywordsRule(QStringLiteral("A001"));
    store->setRule(rule);
    settle();
    saveWithName(QStringLiteral("  月度 拆分  "));
    saveWithName(QString());
    saveWithName(QStringLiteral("月度 拆分"));

    const QJsonDocument document = QJsonDocument::fromJson(stored());
    ASSERT_TRUE(document.isArray());
    const QJsonArray rows = document.array();
    ASSERT_EQ(rows.size(), 3);
    for (const QJsonValue& row : rows) {
        QStringList keys = row.toObject().keys();
        keys.sort();
        EXPECT_EQ(keys, (QStringList{QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("rule")}));
    }
    EXPECT_EQ(rows[0].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("月度 拆分"));
    EXPECT_NE(rows[0].toObject().value(QStringLiteral("id")), rows[2].toObject().value(QStringLiteral("id")));
    EXPECT_FALSE(stored().contains('\n'));
    EXPECT_EQ(store->presetName(), QString());
    EXPECT_EQ(pane().presetNameField()->text(), QString());

    // A blank name shows the rule's summary and no second line.
    ASSERT_EQ(pane().presetLoadButtons().size(), 3);
    QAbstractButton* blankRow = pane().presetLoadButtons().at(1);
    EXPECT_EQ(blankRow->findChild<WorkbenchElidedLabel*>(QStringLiteral("preset-name"))->text(), rule.appliedDescription());
    EXPECT_EQ(blankRow->findChild<WorkbenchElidedLabel*>(QStringLiteral("preset-summary")), nullptr);
    EXPECT_NE(pane().presetLoadButtons().at(0)->findChild<WorkbenchElidedLabel*>(QStringLiteral("preset-summary")), nullptr);

    // A row loads its rule as the draft; nothing is applied.
    store->setRule(keywordsRule(QStringLiteral("B002")));
    settle();
    WindowPointer::click(pane().presetLoadButtons().at(2));
    settle();
    EXPECT_EQ(store->rule().keywords, QStringLiteral("A001"));
    EXPECT_EQ(engine.calls(Op::analyze), 0);
}

// Return in the name field saves the preset under that name, as the button does, and applies nothing.
TEST_F(PresetsTest, ReturnInTheNameFieldSavesThePresetAndAppliesNothing)
{
    import({pdf(QStringLiteral("a.pdf"), 3)});
    open();
    store->setRule(keywordsRule(QStringLiteral("A001")));
    settle();
    ASSERT_TRUE(store->canApplyRule());
    pane().presetNameField()->setFocus();
    typeText(QStringLiteral("monthly"));
    QTest::keyClick(WindowPointer::windowOf(page.get()), Qt::Key_Return);
    settle();
    waitIdle();
    EXPECT_EQ(engine.calls(Op::analyze), 0);
    ASSERT_EQ(store->cachedPresets().size(), 1);
    EXPECT_EQ(store->cachedPresets().front().name, QStringLiteral("monthly"));
    EXPECT_EQ(pane().presetNameField()->text(), QString());

    // With a rule that cannot be saved, Return there does nothing at all.
    store->setRule(keywordsRule(QString()));
    settle();
    pane().presetNameField()->setFocus();
    typeText(QStringLiteral("x"));
    QTest::keyClick(WindowPointer::windowOf(page.get()), Qt::Key_Return);
    settle();
    EXPECT_EQ(store->cachedPresets().size(), 1);
    EXPECT_EQ(engine.calls(Op::analyze), 0);
    EXPECT_EQ(pane().presetNameField()->text(), QStringLiteral("x"));
}

TEST_F(PresetsTest, DeletingAsksFirstAndRemovesTheRow)
{
    open();
    store->setRule(keywordsRule(QStringLiteral("A001")));
    settle();
    saveWithName(QStringLiteral("<b>月度</b>"));
    saveWithName(QStringLiteral("其他"));
    WindowPointer::click(pane().presetDeleteButtons().at(0));
    settle();
    QMessageBox* dialog = page->presetDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->text(), QStringLiteral("删除拆分预设？"));
    EXPECT_EQ(dialog->informativeText(), QStringLiteral("将移除“<b>月度</b>”预设。"));
    EXPECT_EQ(dialog->textFormat(), Qt::PlainText);
    QStringList buttons;
    for (QAbstractButton* button : dialog->buttons())
        buttons << button->text();
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{QStringLiteral("删除"), QStringLiteral("取消")}));
    for (QAbstractButton* button : dialog->buttons())
        if (button->text() == QStringLiteral("删除"))
            button->click();
    settle();
    EXPECT_FALSE(store->deletingPreset());
    ASSERT_EQ(store->cachedPresets().size(), 1);
    EXPECT_EQ(store->cachedPresets().first().name, QStringLiteral("其他"));
    EXPECT_EQ(PDFSplit::decodePresets(stored())->size(), 1);
}

TEST_F(PresetsTest, AnUnreadableValueIsKeptOnceBeforeItIsOverwritten)
{
    const QString key = QString::fromLatin1(PDFSplit::presetsKey);
    const QByteArray damaged = QByteArrayLiteral("[{\"id\":\"x\"}]");
    defaults->setValue(key, damaged);
    defaults->setValue(PDFSplitPresetStorage::backupKey(), QByteArray()); // cleared below
    defaults->remove(PDFSplitPresetStorage::backupKey());
    open();
    EXPECT_TRUE(store->cachedPresets().isEmpty());
    EXPECT_FALSE(store->error());
    store->setRule(keywordsRule(QStringLiteral("A001")));
    settle();
    saveWithName(QStringLiteral("一"));
    EXPECT_EQ(defaults->value(PDFSplitPresetStorage::backupKey()).toByteArray(), damaged);
    EXPECT_EQ(PDFSplit::decodePresets(stored())->size(), 1);

    // A later damaged value never replaces the first backup.
    defaults->setValue(key, QByteArrayLiteral("not json"));
    settle();
    saveWithName(QStringLiteral("二"));
    EXPECT_EQ(defaults->value(PDFSplitPresetStorage::backupKey()).toByteArray(), damaged);
}

TEST_F(PresetsTest, ARegionThatCannotBeStoredShowsTheAlertAndStoresNothing)
{
    open();
    store->setRule(keywordsRule(QStringLiteral("A001")));
    settle();
    saveWithName(QStringLiteral("好的"));
    const QByteArray before = stored();
    PDFSplit::Rule broken = keywordsRule(QStringLiteral("A001"));
    broken.contentRegion = PDFSplit::Region{std::numeric_limits<double>::quiet_NaN(), 0, 0.5, 0.5};
    QList<PDFSplit::Preset> list = store->cachedPresets();
    list.append(PDFSplit::Preset{QUuid::createUuid(), QStringLiteral("坏"), broken});
    page->savePresets(list);
    settle();
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(store->cachedPresets().size(), 1);
    ASSERT_TRUE(store->error());
    ASSERT_NE(page->errorAlert(), nullptr);
    EXPECT_EQ(page->errorAlert()->informativeText(), PDFSplit::PresetEncodingError().message());
}

namespace {

// What the name field draws of its placeholder, as QLineEdit paints it: the text elided to the
// style's contents rectangle less the text margins and 2 px a side.
QString drawnPlaceholder(const QLineEdit& field)
{
    QStyleOptionFrame option;
    option.initFrom(&field);
    option.rect = field.rect();
    option.lineWidth = field.hasFrame() ? field.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &field) : 0;
    const QRect contents =
        field.style()->subElementRect(QStyle::SE_LineEditContents, &option, &field).marginsRemoved(field.textMargins());
    return field.fontMetrics().elidedText(field.placeholderText(), Qt::ElideRight, contents.width() - 4);
}

} // namespace

TEST_F(PresetsTest, TheNameFieldShowsItsWholePlaceholderBesideOrAboveItsButton)
{
    struct Case {
        QSize window;
        std::optional<bool> oneLine; // nothing: either, by the fonts at hand
    };
    // 860 × 604 is the smallest window: the pane is about 230 wide there.
    const Case cases[] = {{{860, 604}, false}, {{1000, 700}, std::nullopt}, {{1280, 800}, true}, {{1600, 900}, true}};
    open();
    for (const Case& c : cases) {
        window->resize(c.window);
        settle();
        const QLineEdit& field = *pane().presetNameField();
        const QPushButton& button = *pane().savePresetButton();
        const QRect fieldBox(field.mapTo(&pane(), QPoint()), field.size());
        const QRect buttonBox(button.mapTo(&pane(), QPoint()), button.size());
        EXPECT_EQ(drawnPlaceholder(field), QStringLiteral("预设名称（选填）")) << c.window.width();
        EXPECT_FALSE(fieldBox.intersects(buttonBox)) << c.window.width();
        EXPECT_TRUE(pane().rect().contains(buttonBox)) << c.window.width();
        EXPECT_TRUE(button.isVisible());
        const bool oneLine = buttonBox.center().y() == fieldBox.center().y();
        if (c.oneLine)
            EXPECT_EQ(oneLine, *c.oneLine) << c.window.width();
        if (!oneLine)
            EXPECT_EQ(buttonBox.right(), fieldBox.right()) << "the button sits below the field, at its right";
    }
}
