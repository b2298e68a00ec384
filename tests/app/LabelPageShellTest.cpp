// The label page inside the shell: the default page factory builds it for the label tab, its
// commands reach the menu shortcuts and the window's arrow keys, and the window's CSV session is
// the page's binding.
#include "app/AppDelegate.h"
#include "AppTestSupport.h"
#include "app/WorkbenchContent.h"
#include "app/WorkbenchState.h"
#include "labels/engine/TemplateLibrary.h"
#include "labels/tab/VeltraneStore.h"
#include "labels/tab/VeltraneView.h"
#include "support/LabelFixtures.h"
#include "support/PdfFixtures.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QByteArray labelTemplate()
{
    constexpr double mm = LabelFixtures::pointsPerMillimetre;
    LabelFixtures::Template fixture;
    fixture.size = QSizeF(100 * mm, 120 * mm);
    fixture.symbols.push_back(
        {QStringLiteral("AZ:PLACEHOLDER"), LabelFixtures::square(fixture.size, 66 * mm, 12 * mm, 18 * mm)});
    return LabelFixtures::templatePdf(fixture);
}

} // namespace

TEST(LabelPageShellTest, TheShellsKeysTurnTheLabelPages)
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("shell.pdf"));
    PdfFixtures::writeFile(pdf, labelTemplate());
    const TemplateRecord record = TemplateLibrary::local().importTemplate(pdf, pdf);
    const QString csv = dir.filePath(QStringLiteral("codes.csv"));
    PdfFixtures::writeFile(csv, QByteArray("AZ:ONE\nAZ:TWO\nAZ:THREE\n"));

    QSettings settings(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    AppDelegate::Options options = windowTestOptions(settings, dir.filePath(QStringLiteral("no-pressure-file")));
    auto delegate = std::make_unique<AppDelegate>(options);
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate->window()));
    delegate->window()->activateWindow();
    QApplication::setActiveWindow(delegate->window());
    ASSERT_TRUE(QTest::qWaitForWindowActive(delegate->window()));

    auto page = [&] { return qobject_cast<VeltraneView*>(delegate->content()->activePage()); };
    ASSERT_TRUE(page()) << "the default factory builds the label page";
    VeltraneStore& store = page()->store();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.initialLoadComplete() && !store.isBusy(); }, 30000));
    store.setSelection(record.id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.currentArtwork().has_value(); }, 30000));

    // The window's session is the page's: a link made through the page lands in the state.
    WorkbenchState& state = delegate->state();
    store.associateCSV(csv, std::nullopt, record, [&state] { return state.labelSession(); },
                       PDFPageNumbering::Settings{}, [&state](const QUuid& id, std::optional<LabelCSVSession::Association> a) {
                           LabelCSVSession session = state.labelSession();
                           session.update(id, std::move(a));
                           state.setLabelSession(session);
                       });
    ASSERT_TRUE(QTest::qWaitFor([&] { return page()->selectedCSV().has_value() && !store.isBusy(); }, 30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.actions() && state.actions()->nextPage; }, 5000));
    EXPECT_FALSE(state.actions()->previousPage) << "on code 1 only the next page";

    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : delegate->window();
    QTest::keyClick(target, Qt::Key_BracketRight, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page()->page() == 1; }, 5000)) << "Ctrl+] reaches code 2";
    target = QApplication::focusWidget() ? QApplication::focusWidget() : delegate->window();
    QTest::keyClick(target, Qt::Key_Right);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page()->page() == 2; }, 5000)) << "the right arrow reaches code 3";
    EXPECT_EQ(page()->previewStatusLine(), QStringLiteral("AZ:THREE"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.actions() && !state.actions()->nextPage; }, 5000));
    EXPECT_TRUE(state.actions()->previousPage);

    // Another tab and back: a new page, the list not read again, the link kept.
    state.select(WorkbenchTab::merge);
    EXPECT_FALSE(page());
    state.select(WorkbenchTab::labels);
    ASSERT_TRUE(page());
    EXPECT_FALSE(store.loadingLibrary());
    EXPECT_TRUE(page()->selectedCSV().has_value());

    // Closing the window with a confirmation open: the page goes with it and takes the dialog; the
    // reopened window has a new page, no dialog and none of the old CSV links.
    store.setDeletion(store.selectedRecord());
    QTest::qWait(20);
    ASSERT_TRUE(page()->deleteConfirmation());
    QPointer<QMessageBox> confirmation = page()->deleteConfirmation();
    delegate->window()->close();
    QTest::qWait(20);
    EXPECT_FALSE(page());
    EXPECT_FALSE(confirmation);
    EXPECT_FALSE(store.deletion());
    delegate->openWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate->window()));
    ASSERT_TRUE(page());
    EXPECT_FALSE(page()->deleteConfirmation());
    EXPECT_FALSE(page()->selectedCSV().has_value());

    delegate.reset();
    TemplateLibrary::flushPendingOrders();
}
