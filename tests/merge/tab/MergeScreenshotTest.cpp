#include "MergeTabFixture.h"

#include "merge/tab/PDFMergeSourcePickers.h"
#include "platform/fs/UuidText.h"
#include "support/WindowPointer.h"
#include "ui/WorkbenchTypography.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>

// Renders the watermark picker with three prepared files (one chosen) offscreen, checks that no text
// is cut off, and writes the picture to $QUILLMARK_SCREENSHOT_DIR (as merge-pickers.png) when set.

using namespace MergeTabTesting;

namespace {

using MergeScreenshotTest = MergeTabTest;

WatermarkSource prepared(PDFInput file, const QStringList& marks, PDFPageNumbering::Mode numbering)
{
    file.numbering = numbering;
    WatermarkSource source{std::move(file), {}};
    for (const QString& text : marks) {
        PDFWatermark::Settings settings = WatermarkPreset::newSettings();
        settings.text = text;
        source.settings.push_back(settings);
    }
    return source;
}

} // namespace

TEST_F(MergeScreenshotTest, WatermarkPickerShowsEveryLineWhole)
{
    const PDFInput report = fileInput(QStringLiteral("季度报告.pdf"), 12);
    const PDFInput contract = WatermarkFixtures::import(
        inbox, QStringLiteral("合同 2026-03.pdf"), mixedSizes(), working);
    const PDFInput appendix = fileInput(QStringLiteral("附件 A.pdf"), 4, a3Landscape);
    MergeWatermarkPicker picker({prepared(report, {QStringLiteral("机密"), QStringLiteral("内部资料")}, PDFPageNumbering::Mode::fit),
                                 prepared(contract, {QStringLiteral("草稿")}, PDFPageNumbering::Mode::off),
                                 prepared(appendix, {}, PDFPageNumbering::Mode::overlay)},
                                [](const QList<WatermarkSource>&) {});
    picker.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(picker.windowHandle()));
    WindowPointer::click(picker.row(UuidText::write(report.id)));
    QApplication::processEvents();

    for (QLabel* label : picker.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&picker) || label->wordWrap() || label->text().isEmpty())
            continue;
        EXPECT_GE(label->width(), label->sizeHint().width()) << "clipped: " << label->text().toStdString();
    }
    // A row's text column starts after the 12-point inset, the 20-point check and 12 points of space.
    const QFontMetrics detail(WorkbenchTypography::detail());
    for (MergePickerRow* row : picker.rows())
        EXPECT_EQ(detail.elidedText(row->subtitle(), Qt::ElideRight, row->width() - 12 - 20 - 12 - 12), row->subtitle())
            << "row cut: " << row->subtitle().toStdString();

    const QString dir = qEnvironmentVariable("QUILLMARK_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        QDir().mkpath(dir);
        // The sheet on a frame of the window's separator colour, as it shows over the window.
        const QPixmap sheet = picker.grab();
        QPixmap framed(sheet.size() + QSize(2, 2));
        framed.fill(picker.palette().color(QPalette::Mid));
        QPainter painter(&framed);
        painter.drawPixmap(1, 1, sheet);
        painter.end();
        EXPECT_TRUE(framed.save(QDir(dir).filePath(QStringLiteral("merge-pickers.png")), "PNG"));
    }
    picker.reject();
}
