/*
 * Tests the two sheets that pick sources for the merge: one lists label templates read from a
 * library, the other lists watermark files handed to it up front. Each sheet is opened, driven
 * with real clicks and keys, and judged by its rows, its count line and what its callbacks
 * receive. The label sheet fills in two stages, first the records and then their measured sizes,
 * so tests wait for loadingLabelRecords() to end and, where sizes matter, for measured(). Choices
 * leave a sheet only through its callback, in list order and after the sheet has closed.
 */
#include "MergeTabFixture.h"

#include "merge/tab/PDFMergeSourcePickers.h"
#include "pdfservices/ui/WorkbenchModal.h"
#include "platform/fs/UuidText.h"
#include "preview/ui/PDFPreviewMessage.h"
#include "support/Await.h"
#include "support/LabelFixtures.h"
#include "support/WindowPointer.h"

#include <QAccessible>
#include "pdfservices/PDFDocumentSupport.h"
#include "platform/Error.h"
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <QLabel>
#include <QPushButton>

using namespace MergeTabTesting;

namespace {

// A library whose placeholder detection is answered at once, holding templates named `names`.
class PickerTest : public MergeTabTest {
protected:
    // The base set-up runs first because the library is placed in its `folder`. The detection is
    // replaced before the library is built, since the services are passed to its constructor, and
    // the storage is prepared before any template is imported.
    void SetUp() override
    {
        MergeTabTest::SetUp();
        TemplateLibrary::Services services = TemplateLibrary::Services::standard();
        services.detect = [](const QString&, const LabelArtwork::FileRevision&) {
            return LabelArtwork::Detection::found(LabelFixtures::square(a4, 400, 60, 60));
        };
        labels = std::make_unique<TemplateLibrary>(folder.filePath(QStringLiteral("labels")), services);
        labels->prepareStorage();
    }

    // Writes a placeholder PDF under the given name and imports it. The record is not linked to
    // the session, so the picker does not offer it until the test calls link() or
    // session.update().
    TemplateRecord addTemplate(const QString& name)
    {
        const QString path = writePdf(name + QStringLiteral(".pdf"), LabelFixtures::placeholderTemplate());
        return labels->importTemplate(path, path);
    }

    // The library's own order of the records.
    QStringList listedNames()
    {
        QStringList names;
        for (const TemplateRecord& record : labels->records().records)
            names << record.name;
        return names;
    }

    // Builds the sheet with callbacks that write into the fixture. Each one also notes whether the
    // sheet was still visible at that moment, which is how the tests prove that it closes before
    // it reports.
    std::unique_ptr<MergeLabelPicker> labelPicker()
    {
        auto picker = std::make_unique<MergeLabelPicker>(
            [this] { return session; }, *labels,
            [this](const QList<TemplateRecord>& chosen) {
                addedWhileVisible = current && current->isVisible();
                added = chosen;
                ++adds;
            },
            [this](const QString& message) {
                errorWhileVisible = current && current->isVisible();
                errors << message;
            });
        // Set before the picker is returned, so it is in place by the time a test opens the sheet
        // and a callback can run.
        current = picker.get();
        return picker;
    }

    static void clickRow(MergePickerSheet& sheet, const QString& id) { WindowPointer::click(sheet.row(id)); }

    // Rows announce whether they are chosen through their accessibility value, so the tests read
    // it there. A widget without an accessible interface gives an empty string.
    static QString accessibleValue(QWidget* widget)
    {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
        return face ? face->text(QAccessible::Value) : QString();
    }

    std::unique_ptr<TemplateLibrary> labels;
    QList<TemplateRecord> added;
    QStringList errors;
    int adds = 0;
    // Both flags start as true, so a false value proves that the callback ran and found the sheet
    // hidden.
    bool addedWhileVisible = true;
    bool errorWhileVisible = true;
    // Becomes null when the dialog is destroyed, which is why the callbacks test it before asking
    // about visibility.
    QPointer<QDialog> current;
};

// Builds a watermark source from its own copy of the file, with `marks` text watermarks. A count
// of 0 leaves the settings empty, which the picker describes as having no watermark.
WatermarkSource source(PDFInput file, int marks, PDFPageNumbering::Mode numbering)
{
    // Must come before the next line, which moves the file into the source.
    file.numbering = numbering;
    WatermarkSource s{std::move(file), {}};
    for (int i = 0; i < marks; ++i) {
        PDFWatermark::Settings settings = WatermarkPreset::newSettings();
        settings.text = QStringLiteral("机密");
        s.settings.push_back(settings);
    }
    return s;
}

} // namespace

// Adds five templates but links only the second and fourth, so the sheet must leave three out. The
// rows are clicked in reverse order to show that the result follows the list and not the clicks.
TEST_F(PickerTest, LabelPickerListsLinkedTemplatesInLibraryOrderAndHandsBackChoicesInListOrder)
{
    QList<TemplateRecord> records;
    for (const QString& name : {QStringLiteral("甲"), QStringLiteral("乙"), QStringLiteral("丙"), QStringLiteral("丁"),
                                QStringLiteral("戊")})
        records << addTemplate(name);
    link(records[1].id);
    link(records[3].id);
    // The expected names are taken from the library's own listing, because its order need not be
    // the order in which the templates were added.
    QStringList expected;
    for (const QString& name : listedNames())
        if (name == records[1].name || name == records[3].name)
            expected << name;

    auto picker = labelPicker();
    picker->open();
    EXPECT_EQ(picker->size(), QSize(500, 400));
    EXPECT_EQ(picker->shownContent(), picker->progressLine()) << "reading the records";
    ASSERT_TRUE(settle([&] { return !picker->loadingLabelRecords(); }));
    QStringList shown;
    for (MergePickerRow* row : picker->rows())
        shown << row->name();
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(picker->countLabel()->text(), QStringLiteral("已选 0 条"));
    EXPECT_FALSE(picker->addButton()->isEnabled());

    // The second row, then the first; Return adds both in list order once the sheet has closed.
    const QString first = picker->rows()[0]->id();
    const QString second = picker->rows()[1]->id();
    clickRow(*picker, second);
    clickRow(*picker, first);
    EXPECT_EQ(picker->countLabel()->text(), QStringLiteral("已选 2 条"));
    EXPECT_EQ(accessibleValue(picker->row(first)), QStringLiteral("已选"));
    // Takes the first row back out of the choice, and the click after the check puts it in again,
    // so both rows are chosen when Return is pressed.
    clickRow(*picker, first);
    EXPECT_EQ(accessibleValue(picker->row(first)), QStringLiteral("未选")) << "a second click unchooses";
    clickRow(*picker, first);
    ASSERT_TRUE(picker->addButton()->isEnabled());
    QTest::keyClick(picker->windowHandle(), Qt::Key_Return);
    ASSERT_EQ(adds, 1);
    EXPECT_FALSE(addedWhileVisible) << "the sheet closes before the choices are handed over";
    ASSERT_EQ(added.size(), 2);
    EXPECT_EQ(added[0].name, expected[0]);
    EXPECT_EQ(added[1].name, expected[1]);
}

// Pairs a template that has a file and a source date with one that has neither, and checks their
// subtitles before and after measuring.
TEST_F(PickerTest, LabelSubtitlesWaitForMeasuringThenShowSizeAndSourceTime)
{
    const TemplateRecord kept = addTemplate(QStringLiteral("<b>标签<i>"));
    const TemplateRecord gone = addTemplate(QStringLiteral("旧标签"));
    LabelCSVSession::Association dated;
    dated.codes = {QStringLiteral("AZ:1")};
    dated.sourceDate = QDateTime::currentDateTimeUtc();
    // The subtitle shows this text as it stands. It differs from `sourceDate` above, so the check
    // can tell which of the two is used.
    dated.formattedSourceDate = QStringLiteral("2026/12/19 16:30");
    session.update(kept.id, dated);
    link(gone.id);
    // Deletes only the PDF. The record stays linked and is still listed, but its size can no
    // longer be read.
    ASSERT_TRUE(QFile::remove(labels->pdfPath(gone)));

    auto picker = labelPicker();
    // Measuring is held until the rows have been looked at.
    auto release = std::make_shared<std::atomic<bool>>(false);
    // Measuring blocks here until it is released, so it has to run away from the UI thread or the
    // wait below could never end. The flag is shared by value, which keeps it alive for as long as
    // the picker holds this function.
    picker->setMeasure([release](const QString& path) -> std::optional<QSizeF> {
        while (!release->load())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        try {
            return PDFDocumentSupport::visibleSize(*PDFDocumentSupport::open(path), 0, QStringLiteral("t"));
        } catch (const UserError&) {
            // A file that cannot be opened gives no size, and the row then says that the size is
            // unknown instead of failing the whole list.
            return std::nullopt;
        }
    });
    picker->open();
    ASSERT_TRUE(settle([&] { return !picker->loadingLabelRecords(); }));
    ASSERT_FALSE(picker->measured());
    ASSERT_EQ(picker->rows().size(), 2);
    for (MergePickerRow* row : picker->rows()) {
        EXPECT_EQ(row->subtitle(), QStringLiteral("正在读取尺寸和修改日期…"));
        EXPECT_EQ(row->toolTip(), row->subtitle());
    }
    release->store(true);
    ASSERT_TRUE(settle([&] { return picker->measured(); }));
    MergePickerRow* keptRow = picker->row(UuidText::write(kept.id));
    MergePickerRow* goneRow = picker->row(UuidText::write(gone.id));
    ASSERT_TRUE(keptRow && goneRow);
    EXPECT_EQ(keptRow->name(), QStringLiteral("<b>标签<i>.pdf")) << "names show as typed";
    EXPECT_EQ(keptRow->subtitle(), QStringLiteral("210 × 297 mm  ·  数据源时间 2026/12/19 16:30"));
    EXPECT_EQ(goneRow->subtitle(), QStringLiteral("尺寸未知  ·  数据源时间未知"));
}

// Puts an unreadable record beside a good template that is not linked. The sheet then has nothing
// to offer and must show the warning and the empty message together.
TEST_F(PickerTest, SkippedRecordsWarnBesideTheEmptyMessage)
{
    addTemplate(QStringLiteral("甲"));
    // The folder is named with a fresh id, as a real record's would be, so the library takes it
    // for a record and tries to read it.
    const QString broken = QDir(labels->root()).filePath(UuidText::write(QUuid::createUuid()));
    ASSERT_TRUE(QDir().mkpath(broken));
    writePdf(QStringLiteral("unused.pdf"), "x");
    QFile record(QDir(broken).filePath(QStringLiteral("record.json")));
    ASSERT_TRUE(record.open(QIODevice::WriteOnly));
    record.write("{not json");
    // Closing writes the buffered text to disk before the library reads the file.
    record.close();

    auto picker = labelPicker();
    picker->open();
    ASSERT_TRUE(settle([&] { return !picker->loadingLabelRecords(); }));
    EXPECT_TRUE(picker->warningLabel()->isVisible());
    EXPECT_EQ(picker->warningLabel()->text(), QStringLiteral("已跳过 1 条无法读取的模板记录，原文件已保留。"));
    EXPECT_EQ(picker->shownContent(), picker->emptyMessage());
    EXPECT_EQ(picker->emptyMessage()->textLabel()->text(), QStringLiteral("暂无可添加的码标记录"));
}

TEST_F(PickerTest, ALibraryThatCannotBePreparedClosesTheSheetAndReportsItsMessage)
{
    const QString file = writePdf(QStringLiteral("plain-file"), "x");
    // A path inside a plain file, so preparing the library must fail.
    TemplateLibrary blocked(QDir(file).filePath(QStringLiteral("library")));
    MergeLabelPicker picker([this] { return session; }, blocked, [this](const QList<TemplateRecord>&) { ++adds; },
                            [this](const QString& message) { errors << message; });
    current = &picker;
    picker.open();
    ASSERT_TRUE(settle([&] { return !errors.isEmpty(); }));
    EXPECT_FALSE(picker.isVisible());
    // The library's own message: creating a folder under a plain file fails with ENOTDIR.
    EXPECT_EQ(errors.front(), QStringLiteral("系统错误（errno %1）。").arg(ENOTDIR));
    // A failed load reports through the error callback only, and no choices are handed over.
    EXPECT_EQ(adds, 0);
}

// Covers two early ends: a sheet closed while it is still reading, and one whose task was
// cancelled before it could open. Neither may call back or keep any records.
TEST_F(PickerTest, ClosingOrNeverShowingASheetDropsItsLoading)
{
    const TemplateRecord record = addTemplate(QStringLiteral("甲"));
    link(record.id);

    // Escape while the records are read: nothing is handed over and nothing more is loaded.
    auto closed = labelPicker();
    closed->open();
    QTest::keyClick(closed->windowHandle(), Qt::Key_Escape);
    EXPECT_FALSE(closed->isVisible());
    // Gives a late result time to arrive, so the empty list below means it was dropped and not
    // merely slow.
    QTest::qWait(300);
    EXPECT_TRUE(closed->labelRecords().isEmpty());
    // Closing abandons the load without marking it finished, so the flag stays true.
    EXPECT_TRUE(closed->loadingLabelRecords());

    // Opened from a task that was already cancelled: Cancel at once, nothing shown or read.
    auto never = labelPicker();
    std::stop_source stopped;
    // The stop is requested before present() receives the token, so the sheet meets a cancelled
    // task from the start.
    stopped.request_stop();
    const int response = await(WorkbenchModal::present(never.get(), stopped.get_token()));
    EXPECT_EQ(response, WorkbenchModal::cancelResponse);
    EXPECT_FALSE(never->isVisible());
    QTest::qWait(100);
    EXPECT_TRUE(never->labelRecords().isEmpty());
    EXPECT_EQ(adds, 0);
    EXPECT_TRUE(errors.isEmpty());
}

// Uses one file with equal pages and one with mixed sizes to cover both forms of the subtitle,
// then checks the row layout, the order of the choices and an empty list.
TEST_F(PickerTest, WatermarkPickerDescribesEachFileAndReturnsChoicesInListOrder)
{
    PDFInput two = fileInput(QStringLiteral("报告.pdf"), 2);
    PDFInput mixed = WatermarkFixtures::import(inbox, QStringLiteral("混合.pdf"),
                                               mixedSizes(), working);
    const QList<WatermarkSource> sources{source(two, 1, PDFPageNumbering::Mode::fit),
                                         source(mixed, 0, PDFPageNumbering::Mode::overlay)};
    EXPECT_EQ(MergeWatermarkPicker::subtitle(sources[0]), QStringLiteral("2 页  ·  210 × 297 mm  ·  1 个水印  ·  自动缩放"));
    EXPECT_EQ(MergeWatermarkPicker::subtitle(sources[1]),
              QStringLiteral("3 页  ·  210 × 297 mm（多种尺寸）  ·  无水印  ·  直接叠加"));

    QList<WatermarkSource> chosen;
    bool visibleAtAdd = true;
    MergeWatermarkPicker picker(sources, [&](const QList<WatermarkSource>& list) {
        visibleAtAdd = current && current->isVisible();
        chosen = list;
    });
    current = &picker;
    picker.open();
    EXPECT_EQ(picker.size(), QSize(500, 400));
    EXPECT_FALSE(picker.addButton()->isEnabled());
    EXPECT_EQ(picker.row(UuidText::write(two.id))->toolTip(), QStringLiteral("报告.pdf"));
    // Rows of different text lengths span the list's width alike, inside its 3-point inset.
    QWidget* shortRow = picker.row(UuidText::write(two.id));
    QWidget* longRow = picker.row(UuidText::write(mixed.id));
    // The 6 is the 3-point inset on both sides, so a list 400 wide has rows of 394.
    EXPECT_EQ(shortRow->width(), shortRow->parentWidget()->width() - 6);
    EXPECT_EQ(longRow->width(), shortRow->width());
    // The row must be clearly wider than its texts need, or the click 8 pixels from its right edge
    // would not test the empty space beside them.
    EXPECT_GT(shortRow->width(), shortRow->sizeHint().width() + 40);
    // The second file is chosen first, yet the callback must receive the two in list order.
    clickRow(picker, UuidText::write(mixed.id));
    // A click beside the end of the texts still chooses the row.
    WindowPointer::click(shortRow, QPoint(shortRow->width() - 8, shortRow->height() / 2));
    EXPECT_EQ(picker.countLabel()->text(), QStringLiteral("已选 2 份"));
    EXPECT_EQ(accessibleValue(picker.row(UuidText::write(two.id))), QStringLiteral("已选"));
    WindowPointer::click(picker.addButton());
    EXPECT_FALSE(visibleAtAdd);
    ASSERT_EQ(chosen.size(), 2);
    EXPECT_EQ(chosen[0].id(), two.id);
    EXPECT_EQ(chosen[1].id(), mixed.id);

    // Escape hands nothing over.
    chosen.clear();
    MergeWatermarkPicker again(sources, [&](const QList<WatermarkSource>& list) { chosen = list; });
    again.open();
    clickRow(again, UuidText::write(two.id));
    QTest::keyClick(again.windowHandle(), Qt::Key_Escape);
    EXPECT_FALSE(again.isVisible());
    EXPECT_TRUE(chosen.isEmpty());

    // With no sources there is nothing to load, so the empty message is in place without the sheet
    // being opened.
    MergeWatermarkPicker empty({}, [](const QList<WatermarkSource>&) {});
    EXPECT_EQ(empty.shownContent(), empty.emptyMessage());
    EXPECT_EQ(empty.emptyMessage()->textLabel()->text(), QStringLiteral("暂无可添加的水印文件"));
}
