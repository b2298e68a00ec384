/*
 * Checks the tab's state store directly, without building a view. The tests write through the
 * setters and count or log the signals that come back, so they pin down both the stored values and
 * who gets told about them. Three rules are covered: an equal write stays silent apart from two
 * fields, a change of selection takes the page index and the saved name with it, and a
 * window-close reset clears the state in a fixed order while moving to a new generation. The rules
 * interact, so the order of the setup calls matters.
 */
#include "watermark/tab/PDFWatermarkPageState.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

namespace {

struct Write {
    // Label printed when a check fails, since the checks share one loop.
    const char* field;
    std::function<void(PDFWatermarkPageState&)> write; // writes the value the store already holds
    // True for exportProgress and editor, where an equal write must still emit changed.
    bool alwaysNotifies;
};

} // namespace

TEST(WatermarkPageState, AnEqualWriteNotifiesNobodyExceptProgressAndEditor)
{
    PDFWatermarkPageState store;
    auto task = std::make_shared<MainThreadTask>();
    auto editor = std::make_shared<WatermarkPresetEditor>(WatermarkPreset{});
    // These five writes give the store known values to repeat. The other fields in the table still
    // hold their initial values, so rewriting false, 0 or nullopt is an equal write as well.
    store.setImportTask(task);
    store.setEditor(editor);
    store.setSelection(QUuid::createUuid());
    store.setSavedName(QStringLiteral("a.pdf"));
    store.setDraftWatermark(PDFWatermark::Settings{});
    // The importTask and editor entries capture the local pointers by reference, so they pass the
    // same objects again. Equality here is therefore tested with identical pointers, not with
    // equal copies.
    const std::vector<Write> writes{
        {"importing", [](auto& s) { s.setImporting(false); }, false},
        {"exporting", [](auto& s) { s.setExporting(false); }, false},
        {"choosingFile", [](auto& s) { s.setChoosingFile(false); }, false},
        {"exportID", [](auto& s) { s.setExportID(std::nullopt); }, false},
        {"importTask", [&](auto& s) { s.setImportTask(task); }, false},
        {"exportTask", [](auto& s) { s.setExportTask(nullptr); }, false},
        {"selection", [](auto& s) { s.setSelection(s.selection()); }, false},
        {"pageIndex", [](auto& s) { s.setPageIndex(0); }, false},
        {"enlarged", [](auto& s) { s.setEnlarged(false); }, false},
        {"savedName", [](auto& s) { s.setSavedName(QStringLiteral("a.pdf")); }, false},
        {"generation", [](auto& s) { s.setGeneration(s.generation()); }, false},
        {"error", [](auto& s) { s.setError(std::nullopt); }, false},
        {"draftWatermark", [](auto& s) { s.setDraftWatermark(PDFWatermark::Settings{}); }, false},
        {"draftNumberSettings", [](auto& s) { s.setDraftNumberSettings(std::nullopt); }, false},
        {"exportProgress", [](auto& s) { s.setExportProgress(std::nullopt); }, true},
        {"editor", [&](auto& s) { s.setEditor(editor); }, true},
    };
    for (const Write& w : writes) {
        // A new spy per row starts at zero, so a signal from one write cannot count against the
        // next.
        QSignalSpy spy(&store, &PDFWatermarkPageState::changed);
        w.write(store);
        // At least one is enough here, as a single write may emit changed more than once. The
        // silent fields need exactly zero.
        if (w.alwaysNotifies)
            EXPECT_GE(spy.count(), 1) << w.field;
        else
            EXPECT_EQ(spy.count(), 0) << w.field;
    }
    // The name is cleared before the second spy exists, so the signal from this change is not
    // counted. What remains is invalidating a name that is already empty.
    store.setSavedName(std::nullopt);
    QSignalSpy spy(&store, &PDFWatermarkPageState::changed);
    store.invalidateSavedName();
    EXPECT_EQ(spy.count(), 0) << "no note to forget";
}

TEST(WatermarkPageState, AnotherFileResetsThePageAndTheNoteTheSameFileKeepsThem)
{
    PDFWatermarkPageState store;
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    store.setSelection(a);
    store.setPageIndex(3);
    store.setSavedName(QStringLiteral("a-水印.pdf"));
    // Writing the same id must be a no-op: page 3 and the name both survive, where a reset on
    // every write would give 0 and no name.
    store.setSelection(a);
    EXPECT_EQ(store.pageIndex(), 3);
    EXPECT_EQ(store.savedName(), QStringLiteral("a-水印.pdf"));
    store.setSelection(b);
    EXPECT_EQ(store.pageIndex(), 0);
    EXPECT_FALSE(store.savedName());
    // The switch to b left the index at 0, so it is moved to 2 again. Otherwise the last check
    // would pass even if clearing the selection reset nothing.
    store.setPageIndex(2);
    store.setSelection(std::nullopt);
    EXPECT_EQ(store.pageIndex(), 0) << "clearing the selection counts as a change";
}

TEST(WatermarkPageState, TheWindowCloseResetReturnsEveryFieldAndTakesANewGeneration)
{
    PDFWatermarkPageState fresh;
    PDFWatermarkPageState store;
    // A new store already has its own generation, so two stores can be told apart before any
    // reset.
    EXPECT_NE(fresh.generation(), store.generation());
    // The test keeps its own references to both tasks, so cancelled() can still be read after the
    // store has dropped its pointers.
    auto import = std::make_shared<MainThreadTask>();
    auto exporting = std::make_shared<MainThreadTask>();
    // Fields are moved off their initial values first, because an equal write is mostly silent and
    // the field's name would then be absent from the expected order.
    store.setError(QStringLiteral("x"));
    store.setEditor(std::make_shared<WatermarkPresetEditor>(WatermarkPreset{}));
    store.setDraftWatermark(PDFWatermark::Settings{});
    store.setDraftNumberSettings(PDFPageNumbering::Settings{});
    store.setImportTask(import);
    store.setExportTask(exporting);
    store.setImporting(true);
    store.setExporting(true);
    store.setChoosingFile(true);
    store.setExportID(QUuid::createUuid());
    store.setExportProgress(PDFWatermarkPageState::ExportProgress{3, 10});
    // The selection must be set before the page index and the saved name. Set after them, it would
    // put the index back to 0 and drop the name, and the reset would have nothing left to announce
    // for either.
    store.setSelection(QUuid::createUuid());
    store.setPageIndex(4);
    store.setEnlarged(true);
    store.setSavedName(QStringLiteral("x.pdf"));

    // Each step's field is already reset when the next one notifies: the reset runs in order.
    QStringList order;
    // Builds a slot that appends its name to the shared list. The pointer is captured by value and
    // refers to a string literal, so it stays valid after note returns.
    const auto note = [&](const char* name) { return [&order, name] { order << QString::fromLatin1(name); }; };
    // Connected after the setup writes, so the list holds signals from the reset alone.
    QObject::connect(&store, &PDFWatermarkPageState::errorChanged, note("error"));
    QObject::connect(&store, &PDFWatermarkPageState::editorChanged, note("editor"));
    QObject::connect(&store, &PDFWatermarkPageState::draftWatermarkChanged, note("draftWatermark"));
    QObject::connect(&store, &PDFWatermarkPageState::draftNumberSettingsChanged, note("draftNumberSettings"));
    QObject::connect(&store, &PDFWatermarkPageState::importTaskChanged, note("importTask"));
    QObject::connect(&store, &PDFWatermarkPageState::exportTaskChanged, note("exportTask"));
    QObject::connect(&store, &PDFWatermarkPageState::importingChanged, note("importing"));
    QObject::connect(&store, &PDFWatermarkPageState::exportingChanged, note("exporting"));
    QObject::connect(&store, &PDFWatermarkPageState::choosingFileChanged, note("choosingFile"));
    QObject::connect(&store, &PDFWatermarkPageState::exportIDChanged, note("exportID"));
    QObject::connect(&store, &PDFWatermarkPageState::exportProgressChanged, note("exportProgress"));
    QObject::connect(&store, &PDFWatermarkPageState::generationChanged, note("generation"));
    QObject::connect(&store, &PDFWatermarkPageState::selectionChanged, note("selection"));
    QObject::connect(&store, &PDFWatermarkPageState::pageIndexChanged, note("pageIndex"));
    QObject::connect(&store, &PDFWatermarkPageState::enlargedChanged, note("enlarged"));
    QObject::connect(&store, &PDFWatermarkPageState::savedNameChanged, note("savedName"));
    const QUuid before = store.generation();

    store.resetForWindowClose();

    // The whole string is compared, so a missing, repeated or swapped signal fails. pageIndex and
    // savedName must appear once each, although a cleared selection resets them too.
    EXPECT_EQ(order.join(QLatin1Char(' ')),
              QStringLiteral("error editor draftWatermark draftNumberSettings importTask exportTask importing exporting "
                             "choosingFile exportID exportProgress generation selection pageIndex savedName enlarged"));
    EXPECT_TRUE(import->cancelled());
    EXPECT_TRUE(exporting->cancelled());
    // The checks are grouped by joining the values with ||, so one leftover value fails the group
    // without telling which field it was.
    EXPECT_FALSE(store.error() || store.editor() || store.draftWatermark() || store.draftNumberSettings());
    EXPECT_FALSE(store.importTask() || store.exportTask() || store.exportID() || store.exportProgress());
    EXPECT_FALSE(store.importing() || store.exporting() || store.choosingFile() || store.enlarged());
    EXPECT_FALSE(store.selection() || store.savedName());
    EXPECT_EQ(store.pageIndex(), 0);
    EXPECT_NE(store.generation(), before);

    // The store is already reset here, so this shows that the generation changes even when there
    // is nothing else to clear.
    const QUuid second = store.generation();
    store.resetForWindowClose();
    EXPECT_NE(store.generation(), second) << "two resets, two generations";
    EXPECT_NE(store.generation(), before);
}
