/*
 * Drives the PDF export destination chooser through its real widgets. Apart from one test that
 * works on the settings default alone, each test calls choose() with a suggested name, a folder
 * and a stop token, lets the event loop run until the panel is visible, acts on it, and awaits the
 * task for a path or nullopt. The panel and the replace alert are looked up by object name among
 * the children of the fixture's window, which is shown before the test body runs. A started task
 * has to be ended by accepting, rejecting or stopping it before its result can be awaited.
 */
#include "pdfservices/ui/PDFExportDestinationPanel.h"

#include "WidgetTestSupport.h"
#include "support/Await.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace PDFExportDestination;

// The result of waitUntil is dropped, so visibility is tested again at the end: a timeout gives
// null, which callers must assert on before using the panel.
QFileDialog* waitForPanel(QWidget& window)
{
    QFileDialog* panel = nullptr;
    waitUntil([&] {
        // Looked up afresh on each poll, because the panel may not exist until the event loop has
        // run.
        panel = window.findChild<QFileDialog*>(QStringLiteral("pdfExportPanel"));
        return panel && panel->isVisible();
    });
    return panel && panel->isVisible() ? panel : nullptr;
}

// Same polling as waitForPanel; null means no visible alert turned up in time.
QMessageBox* waitForReplaceAlert(QWidget& window)
{
    QMessageBox* alert = nullptr;
    waitUntil([&] {
        alert = window.findChild<QMessageBox*>(QStringLiteral("pdfExportReplaceAlert"));
        return alert && alert->isVisible();
    });
    return alert && alert->isVisible() ? alert : nullptr;
}

// Matches the exact visible caption. If none matches, ADD_FAILURE marks the test as failed but
// does not stop it, so the caller carries on with the alert still open.
void clickButton(QMessageBox* alert, const QString& title)
{
    for (QAbstractButton* button : alert->buttons()) {
        if (button->text() == title) {
            button->click();
            return;
        }
    }
    ADD_FAILURE() << "no button " << title.toStdString();
}

// Googletest builds a new fixture for each test, so neither window children nor files carry over.
// The temporary folder is removed together with whatever existing() put in it.
class PDFExportDestinationPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Empties the default store, so the true values read after the first panel opens must have
        // been written by choose() and not left by an earlier run.
        QSettings().clear();
        window.show();
    }

    // Opening for writing creates the file and the QFile destructor closes it, leaving an empty
    // file on disk. That is enough for the name to count as taken.
    QString existing(const QString& name)
    {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return file.fileName();
    }

    QMainWindow window;
    QTemporaryDir folder;
};

TEST(ExpandedSavePanelDefault, WritesTrueOnlyWhereAKeyHasNoValue)
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat);
    settings.setValue(expandedStateKey2, QStringLiteral("kept"));
    registerExpandedSavePanelDefault(settings);
    EXPECT_EQ(settings.value(expandedStateKey), QVariant(true));
    EXPECT_EQ(settings.value(expandedStateKey2), QVariant(QStringLiteral("kept")));
    // A stored false is still a value. The second registration must leave it alone, so the rule
    // depends on whether the key is present, not on whether it is true.
    settings.setValue(expandedStateKey, false);
    registerExpandedSavePanelDefault(settings);
    EXPECT_EQ(settings.value(expandedStateKey).toBool(), false);
}

TEST_F(PDFExportDestinationPanelTest, PanelOffersPDFOnlyAndARefusedNameFallsBack)
{
    // The suggestion contains "/" and ":". The field is expected to show the fallback name, not a
    // cleaned form such as "abc.pdf".
    auto task = choose(QStringLiteral("a/b:c"), folder.path(), {});
    QFileDialog* panel = waitForPanel(window);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("选择 PDF 导出位置"));
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptSave);
    ASSERT_EQ(panel->nameFilters().size(), 1);
    EXPECT_TRUE(panel->nameFilters().first().contains(QStringLiteral("*.pdf")));
    // Canonical paths are compared because the temporary folder may be reached through a symbolic
    // link.
    EXPECT_EQ(QDir(panel->directory()).canonicalPath(), QDir(folder.path()).canonicalPath());
    // "fileNameEdit" is the line edit inside Qt's own widget-based dialog; a native platform
    // dialog would have no such child.
    auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), QStringLiteral("导出.pdf"));
    // The defaults were registered in the standard settings on the way.
    EXPECT_EQ(QSettings().value(expandedStateKey), QVariant(true));
    EXPECT_EQ(QSettings().value(expandedStateKey2), QVariant(true));

    panel->reject();
    EXPECT_EQ(await(std::move(task)), std::nullopt);
}

// Completion happens twice: the suggestion loses its outer spaces and gains ".pdf" before the
// panel opens, and the name picked in the panel gains ".pdf" after it is accepted.
TEST_F(PDFExportDestinationPanelTest, SuggestedNameIsCompletedAndANameWithoutExtensionGetsPdf)
{
    auto task = choose(QStringLiteral("  季度报告 "), folder.path(), {});
    QFileDialog* panel = waitForPanel(window);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text(), QStringLiteral("季度报告.pdf"));
    panel->selectFile(QStringLiteral("结果"));
    // QFileDialog declares accept() protected, so it is called by name through the meta-object
    // system.
    QMetaObject::invokeMethod(panel, "accept");
    const std::optional<QString> chosen = await(std::move(task));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(QFileInfo(*chosen).fileName(), QStringLiteral("结果.pdf"));
    EXPECT_EQ(QFileInfo(*chosen).absoluteDir().canonicalPath(), QDir(folder.path()).canonicalPath());
}

// The name entered is "结果" but the file on disk is "结果.pdf". The clash exists only once the
// extension is added, so checking the name as entered would find nothing.
TEST_F(PDFExportDestinationPanelTest, CompletedNameThatExistsIsConfirmedBeforeItIsReplaced)
{
    existing(QStringLiteral("结果.pdf"));
    auto task = choose(QStringLiteral("x"), folder.path(), {});
    QFileDialog* panel = waitForPanel(window);
    ASSERT_NE(panel, nullptr);
    panel->selectFile(QStringLiteral("结果"));
    QMetaObject::invokeMethod(panel, "accept");
    QMessageBox* alert = waitForReplaceAlert(window);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QStringLiteral("“结果.pdf”已存在。要替换它吗？"));
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    clickButton(alert, QStringLiteral("替换"));
    const std::optional<QString> chosen = await(std::move(task));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(QFileInfo(*chosen).fileName(), QStringLiteral("结果.pdf"));
}

TEST_F(PDFExportDestinationPanelTest, DecliningTheReplacementBringsThePanelBack)
{
    existing(QStringLiteral("结果.pdf"));
    auto task = choose(QStringLiteral("x"), folder.path(), {});
    QFileDialog* first = waitForPanel(window);
    ASSERT_NE(first, nullptr);
    first->selectFile(QStringLiteral("结果"));
    QMetaObject::invokeMethod(first, "accept");
    QMessageBox* alert = waitForReplaceAlert(window);
    ASSERT_NE(alert, nullptr);
    clickButton(alert, QStringLiteral("取消"));

    QFileDialog* again = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QFileDialog* panel : window.findChildren<QFileDialog*>(QStringLiteral("pdfExportPanel"))) {
            // The first panel may still be among the window's children, so it is skipped by
            // address; only a different, visible panel counts as the return.
            if (panel != first && panel->isVisible())
                again = panel;
        }
        return again != nullptr;
    }));
    // The new panel starts from the completed name that was declined, not from the original
    // suggestion "x".
    EXPECT_EQ(again->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text(), QStringLiteral("结果.pdf"));
    again->reject();
    EXPECT_EQ(await(std::move(task)), std::nullopt);
}

TEST_F(PDFExportDestinationPanelTest, CancellingTheTaskClosesThePanelAndGivesNothing)
{
    std::stop_source stop;
    // The upper-case extension already counts as PDF: the field must show "a.PDF", not
    // "a.PDF.pdf".
    auto task = choose(QStringLiteral("a.PDF"), folder.path(), stop.get_token());
    QFileDialog* panel = waitForPanel(window);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text(), QStringLiteral("a.PDF"));
    stop.request_stop();
    EXPECT_EQ(await(std::move(task)), std::nullopt);
    // The answer may arrive before the panel is gone, hence the wait. Hidden and deleted both
    // count as closed.
    EXPECT_TRUE(waitUntil([&] {
        auto* open = window.findChild<QFileDialog*>(QStringLiteral("pdfExportPanel"));
        return !open || !open->isVisible();
    }));
}

} // namespace
