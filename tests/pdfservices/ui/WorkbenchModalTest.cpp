/*
 * Checks how WorkbenchModal::present attaches a dialog to a host window and turns the way it ends
 * into a response code. Most tests start the task, run the event loop until the dialog is visible,
 * end it by an answer, a stop request or destruction, and then await the code. The host comes from
 * WorkbenchModal::window(), which looks at the windows visible at that moment, so each test
 * creates its own windows and lets them go at its end. The last test pins the order in which that
 * host is chosen.
 */
#include "pdfservices/ui/WorkbenchModal.h"

#include "WidgetTestSupport.h"
#include "support/Await.h"

#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

// Counts how often a widget is shown.
class ShowCounter : public QObject {
public:
    int shows = 0;
    // Returning false lets the event continue to the dialog, so the filter observes without
    // changing behaviour.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            ++shows;
        return false;
    }
};

// The stop is requested before present() is called. The counter is needed because a dialog shown
// briefly and closed again would also be invisible at the end.
TEST(WorkbenchModal, CancelledTaskGetsCancelAtOnceAndNothingIsShown)
{
    QMainWindow window;
    window.show();
    QDialog dialog;
    ShowCounter counter;
    dialog.installEventFilter(&counter);
    std::stop_source stop;
    stop.request_stop();
    auto task = WorkbenchModal::present(&dialog, stop.get_token());
    EXPECT_EQ(await(std::move(task)), WorkbenchModal::cancelResponse);
    // One more round of events, so that a show still waiting in the queue would be counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.shows, 0);
    EXPECT_FALSE(dialog.isVisible());
}

TEST(WorkbenchModal, SheetIsWindowModalOnTheWindowAndGivesTheAnswer)
{
    QMainWindow window;
    window.show();
    auto* dialog = new QDialog;
    // Becomes null if the dialog is deleted elsewhere, so the final delete either frees it once or
    // does nothing.
    QPointer<QDialog> guard(dialog);
    auto task = WorkbenchModal::present(dialog, {});
    ASSERT_TRUE(waitUntil([&] { return dialog->isVisible(); }));
    EXPECT_EQ(dialog->parentWidget(), &window);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    // The dialog was created without a parent. Once attached to the window it must still be a
    // top-level window, not a widget embedded in it.
    EXPECT_TRUE(dialog->isWindow());
    dialog->accept();
    EXPECT_EQ(await(std::move(task)), WorkbenchModal::okResponse);
    delete guard.data();
}

// Stop callbacks run on the thread that requests the stop, while widgets may be touched only on
// the GUI thread. The closing therefore has to get back to this thread.
TEST(WorkbenchModal, CancellingTheAwaitingTaskClosesTheOpenSheet)
{
    QMainWindow window;
    window.show();
    QDialog dialog(&window);
    std::stop_source stop;
    auto task = WorkbenchModal::present(&dialog, stop.get_token());
    ASSERT_TRUE(waitUntil([&] { return dialog.isVisible(); }));
    // From another thread, as a worker's cancellation would come.
    std::thread([&] { stop.request_stop(); }).join();
    EXPECT_EQ(await(std::move(task)), WorkbenchModal::cancelResponse);
    EXPECT_FALSE(dialog.isVisible());
}

// No events are processed between the stop and accept(), so both are in place before the task is
// awaited; the earlier cancellation decides the answer.
TEST(WorkbenchModal, CancelWinsOverALateAcceptance)
{
    QMainWindow window;
    window.show();
    QDialog dialog(&window);
    std::stop_source stop;
    auto task = WorkbenchModal::present(&dialog, stop.get_token());
    ASSERT_TRUE(waitUntil([&] { return dialog.isVisible(); }));
    stop.request_stop();
    dialog.accept();
    EXPECT_EQ(await(std::move(task)), WorkbenchModal::cancelResponse);
}

TEST(WorkbenchModal, DialogDestroyedWhileShownGivesCancel)
{
    QMainWindow window;
    window.show();
    auto* dialog = new QDialog(&window);
    auto task = WorkbenchModal::present(dialog, {});
    ASSERT_TRUE(waitUntil([&] { return dialog->isVisible(); }));
    // Nobody has answered the dialog at this point; the waiting task must still finish instead of
    // hanging.
    delete dialog;
    EXPECT_EQ(await(std::move(task)), WorkbenchModal::cancelResponse);
}

TEST(WorkbenchModal, WithoutAWindowTheDialogRunsApplicationModal)
{
    ASSERT_EQ(WorkbenchModal::window(), nullptr);
    QDialog dialog;
    bool sawModal = false;
    // Modality is recorded inside the timer because it can be observed only while the dialog is
    // open. The 7 is an arbitrary code that must come back unchanged.
    QTimer::singleShot(50, [&] {
        sawModal = QApplication::activeModalWidget() == &dialog && dialog.windowModality() == Qt::ApplicationModal;
        dialog.done(7);
    });
    EXPECT_EQ(await(WorkbenchModal::present(&dialog, {})), 7);
    EXPECT_TRUE(sawModal);
}

TEST(WorkbenchModal, SheetWindowIsActiveThenMainThenFirstVisibleWindow)
{
    EXPECT_EQ(WorkbenchModal::window(), nullptr);
    // A widget that was never shown does not qualify as a host.
    QWidget hidden;
    EXPECT_EQ(WorkbenchModal::window(), nullptr);

    // Only a plain visible window: sheets attach to it.
    QWidget plain;
    plain.show();
    ASSERT_TRUE(waitUntil([&] { return plain.isVisible(); }));
    EXPECT_EQ(WorkbenchModal::window(), &plain);
    // The argument is excluded from the choice, and no other window is visible, so nothing is
    // left.
    EXPECT_EQ(WorkbenchModal::window(&plain), nullptr);

    QDialog dialog(&plain);
    auto task = WorkbenchModal::present(&dialog, {});
    ASSERT_TRUE(waitUntil([&] { return dialog.isVisible(); }));
    EXPECT_EQ(dialog.parentWidget(), &plain);
    dialog.reject();
    EXPECT_EQ(await(std::move(task)), WorkbenchModal::cancelResponse);

    // A main window beats another visible window unless that one is active.
    QMainWindow main;
    main.show();
    ASSERT_TRUE(waitUntil([&] { return main.isVisible(); }));
    QApplication::setActiveWindow(&plain);
    EXPECT_EQ(WorkbenchModal::window(), &plain);
    // With no active window the preference for a main window applies, so the answer changes from
    // plain to main although both stay visible.
    QApplication::setActiveWindow(nullptr);
    EXPECT_EQ(WorkbenchModal::window(), &main);
    // The dialog being presented never hosts itself.
    EXPECT_EQ(WorkbenchModal::window(&main), &plain);
}

} // namespace
