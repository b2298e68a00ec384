/*
 * Checks how a window takes file drags: where a drop is allowed, which route answers, and when
 * feedback and files reach the page. Two static helpers are tested with plain values, the router
 * on its own, and the rest with events sent to a real main window. The drop window decides inside
 * the event handler but posts feedback and deliveries, so a `RecordingRoute` is read only after
 * `runPostedJobs`. Qt sends moves and drops to the widget that accepted the enter, so a drag has
 * to begin with `enter`.
 */
#include "FileDropTestSupport.h"

#include "app/FileDropRouter.h"
#include "app/FileDropWindow.h"
#include "pdfservices/WorkbenchTab.h"

#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace filedroptest;

namespace {

constexpr int windowWidth = 600;
constexpr int windowHeight = 400;
const QPoint centre(300, 200);

// A main window whose content area is the whole window, with the drop window attached and a route
// registered as the visible page's.
class FileDropWindowTest : public ::testing::Test {
protected:
    // The fresh random id makes this a new registration, which brings the router to revision 1.
    // The callbacks from `route.route()` point back into `route`, so the recorder must outlive any
    // work still queued for it.
    void SetUp() override
    {
        window.setCentralWidget(page);
        window.resize(windowWidth, windowHeight);
        drops = new FileDropWindow(&window);
        window.show();
        drops->router().setRoute(route.route(), QUuid::createUuid(), WorkbenchTab::merge);
    }
    void TearDown() override
    {
        // Ends any drag a test left open, so the next test starts without a drop target.
        leave(&window);
        runPostedJobs();
    }

    QMainWindow window;
    QWidget* page = new QWidget;
    FileDropWindow* drops = nullptr;
    RecordingRoute route;
    // Kept in the fixture and not in the test that uses it, as the leave in `TearDown` can still
    // post feedback to this route.
    RecordingRoute otherRoute;
};

} // namespace

// The zone is half-open: x includes its left edge but not its right one, y its bottom edge but not
// its top one. For 600 by 400 that is x in [24, 576) and y in (16, 376], so y = 16 is outside and
// y = 376 inside. The bands are measured from the content rectangle, not the window: with its top
// at 50, the zone begins below 66.
TEST(FileDropSafeZoneTest, BandsAndEditorMarginFollowTheZoneRule)
{
    const QRectF content(0, 0, 600, 400);
    const QRectF editor(100, 100, 100, 30); // x in [100, 200), y in (100, 130]
    // Narrow content shrinks the side inset to half of the width less one, so the zone stays 1
    // wide: 49 gives (49 - 1) / 2 = 24 and [24, 25), 30 gives 14.5 and [14.5, 15.5). Height has no
    // such rule, so the bands of 16 and 24 use up a height of 40. The editor cases fit a margin of
    // 4 with the same edge rule: x in [96, 204) and y in (96, 134] are refused.
    const struct {
        const char* name;
        QRectF rect;
        QPointF point;
        // The editor to keep clear of; empty when there is none.
        std::optional<QRectF> excluded;
        bool inside;
    } cases[] = {
        {"centre", content, {300, 200}, {}, true},
        {"16 pt below the top is outside", content, {300, 16}, {}, false},
        {"just below the top band", content, {300, 16.5}, {}, true},
        {"24 pt above the bottom is inside", content, {300, 376}, {}, true},
        {"in the bottom band", content, {300, 376.5}, {}, false},
        {"left band edge is inside", content, {24, 200}, {}, true},
        {"in the left band", content, {23.5, 200}, {}, false},
        {"right band edge is outside", content, {576, 200}, {}, false},
        {"just left of the right band", content, {575.5, 200}, {}, true},
        {"content offset by a toolbar", QRectF(0, 50, 600, 350), {300, 60}, {}, false},
        {"content offset, below its top band", QRectF(0, 50, 600, 350), {300, 67}, {}, true},
        {"40 pt tall has no zone", QRectF(0, 0, 600, 40), {300, 20}, {}, false},
        {"width 49 gives an inset of 24", QRectF(0, 0, 49, 100), {24, 50}, {}, true},
        {"width 49, left of the inset", QRectF(0, 0, 49, 100), {23.9, 50}, {}, false},
        {"width 49, zone is 1 wide", QRectF(0, 0, 49, 100), {25, 50}, {}, false},
        {"width 30 gives an inset of 14.5", QRectF(0, 0, 30, 100), {14.5, 50}, {}, true},
        {"width 30, inside the inset", QRectF(0, 0, 30, 100), {14.4, 50}, {}, false},
        {"width 30, right edge", QRectF(0, 0, 30, 100), {15.5, 50}, {}, false},
        {"width 1 gives no inset", QRectF(0, 0, 1, 100), {0, 50}, {}, true},
        {"width 0 has no zone", QRectF(0, 0, 0, 100), {0, 50}, {}, false},
        {"3 pt left of the editor", content, {97, 115}, editor, false},
        {"5 pt left of the editor", content, {95, 115}, editor, true},
        {"3 pt right of the editor", content, {202, 115}, editor, false},
        {"5 pt right of the editor", content, {204, 115}, editor, true},
        {"3 pt above the editor", content, {150, 97}, editor, false},
        {"5 pt above the editor", content, {150, 95}, editor, true},
        {"3 pt below the editor", content, {150, 133}, editor, false},
        {"5 pt below the editor", content, {150, 135}, editor, true},
        {"on the editor", content, {150, 115}, editor, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileDropWindow::isInSafeDropZone(c.point, c.rect, c.excluded), c.inside) << c.name;
}

// A parameter after the type does no harm, but the type itself must match in full:
// `text/plain;charset=utf-8` stays, while `text/plainx` goes although it begins alike. The order
// of the offered types is kept.
TEST(FileDropSafeZoneTest, EditorsKeepOnlyPlainAndRichTextTypes)
{
    const QStringList offered{QStringLiteral("text/uri-list"), QStringLiteral("text/plain;charset=utf-8"),
                              QStringLiteral("text/html"), QStringLiteral("text/rtf"), QStringLiteral("image/png"),
                              QStringLiteral("application/rtf"), QStringLiteral("text/plain"),
                              QStringLiteral("text/richtext"), QStringLiteral("application/x-qt-image"),
                              QStringLiteral("text/plainx")};
    EXPECT_EQ(FileDropWindow::stripFileDragTypes(offered),
              (QStringList{QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("text/rtf"),
                           QStringLiteral("application/rtf"), QStringLiteral("text/plain"),
                           QStringLiteral("text/richtext")}));
}

TEST_F(FileDropWindowTest, RoutesADroppedFileToTheVisiblePage)
{
    const auto data = fileDrag({QStringLiteral("/tmp/a.pdf"), QStringLiteral("/tmp/b c.pdf")});
    const Outcome entered = enter(&window, centre, *data);
    EXPECT_TRUE(entered.accepted);
    // The drag offers both copy and move, and the window settles on copy.
    EXPECT_EQ(entered.action, Qt::CopyAction);
    const Outcome moved = move(&window, centre, *data);
    EXPECT_TRUE(moved.accepted);
    EXPECT_EQ(moved.action, Qt::CopyAction);
    runPostedJobs();
    // Enter and move came to the same decision, so the page hears of it once.
    EXPECT_EQ(route.events, QStringList{QStringLiteral("targeted")});

    const Outcome dropped = drop(&window, centre, *data);
    EXPECT_TRUE(dropped.accepted);
    EXPECT_EQ(dropped.action, Qt::CopyAction);
    // Nothing reaches the page from inside the drop handler.
    EXPECT_EQ(route.events.size(), 1);
    runPostedJobs();
    // The page leaves its targeted state before the files arrive.
    EXPECT_EQ(route.events, (QStringList{QStringLiteral("targeted"), QStringLiteral("idle"), QStringLiteral("receive 2")}));
    ASSERT_EQ(route.received.size(), 2);
    ASSERT_TRUE(route.received[0].succeeded());
    EXPECT_EQ(route.received[0].value()->path(), QStringLiteral("/tmp/a.pdf"));
    EXPECT_EQ(route.received[1].value()->path(), QStringLiteral("/tmp/b c.pdf"));
    EXPECT_FALSE(drops->hoverState());
}

TEST_F(FileDropWindowTest, RefusesByPositionSourceAndRoute)
{
    // A position in a band gives idle, while a source that offers no copy or a page that is busy
    // gives rejected. All of them refuse the drag, but only the second group may make the page
    // show a rejection.
    const struct {
        const char* name;
        QPoint pos;
        Qt::DropActions actions;
        bool canAccept;
        QString feedback;
    } cases[] = {
        {"bottom band", QPoint(300, 390), Qt::CopyAction, true, QStringLiteral("idle")},
        {"top band", QPoint(300, 10), Qt::CopyAction, true, QStringLiteral("idle")},
        {"side band", QPoint(5, 200), Qt::CopyAction, true, QStringLiteral("idle")},
        {"source offers only a link", centre, Qt::LinkAction, true, QStringLiteral("rejected")},
        {"source offers only a move", centre, Qt::MoveAction, true, QStringLiteral("rejected")},
        {"page busy", centre, Qt::CopyAction | Qt::MoveAction, false, QStringLiteral("rejected")},
    };
    const auto data = fileDrag({QStringLiteral("/tmp/a.pdf")});
    for (const auto& c : cases) {
        // Each case starts from an acceptable hover, so that its own feedback is a change.
        route.canAccept = true;
        // This hover gives targeted. Its entry is cleared below, so what is recorded afterwards
        // comes from the case's own move.
        enter(&window, centre, *data, Qt::CopyAction);
        runPostedJobs();
        route.events.clear();
        route.canAccept = c.canAccept;
        const Outcome moved = move(&window, c.pos, *data, c.actions);
        EXPECT_FALSE(moved.accepted) << c.name;
        runPostedJobs();
        EXPECT_EQ(route.events, QStringList{c.feedback}) << c.name;
        const Outcome dropped = drop(&window, c.pos, *data, c.actions);
        EXPECT_FALSE(dropped.accepted) << c.name;
        runPostedJobs();
        EXPECT_TRUE(route.received.isEmpty()) << c.name;
    }
}

// The enter is accepted even without a route; the move and the drop are what get refused. If the
// enter were ignored, Qt would not send the window the moves that follow, and a page registered in
// the middle of the drag could not take it up.
TEST_F(FileDropWindowTest, WithoutRouteEveryDragIsRefused)
{
    drops->invalidateFileDropRoute();
    runPostedJobs();
    const auto data = fileDrag({QStringLiteral("/tmp/a.pdf")});
    EXPECT_TRUE(enter(&window, centre, *data).accepted);
    EXPECT_FALSE(move(&window, centre, *data).accepted);
    // With no route to tell, the refusal can be seen only in the window's own hover state.
    EXPECT_EQ(drops->hoverState()->feedback, FileDropFeedback::rejected);
    EXPECT_FALSE(drop(&window, centre, *data).accepted);
    runPostedJobs();
    EXPECT_TRUE(route.events.isEmpty());
}

TEST_F(FileDropWindowTest, DragsWithoutUrlsAreNotTheWindows)
{
    const auto data = textDrag(QStringLiteral("hello"));
    EXPECT_FALSE(enter(&window, centre, *data).accepted);
    runPostedJobs();
    EXPECT_TRUE(route.events.isEmpty());
    EXPECT_FALSE(drops->hoverState());
}

TEST_F(FileDropWindowTest, ADropWithoutFileUrlsDeliversOneUnreadableFailure)
{
    auto data = std::make_unique<QMimeData>();
    // A web address is a URL, so the enter is accepted, but it names no local file. The drop is
    // refused and yet delivers one failed result, so the page still learns that something was
    // dropped.
    data->setUrls({QUrl(QStringLiteral("https://example.com/a.pdf"))});
    EXPECT_TRUE(enter(&window, centre, *data).accepted);
    EXPECT_FALSE(drop(&window, centre, *data).accepted);
    runPostedJobs();
    ASSERT_EQ(route.received.size(), 1);
    EXPECT_FALSE(route.received[0].succeeded());
    try {
        // The result carries its error as an exception pointer, and rethrowing it is how its type
        // and kind can be examined.
        std::rethrow_exception(route.received[0].error());
    } catch (const FileDrop::Failure& failure) {
        EXPECT_EQ(failure.kind(), FileDrop::Failure::Kind::unreadable);
    } catch (...) {
        ADD_FAILURE() << "not a drop failure";
    }
}

TEST_F(FileDropWindowTest, FeedbackIsPostedOnceAndOnlyTheLatestArrives)
{
    const auto data = fileDrag({QStringLiteral("/tmp/a.pdf")});
    enter(&window, centre, *data);
    const quint64 afterEnter = drops->feedbackSequence();
    // These points run from x = 300 to 319 at y = 200, all inside the safe zone.
    for (int i = 0; i < 20; ++i)
        move(&window, centre + QPoint(i, 0), *data);
    // The pointer moved but the decision did not: nothing more was posted.
    EXPECT_EQ(drops->feedbackSequence(), afterEnter);
    // y = 395 is past the zone's last value of 376, so the decision turns to idle while the
    // targeted job is still waiting.
    move(&window, QPoint(300, 395), *data);
    runPostedJobs();
    // The targeted value was superseded before its job ran.
    EXPECT_EQ(route.events, QStringList{QStringLiteral("idle")});
    // The page has already been told idle, so the leave adds no second entry.
    leave(&window);
    runPostedJobs();
    EXPECT_EQ(route.events, QStringList{QStringLiteral("idle")});
}

TEST_F(FileDropWindowTest, WorkQueuedForAnEarlierRouteIsDropped)
{
    const auto data = fileDrag({QStringLiteral("/tmp/a.pdf")});
    // No jobs run until the second route is in place, so all that the first drag posted is still
    // queued when the revision goes from 1 to 2 with the withdrawal and to 3 with the new route.
    // The old page must not hear of it any more, and the new one was never the target.
    enter(&window, centre, *data);
    move(&window, centre, *data);
    EXPECT_TRUE(drop(&window, centre, *data).accepted);
    // The tab changes before the delivery runs; the next page publishes under a new generation.
    drops->invalidateFileDropRoute();
    RecordingRoute& next = otherRoute;
    drops->router().setRoute(next.route(), QUuid::createUuid(), WorkbenchTab::split);
    runPostedJobs();
    EXPECT_TRUE(route.events.isEmpty());
    EXPECT_TRUE(route.received.isEmpty());
    EXPECT_TRUE(next.events.isEmpty());
    EXPECT_TRUE(next.received.isEmpty());
    // The new page hears from the first drag event after it published.
    enter(&window, centre, *data);
    runPostedJobs();
    EXPECT_EQ(next.events, QStringList{QStringLiteral("targeted")});
}

TEST_F(FileDropWindowTest, AFocusedTextFieldNeverReceivesADroppedFileAsText)
{
    auto* layout = new QVBoxLayout(page);
    // The margins keep the field clear of the bands, so a refusal over it comes from the editor
    // rule alone.
    layout->setContentsMargins(100, 100, 100, 100);
    auto* field = new QLineEdit; // added after the drop window was attached
    layout->addWidget(field);
    layout->addStretch();
    window.show();
    window.activateWindow();
    // The field has the application's focus only while its window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    ASSERT_EQ(window.focusWidget(), field);

    // The drag carries the path as text next to the URL, so a field that took it would insert
    // `/tmp/a.pdf`.
    const auto data = fileDrag({QStringLiteral("/tmp/a.pdf")});
    const QPoint onField(field->width() / 2, field->height() / 2);
    enter(field, onField, *data);
    move(field, onField, *data);
    EXPECT_FALSE(drop(field, onField, *data).accepted);
    runPostedJobs();
    EXPECT_TRUE(field->text().isEmpty());
    // The window took the drag and refused it: the pointer was on the focused editor.
    EXPECT_TRUE(route.received.isEmpty());

    // Away from the editor the same drag is the page's.
    const QPoint away = field->mapTo(&window, QPoint(0, 0)) + QPoint(field->width() / 2, field->height() + 40);
    // This point lies 40 below the field, well beyond the margin around a focused editor.
    enter(&window, away, *data);
    move(&window, away, *data);
    EXPECT_TRUE(drop(&window, away, *data).accepted);
    runPostedJobs();
    EXPECT_EQ(route.received.size(), 1);
    EXPECT_TRUE(field->text().isEmpty());

    // Text still drags into the field.
    const auto text = textDrag(QStringLiteral("A12"));
    EXPECT_TRUE(enter(field, onField, *text).accepted);
    move(field, onField, *text);
    drop(field, onField, *text);
    EXPECT_EQ(field->text(), QStringLiteral("A12"));
}

TEST_F(FileDropWindowTest, WidgetsAddedLaterAreNoDropTargets)
{
    auto* layout = new QVBoxLayout(page);
    auto* list = new QListWidget;
    // This mode asks for drops on the list, and the checks below expect them to be off once the
    // posted events have run.
    list->setDragDropMode(QAbstractItemView::DragDrop);
    auto* notes = new QTextEdit;
    layout->addWidget(list);
    layout->addWidget(notes);
    window.show();
    runPostedJobs();
    EXPECT_FALSE(list->acceptDrops());
    EXPECT_FALSE(list->viewport()->acceptDrops());

    // A list that turns drops on again after it was shown still passes file drags to the window.
    list->viewport()->setAcceptDrops(true);
    const auto data = fileDrag({QStringLiteral("/tmp/a.pdf")});
    const QPoint inList(list->viewport()->width() / 2, list->viewport()->height() / 2);
    // Although the viewport accepts drops again, the window has to end up as the target: the page
    // gets one result and the list no new item.
    EXPECT_TRUE(enter(list->viewport(), inList, *data).accepted);
    move(list->viewport(), inList, *data);
    EXPECT_TRUE(drop(list->viewport(), inList, *data).accepted);
    runPostedJobs();
    EXPECT_EQ(route.received.size(), 1);
    EXPECT_EQ(list->count(), 0);

    // A text view takes text but never the file's path.
    const QPoint inNotes(notes->viewport()->width() / 2, notes->viewport()->height() / 2);
    // Only the text is checked here: whatever becomes of the drop, the path must not appear in the
    // view.
    enter(notes->viewport(), inNotes, *data);
    move(notes->viewport(), inNotes, *data);
    drop(notes->viewport(), inNotes, *data);
    EXPECT_TRUE(notes->toPlainText().isEmpty());
    // The two forms hold different words, so the content shows which one was inserted; the HTML
    // would have left `bold words`.
    auto rich = std::make_unique<QMimeData>();
    rich->setText(QStringLiteral("plain words"));
    rich->setHtml(QStringLiteral("<b>bold words</b>"));
    EXPECT_TRUE(enter(notes->viewport(), inNotes, *rich).accepted);
    move(notes->viewport(), inNotes, *rich);
    drop(notes->viewport(), inNotes, *rich);
    // HTML is not among the editor types: the plain text is what lands.
    EXPECT_EQ(notes->toPlainText(), QStringLiteral("plain words"));
}

TEST_F(FileDropWindowTest, TracesEveryHandlerUnderTheBundleCategory)
{
    // Capturing begins after `SetUp`, so the registration made there is not among the lines. No
    // jobs are run in this test, as the handlers write their lines directly.
    LogCapture log(QStringLiteral("com.veltrane.quillmark.DragDrop"));
    const auto data = fileDrag({QStringLiteral("/tmp/a.pdf"), QStringLiteral("/tmp/b.pdf")});
    enter(&window, centre, *data);
    move(&window, centre, *data);                     // unchanged: no line
    move(&window, QPoint(300, 395), *data);           // into the band
    leave(&window);
    enter(&window, centre, *data);
    // A single drop writes three pairs of lines: prepare, perform and ended. The URLs are counted
    // in perform alone, hence 2 there and 0 in the others.
    drop(&window, centre, *data);
    // The logged revision is that of the route being withdrawn, 1 from `SetUp`.
    drops->invalidateFileDropRoute();
    const QString full = QStringLiteral(" hasRoute=true canAccept=true inSafeZone=true mask=1");
    // The first move is missing because it changed nothing; the one into the band writes an exit
    // line without an enter line.
    EXPECT_EQ(log.lines(),
              (QStringList{
                  QStringLiteral("draggingEntered phase=enter"),
                  QStringLiteral("draggingEntered phase=exit elapsedUs=#") + full + QStringLiteral(" urlCount=0 result=1"),
                  QStringLiteral("draggingUpdated phase=exit elapsedUs=# hasRoute=true canAccept=true inSafeZone=false "
                                 "mask=1 urlCount=0 result=0"),
                  QStringLiteral("draggingExited phase=enter"),
                  QStringLiteral("draggingExited phase=exit elapsedUs=# hasRoute=true canAccept=true inSafeZone=false "
                                 "mask=0 urlCount=0 result=0"),
                  QStringLiteral("draggingEntered phase=enter"),
                  QStringLiteral("draggingEntered phase=exit elapsedUs=#") + full + QStringLiteral(" urlCount=0 result=1"),
                  QStringLiteral("prepareForDragOperation phase=enter"),
                  QStringLiteral("prepareForDragOperation phase=exit elapsedUs=#") + full +
                      QStringLiteral(" urlCount=0 result=1"),
                  QStringLiteral("performDragOperation phase=enter"),
                  QStringLiteral("performDragOperation phase=exit elapsedUs=#") + full +
                      QStringLiteral(" urlCount=2 result=1"),
                  QStringLiteral("draggingEnded phase=enter"),
                  QStringLiteral("draggingEnded phase=exit elapsedUs=# hasRoute=true canAccept=true inSafeZone=false "
                                 "mask=0 urlCount=0 result=0"),
                  QStringLiteral("route invalidated revision=1"),
              }));
}

TEST(FileDropRouterTest, RegistersAndLogsOnlyANewIdentity)
{
    LogCapture log(QStringLiteral("com.veltrane.quillmark.DragDrop"));
    // The router works without a window here. A known id keeps the revision, while a new id or a
    // clearing raises it by one: 1, still 1 after the second call, then 2 and 3.
    FileDropRouter router;
    RecordingRoute first;
    RecordingRoute second;
    const QUuid id = QUuid::createUuid();
    router.setRoute(first.route(), id, WorkbenchTab::split);
    EXPECT_EQ(router.revision(), 1u);
    // Publishing again under the same id replaces the callbacks only.
    router.setRoute(second.route(), id, WorkbenchTab::split);
    EXPECT_EQ(router.revision(), 1u);
    // Calling the stored callback shows whose it is: the second recorder's, although the revision
    // stayed at 1.
    router.destination()->route.update(FileDropFeedback::targeted);
    EXPECT_TRUE(first.events.isEmpty());
    EXPECT_EQ(second.events, QStringList{QStringLiteral("targeted")});
    router.setRoute(first.route(), QUuid::createUuid(), WorkbenchTab::watermark);
    EXPECT_EQ(router.revision(), 2u);
    router.clearDestination();
    EXPECT_FALSE(router.destination());
    EXPECT_EQ(router.revision(), 3u);
    // Neither the repeated registration nor `clearDestination` leaves a line.
    EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("route registered page=3 revision=1"),
                                        QStringLiteral("route registered page=4 revision=2")}));
}
