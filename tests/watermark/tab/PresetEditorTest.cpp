/*
 * Drives the form that edits one watermark preset, first alone in a bare window and then inside
 * the whole tab, and checks what reaches its host. In the bare window three callbacks record live
 * previews, saved presets and cancels. Input arrives as key clicks, input method events and mouse
 * clicks, or as direct changes to the shared editor object, and the event loop runs before most
 * results are read. Inside the tab the same form works against the store, so stored bytes, the
 * draft and the focus can be checked after an edit ends.
 */
#include "WatermarkTabFixture.h"

#include "support/WindowPointer.h"
#include "ui/PDFTextPlacementFields.h"
#include "ui/WorkbenchHeaderButton.h"
#include "ui/WorkbenchSegmentedPicker.h"
#include "watermark/tab/WatermarkSettingsView.h"

#include <QComboBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

using namespace WatermarkTabTesting;

namespace {

// The editor view by itself in a window, recording what it hands its host.
class PresetEditor : public ::testing::Test {
protected:
    // Builds a new window and view around the preset; a second call in the same test replaces
    // both. The recorded previews, cancels and saves are not cleared, so counts run on across
    // calls. The locale must be the default before the view exists; left out, it is the one
    // already in force.
    void open(WatermarkPreset preset, bool isNew = false, QLocale locale = QLocale())
    {
        QLocale::setDefault(locale);
        editor = std::make_shared<WatermarkPresetEditor>(std::move(preset));
        // Assigning the new window deletes the earlier one together with the view inside it, so
        // pointers to the old view's widgets die here.
        window = std::make_unique<QWidget>();
        window->resize(360, 760);
        auto* layout = new QVBoxLayout(window.get());
        view = new WatermarkSettingsView(
            editor, isNew, [this](const std::optional<PDFWatermark::Settings>& s) { previews.push_back(s); },
            [this] { ++cancels; }, [this](const WatermarkPreset& p) { applied.push_back(p); }, window.get());
        layout->addWidget(view);
        window->show();
        QApplication::processEvents();
    }

    void TearDown() override
    {
        // The view's callbacks write to members declared after window, which C++ destroys before
        // it. Deleting the window here, while those members still exist, leaves no view that could
        // call into them.
        window.reset();
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    }

    // Adds to what the field holds, at its cursor, without selecting or clearing first. A caller
    // that wants a fresh value clears the field itself.
    void type(QWidget* field, const QString& text)
    {
        // Latin characters as key clicks, Chinese as an input method commits it.
        field->setFocus();
        for (const QChar c : text) {
            if (c.unicode() < 0x80) {
                QTest::keyClick(field, c.toLatin1());
            } else {
                QInputMethodEvent commit;
                commit.setCommitString(QString(c));
                QApplication::sendEvent(field, &commit);
            }
        }
        QApplication::processEvents();
        QApplication::processEvents();
    }

    // Aims at the window rather than at a field, so the widget with the focus gets the key, as
    // with a real keyboard. Tests choose the receiver by setting the focus first.
    void key(Qt::Key k)
    {
        QTest::keyClick(WindowPointer::windowOf(view), k);
        QApplication::processEvents();
    }

    std::shared_ptr<WatermarkPresetEditor> editor;
    std::unique_ptr<QWidget> window;
    // Owned by window as its child; valid until the next open() or TearDown().
    WatermarkSettingsView* view = nullptr;
    // One entry for each call of the preview callback, in order; an empty optional means the
    // placement texts gave no settings.
    std::vector<std::optional<PDFWatermark::Settings>> previews;
    int cancels = 0;
    std::vector<WatermarkPreset> applied;
};

} // namespace

TEST_F(PresetEditor, PlacementTextsDecideTheSettingsAndWhetherSavingIsPossible)
{
    struct Case {
        const char* name;
        PDFPageNumbering::Position position;
        QString bottom;
        QString side;
        QString size;
        QLocale locale;
        std::optional<double> bottomMillimeters; // none: no settings
    };
    const QLocale zh(QLocale::Chinese, QLocale::China);
    const QLocale de(QLocale::German, QLocale::Germany);
    using P = PDFPageNumbering::Position;
    // Sizes 144 and 145 sit on either side of the upper limit. The side text x spoils the settings
    // at bottomLeft but is ignored at bottomCenter. The text 2,5 reads as 2.5 because the German
    // locale uses a decimal comma.
    const std::vector<Case> cases{
        {"bottom -1", P::bottomLeft, QStringLiteral("-1"), QStringLiteral("5"), QStringLiteral("15"), zh, std::nullopt},
        {"size 0", P::bottomLeft, QStringLiteral("8"), QStringLiteral("5"), QStringLiteral("0"), zh, std::nullopt},
        {"size 145", P::bottomLeft, QStringLiteral("8"), QStringLiteral("5"), QStringLiteral("145"), zh, std::nullopt},
        {"size 144", P::bottomLeft, QStringLiteral("8"), QStringLiteral("5"), QStringLiteral("144"), zh, 8.0},
        {"side x at left", P::bottomLeft, QStringLiteral("8"), QStringLiteral("x"), QStringLiteral("15"), zh, std::nullopt},
        {"side x at centre", P::bottomCenter, QStringLiteral("8"), QStringLiteral("x"), QStringLiteral("15"), zh, 8.0},
        {"2,5 in German", P::bottomLeft, QStringLiteral("2,5"), QStringLiteral("5"), QStringLiteral("15"), de, 2.5},
    };
    for (const Case& c : cases) {
        WatermarkPreset p = preset(QStringLiteral("名"), QStringLiteral("字"));
        open(p, false, c.locale);
        // The draft holds its distances and size as texts, so unusable input such as x can be
        // stored in it and judged later, when settings are made from it.
        PDFTextPlacementDraft draft = editor->placement();
        draft.position = c.position;
        draft.bottom = c.bottom;
        draft.side = c.side;
        draft.fontSize = c.size;
        editor->setPlacement(draft);
        QApplication::processEvents();
        const auto settings = view->updatedSettings();
        EXPECT_EQ(settings.has_value(), c.bottomMillimeters.has_value()) << c.name;
        if (settings && c.bottomMillimeters)
            EXPECT_DOUBLE_EQ(settings->placement.bottomMillimeters, *c.bottomMillimeters) << c.name;
        EXPECT_EQ(view->saveButton()->isEnabled(), c.bottomMillimeters.has_value()) << c.name;
        // An unusable text sends an empty preview instead of leaving the last good one standing.
        // Opening the preset has already sent one with a value, so an empty last entry must come
        // from the change.
        EXPECT_EQ(previews.back().has_value(), c.bottomMillimeters.has_value()) << c.name << ": the live preview follows";
        EXPECT_EQ(view->placementFields()->message()->isVisible(), !c.bottomMillimeters.has_value()) << c.name;
    }
}

TEST_F(PresetEditor, TheNameIsTrimmedAndTheTextKeptByteForByte)
{
    // A stored text with CRLF, indentation and a trailing line break, only opened: saved unchanged.
    const QString stored = QStringLiteral("机密\r\n  内部\r\n");
    WatermarkPreset p = preset(QStringLiteral("旧"), stored);
    open(p);
    type(view->nameField(), QStringLiteral("  新名 "));
    ASSERT_TRUE(view->saveButton()->isEnabled());
    WindowPointer::click(view->saveButton());
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].name, QStringLiteral("旧  新名")) << "typed after the old name, trimmed";
    // QPlainTextEdit returns its line breaks as \n, so a save that read the text back from the box
    // would turn \r\n into \n. An untouched text has to come from the stored value instead.
    EXPECT_EQ(applied[0].settings.text, stored);
    EXPECT_EQ(applied[0].id, p.id);

    // Typed text keeps its indentation and trailing line break; blank names or texts cannot be saved.
    WatermarkPreset fresh = preset(QString(), QString());
    open(fresh, true);
    EXPECT_EQ(view->titleLabel()->text(), QStringLiteral("新增水印"));
    EXPECT_FALSE(view->saveButton()->isEnabled());
    type(view->nameField(), QStringLiteral(" \t "));
    type(view->textEditor(), QStringLiteral("  甲"));
    // The focus is still in the text box, so Return adds the line break that ends the saved text
    // further down.
    key(Qt::Key_Return);
    EXPECT_TRUE(applied.size() == 1u) << "Return never saves";
    EXPECT_FALSE(view->saveButton()->isEnabled()) << "blank name";
    view->nameField()->clear();
    type(view->nameField(), QStringLiteral("名"));
    EXPECT_TRUE(view->saveButton()->isEnabled());
    key(Qt::Key_Return);
    EXPECT_EQ(applied.size(), 1u) << "Return in the name field does not save either";
    view->save();
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_EQ(applied[1].settings.text, QStringLiteral("  甲\n"));
    view->textEditor()->setPlainText(QStringLiteral(" \n\t"));
    QApplication::processEvents();
    EXPECT_FALSE(view->saveButton()->isEnabled()) << "blank text";
    // A blank text blocks saving but not the preview, whereas an unusable placement blocks saving
    // and empties the preview.
    ASSERT_TRUE(previews.back().has_value()) << "a blank text is still previewed";
    EXPECT_EQ(previews.back()->text, QStringLiteral(" \n\t"));
}

TEST_F(PresetEditor, PreviewIsSentOnceOnOpeningAndNeverForTheName)
{
    open(preset(QStringLiteral("名"), QStringLiteral("字")));
    // The one entry comes from open(). The name is no part of the watermark settings, so typing it
    // must add none.
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_EQ(previews[0]->text, QStringLiteral("字"));
    type(view->nameField(), QStringLiteral("改"));
    EXPECT_EQ(previews.size(), 1u);
    view->alignmentPicker()->segment(0)->click();
    QApplication::processEvents();
    ASSERT_EQ(previews.size(), 2u);
    EXPECT_EQ(previews[1]->alignment, PDFWatermark::Alignment::left);
    EXPECT_EQ(view->alignmentPicker()->segments(), (QStringList{QStringLiteral("左对齐"), QStringLiteral("居中"), QStringLiteral("右对齐")}));
}

TEST_F(PresetEditor, TheSliderRunsFromOnePercentToAllAndLeavesStoredValuesAlone)
{
    // Both values lie outside what the slider can show, 0.01 to 1.0. If its clamped position were
    // written back on opening, 0.0 would become 0.01 and 1.5 would become 1.0.
    for (const double stored : {0.0, 1.5}) {
        WatermarkPreset p = preset(QStringLiteral("名"), QStringLiteral("字"));
        p.settings.opacity = stored;
        open(p);
        EXPECT_EQ(editor->preset().settings.opacity, stored) << "opening rewrites nothing";
        EXPECT_EQ(previews.back()->opacity, stored);
    }
    QSlider* slider = view->opacitySlider();
    slider->setFocus();
    key(Qt::Key_Home);
    EXPECT_DOUBLE_EQ(editor->preset().settings.opacity, 0.01);
    EXPECT_EQ(view->opacityLabel()->text(), QStringLiteral("1%"));
    key(Qt::Key_Right);
    EXPECT_DOUBLE_EQ(editor->preset().settings.opacity, 0.02) << "steps of 0.01";
    key(Qt::Key_End);
    EXPECT_DOUBLE_EQ(editor->preset().settings.opacity, 1.0);
    EXPECT_EQ(view->opacityLabel()->text(), QStringLiteral("100%"));
    EXPECT_EQ(WatermarkSettingsView::percentText(0.25), QStringLiteral("25%"));
}

// Walks through three takers of Escape in turn: an open popup, a running composition, and then the
// form itself. The cancel count stays at 0 until the third.
TEST_F(PresetEditor, EscapeCancelsUnlessItClosedAPopupOrEndedAComposition)
{
    open(preset(QStringLiteral("名"), QStringLiteral("字")));
    EXPECT_EQ(view->titleLabel()->text(), QStringLiteral("编辑水印"));

    // The font menu is open: Escape closes it, the edit stays.
    QComboBox* font = view->placementFields()->fontPicker();
    font->setFocus();
    font->showPopup();
    QApplication::processEvents();
    ASSERT_TRUE(QApplication::activePopupWidget());
    QWidget* popup = QApplication::activePopupWidget();
    // The popup is a window of its own, so the key is sent there and not to the editor's window.
    QTest::keyClick(WindowPointer::windowOf(popup), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_FALSE(QApplication::activePopupWidget());
    EXPECT_EQ(cancels, 0);

    // A composition in the text: its Escape is the input method's.
    QPlainTextEdit* text = view->textEditor();
    text->setFocus();
    // Shows ji as text still being composed, with nothing committed, so the input method is busy
    // while the document keeps its text.
    QInputMethodEvent composing(QStringLiteral("ji"), {});
    QApplication::sendEvent(text, &composing);
    key(Qt::Key_Escape);
    EXPECT_EQ(cancels, 0);
    // Ends the composition: the preedit is empty and 机 goes in at the cursor, still at the start,
    // in front of 字.
    QInputMethodEvent committed;
    committed.setCommitString(QStringLiteral("机"));
    QApplication::sendEvent(text, &committed);
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(editor->preset().settings.text, QStringLiteral("机字")) << "the committed text reaches the editor";

    key(Qt::Key_Escape);
    EXPECT_EQ(cancels, 1);
    // The callback here just counts, so the form is still open after Escape and its button can be
    // tested too, raising the count from 1 to 2.
    WindowPointer::click(view->cancelButton());
    EXPECT_EQ(cancels, 2);
    EXPECT_TRUE(applied.empty());
}

class EditorInPage : public ViewTest {};

TEST_F(EditorInPage, CancellingLeavesTheStoredBytesAndRemovesTheLiveMark)
{
    const WatermarkPreset p = preset(QStringLiteral("名"), QStringLiteral("字"));
    storePresets({p});
    // Kept for a byte comparison after the cancel. The number of writes is checked as well,
    // because writing the same bytes back would pass the comparison.
    const QByteArray before = presetData;
    makeView();
    view->openEditor(p);
    turns();
    WatermarkSettingsView* settings = view->settingsView();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->titleLabel()->text(), QStringLiteral("编辑水印"));
    settings->textEditor()->setPlainText(QStringLiteral("改过的字"));
    settings->alignmentPicker()->segment(2)->click();
    settings->opacitySlider()->setValue(40);
    turns();
    ASSERT_TRUE(store->draftWatermark());
    EXPECT_EQ(store->draftWatermark()->text, QStringLiteral("改过的字"));
    WindowPointer::click(settings->cancelButton());
    turns();
    EXPECT_FALSE(store->editor() || store->draftWatermark());
    EXPECT_EQ(presetData, before);
    EXPECT_EQ(presetWrites, 0);
    EXPECT_FALSE(view->settingsView());
}

// Escape ends the edit wherever the focus is in the tab, not only inside the editor; saving or
// cancelling leaves the focus in the preset pane (the edited preset's row, or "添加" for a preset
// never stored) rather than on the next control of the window.
TEST_F(EditorInPage, EscapeFromAnywhereInTheTabAndTheFocusComesBackToThePresets)
{
    const WatermarkPreset p = preset(QStringLiteral("名"), QStringLiteral("字"));
    storePresets({p});
    makeView();
    // Keys and focusWidget() depend on an active window, so the test waits for activation before
    // it relies on either.
    view->activateWindow();
    QApplication::setActiveWindow(view.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    // Finds a row's edit button through the row's edit property, or gives null if the preset has
    // no row. It is asked again for each use, so the test does not rely on rows surviving a save.
    const auto editButtonOf = [&](const QUuid& id) {
        QWidget* row = view->presetRow(id);
        return row ? qobject_cast<QWidget*>(row->property("edit").value<QObject*>()) : nullptr;
    };
    QWidget* edit = editButtonOf(p.id);
    ASSERT_TRUE(edit);
    WindowPointer::click(edit);
    turns();
    ASSERT_TRUE(view->settingsView());

    // Focus elsewhere in the tab (the header's "添加 PDF"), then Escape through the window.
    view->addButton()->setFocus(Qt::TabFocusReason);
    turns();
    // Without this the Escape below might start inside the editor and prove nothing about the rest
    // of the tab.
    ASSERT_FALSE(view->settingsView()->isAncestorOf(QApplication::focusWidget()));
    QTest::keyClick(WindowPointer::windowOf(view.get()), Qt::Key_Escape);
    turns();
    EXPECT_FALSE(store->editor()) << "Escape outside the editor ends the edit";
    EXPECT_FALSE(view->settingsView());

    // Saving from the editor's own button: the focus lands on the saved preset's row.
    WindowPointer::click(editButtonOf(p.id));
    turns();
    ASSERT_TRUE(view->settingsView());
    view->settingsView()->nameField()->setFocus();
    QTest::keyClicks(view->settingsView()->nameField(), QStringLiteral("2"));
    turns();
    WindowPointer::click(view->settingsView()->saveButton());
    turns();
    ASSERT_FALSE(view->settingsView());
    // Decoded from the stored bytes, so the write itself is proved. With an empty list value(0)
    // gives a default preset, and the check fails without an out-of-range access.
    EXPECT_EQ(WatermarkPreset::decodeList(presetData).presets.value(0).name, QStringLiteral("名2"));
    EXPECT_EQ(QApplication::focusWidget(), editButtonOf(p.id)) << "focus back on the saved preset";

    // A new preset cancelled with Escape from its text: the focus goes back to "添加".
    WindowPointer::click(view->addPresetButton());
    turns();
    ASSERT_TRUE(view->settingsView());
    view->settingsView()->textEditor()->setFocus();
    turns();
    QTest::keyClick(WindowPointer::windowOf(view.get()), Qt::Key_Escape);
    turns();
    EXPECT_FALSE(view->settingsView());
    EXPECT_EQ(QApplication::focusWidget(), view->addPresetButton());
}
