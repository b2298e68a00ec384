/*
 * Catches the drag events of a window and its child widgets, decides whether a file drag may be
 * dropped at its position, and passes the outcome to the page registered in the router. The event
 * filter turns file drags away from the children so that they reach the window, while text editors
 * still get a text-only copy of other drags. Each window event is measured by checkDrag; decide
 * turns that into an action and a feedback for enter and move, and a drop tests the same values
 * itself. Pages are called back through the event queue, guarded by the router's revision, so
 * calls meant for a cleared route are dropped.
 */
#include "app/FileDropWindow.h"

#include "app/FileDropLog.h"
#include "app/FileDropRouter.h"
#include "app/WorkbenchWindow.h"
#include "pdfservices/PickedFile.h"
#include "ui/WorkbenchFileDropRule.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QChildEvent>
#include <QComboBox>
#include <QDropEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QUrl>

#include <algorithm>

namespace {

constexpr qreal sideBand = 24;
constexpr qreal topBand = 16;
constexpr qreal bottomBand = 24;
constexpr qreal editorMargin = 4;

// Containment as the zone rule was written for y pointing up (minimum edges inside, maximum edges
// outside), mirrored for Qt's y pointing down: left edge in, right edge out, top edge out, bottom
// edge in. An empty rectangle contains nothing.
bool containsFlipped(const QRectF& rect, QPointF point)
{
    // Negated comparisons also treat a NaN size as empty.
    if (!(rect.width() > 0) || !(rect.height() > 0))
        return false;
    return point.x() >= rect.left() && point.x() < rect.left() + rect.width() && point.y() > rect.top() &&
           point.y() <= rect.top() + rect.height();
}

// The focused widgets that edit text, whose neighbourhood is kept free of file drops.
bool editsText(const QWidget* widget)
{
    if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
        qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget))
        return true;
    // A combo box that only offers a list takes no typing, so it does not count.
    const auto* combo = qobject_cast<const QComboBox*>(widget);
    return combo && combo->isEditable();
}

// Lets an editor see only the text part of a drag: the event's data is the platform's, so the
// filtered copy is swapped into the event for the editor's handler.
struct DropEventData : QDropEvent {
    static void replace(QDropEvent& event, const QMimeData* data) { event.*(&DropEventData::m_data) = data; }
};

// The array is indexed by the numeric value of Handler, so both must keep the same order. The
// names end up in the log lines.
const char* handlerName(int handler)
{
    static const char* const names[] = {"draggingEntered", "draggingUpdated",          "draggingExited",
                                        "draggingEnded",   "prepareForDragOperation", "performDragOperation"};
    return names[handler];
}

} // namespace

// The filter object is a child of the window and the router a child of the filter, so both go away
// with the window. Children that already exist are adopted here; later ones arrive through
// ChildAdded in eventFilter.
FileDropWindow::FileDropWindow(QWidget* window)
    : QObject(window), window_(window), router_(new FileDropRouter(this))
{
    window->setAcceptDrops(true);
    window->installEventFilter(this);
    const auto children = window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children)
        adopt(child);
    // In any other kind of window nothing is connected, and the route is only invalidated by a
    // direct call.
    if (auto* workbench = qobject_cast<WorkbenchWindow*>(window))
        connect(workbench, &WorkbenchWindow::fileDropRouteInvalidated, this, &FileDropWindow::invalidateFileDropRoute);
}

FileDropWindow::~FileDropWindow() = default;

// Finds the drop handler for any widget by searching the direct children of its top-level window,
// which is where the constructor places it. Gives null for a null widget or a window without a
// handler.
FileDropWindow* FileDropWindow::of(const QWidget* widget)
{
    if (!widget)
        return nullptr;
    const QWidget* top = widget->window();
    return top ? top->findChild<FileDropWindow*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

// Brings a widget and its whole subtree under this filter. It may run more than once for the same
// widget, as it does for a child that is added and later polished.
void FileDropWindow::adopt(QWidget* widget)
{
    // Other top-level windows (dialogs parented to this one) are drop targets of their own.
    if (!widget || widget->isWindow())
        return;
    // Installing again moves this filter to the front, ahead of filters the widget added itself
    // (a text view's viewport filter would otherwise take the drag first).
    widget->installEventFilter(this);
    // Qt offers a drag to the nearest ancestor that accepts drops, so switching this off lets file
    // drags pass over ordinary widgets to the window. Text editors keep it on for dragged text.
    if (!WorkbenchFileDropRule::isTextDropEditor(widget))
        widget->setAcceptDrops(false);
    const auto children = widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children)
        adopt(child);
}

bool FileDropWindow::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ChildAdded:
    case QEvent::ChildPolished: {
        // ChildAdded comes while the child is still being built (an editor is not yet one); the
        // polish before its first show classifies it again.
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (child && child->isWidgetType())
            adopt(static_cast<QWidget*>(child));
        // Only observed: the widget still has to handle its own child events.
        return false;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::DragLeave:
    case QEvent::Drop:
        if (watched == window_)
            return handleWindowDrag(event);
        if (watched->isWidgetType())
            return filterDescendantDrag(static_cast<QWidget*>(watched), event);
        return false;
    default:
        return false;
    }
}

// Decides what a child widget sees of a drag. Returning false lets the widget's own handler run;
// returning true ends the event here.
bool FileDropWindow::filterDescendantDrag(QWidget* widget, QEvent* event)
{
    // An editor needs the leave to remove its drop cursor.
    if (event->type() == QEvent::DragLeave)
        return false;
    auto* drop = static_cast<QDropEvent*>(event);
    const QMimeData* data = drop->mimeData();
    // A drag that carries URLs counts as a file drag even if it also offers text, so an editor
    // never inserts a path.
    if (WorkbenchFileDropRule::isTextDropEditor(widget) && data && !data->hasUrls()) {
        // The copy is made once per enter and reused for the moves and the drop that follow. The
        // null test covers a move or drop that comes before any copy exists.
        if (event->type() == QEvent::DragEnter || !editorData_) {
            const QStringList allowed = stripFileDragTypes(data->formats());
            if (allowed.isEmpty()) {
                drop->ignore();
                return true;
            }
            // The event stores only a pointer to its data, so the copy lives in a member and
            // outlasts the handler.
            editorData_ = std::make_unique<QMimeData>();
            for (const QString& format : allowed)
                editorData_->setData(format, data->data(format));
        }
        DropEventData::replace(*drop, editorData_.get());
        return false;
    }
    // Ignored, a drag enter travels on to the parents that accept drops: in the end the window.
    drop->ignore();
    return true;
}

// Handles drags that reach the window itself and consumes each of them. The flag fileDragInside_
// pairs every exit with an earlier file enter.
bool FileDropWindow::handleWindowDrag(QEvent* event)
{
    if (event->type() == QEvent::DragLeave) {
        // A leave carries no data to tell files from text. The flag is set only by a file enter,
        // so leaving with dragged text reports no exit.
        if (fileDragInside_) {
            fileDragInside_ = false;
            dragExited(Handler::exited);
        }
        return true;
    }
    auto* drop = static_cast<QDropEvent*>(event);
    // Only file drags are ours; text drags over the window's own surface go nowhere.
    if (!drop->mimeData() || !drop->mimeData()->hasUrls()) {
        drop->ignore();
        return true;
    }
    switch (event->type()) {
    case QEvent::DragEnter:
        fileDragInside_ = true;
        dragEntered(drop);
        break;
    case QEvent::DragMove:
        dragUpdated(drop);
        break;
    case QEvent::Drop:
        // Cleared before the drop is handled, because dropped reports the end itself and a later
        // leave must not report it again.
        fileDragInside_ = false;
        dropped(drop);
        break;
    default:
        break;
    }
    return true;
}

// The area that the safe zone is measured in, in window coordinates. For a main window it is the
// central widget, which leaves out menus, toolbars, docks and the status bar; otherwise it is the
// whole window.
QRectF FileDropWindow::contentLayoutRect() const
{
    if (!window_)
        return {};
    if (const auto* main = qobject_cast<const QMainWindow*>(window_.data())) {
        if (const QWidget* central = main->centralWidget())
            return QRectF(central->mapTo(window_, QPoint(0, 0)), central->size());
    }
    return QRectF(window_->rect());
}

// Tests a point against the content area minus its edge bands and minus the focused editor. All
// arguments must share one coordinate system. For an 800 × 600 area at the origin the zone takes x
// from 24 up to but not including 776, and y above 16 up to and including 576.
bool FileDropWindow::isInSafeDropZone(QPointF point, const QRectF& contentLayoutRect,
                                      const std::optional<QRectF>& excludedRect)
{
    const qreal w = contentLayoutRect.width();
    const qreal h = contentLayoutRect.height();
    // Narrow areas give up part of the side bands: a width of 31 gives an inset of 15 and a zone 1
    // unit wide. An area no taller than 40 ends with zone height 0 and takes no drop at all.
    const qreal inset = std::clamp((w - 1) * 0.5, qreal(0), sideBand);
    const QRectF zone(contentLayoutRect.left() + inset, contentLayoutRect.top() + topBand, w - 2 * inset,
                      std::max(h - topBand - bottomBand, qreal(0)));
    if (!containsFlipped(zone, point))
        return false;
    if (!excludedRect)
        return true;
    // An editor spanning x from 100 to 300 blocks 96 to 304, so a near miss beside the text is not
    // taken as a file drop.
    const QRectF grown = excludedRect->adjusted(-editorMargin, -editorMargin, editorMargin, editorMargin);
    return !containsFlipped(grown, point);
}

bool FileDropWindow::isAllowedTextType(const QString& format)
{
    // Parameters are cut off for plain text only: "text/plain;charset=utf-8" passes, while
    // "text/rtf;charset=utf-8" fails the whole-string comparison below.
    const QString type = format.section(u';', 0, 0).trimmed().toLower();
    if (type == QLatin1String("text/plain"))
        return true;
    // The rich text types take no parameters.
    const QString whole = format.trimmed().toLower();
    return whole == QLatin1String("text/rtf") || whole == QLatin1String("application/rtf") ||
           whole == QLatin1String("text/richtext");
}

QStringList FileDropWindow::stripFileDragTypes(const QStringList& formats)
{
    QStringList kept;
    for (const QString& format : formats) {
        if (isAllowedTextType(format))
            kept.append(format);
    }
    // Original spelling and order are kept, since the caller uses these strings to fetch the data.
    // An empty list means that the drag holds no text an editor may take.
    return kept;
}

// The focused text field in window coordinates, or nothing when the focus is hidden or on a widget
// that does not edit text. Without a value, isInSafeDropZone excludes no area.
std::optional<QRectF> FileDropWindow::focusedEditorRect() const
{
    if (!window_)
        return std::nullopt;
    const QWidget* focus = window_->focusWidget();
    if (!focus || !focus->isVisible() || !editsText(focus))
        return std::nullopt;
    return QRectF(focus->mapTo(window_, QPoint(0, 0)), focus->size());
}

// Gathers the facts a decision rests on, fresh for every event, because the page, the focus and
// the pointer can change during a drag. A null event, as on exit, leaves the zone and mask at
// their defaults but still asks the page whether it can accept.
FileDropWindow::DragCheck FileDropWindow::checkDrag(const QDropEvent* event) const
{
    DragCheck check;
    if (event)
        check.inSafeZone = isInSafeDropZone(event->position(), contentLayoutRect(), focusedEditorRect());
    const auto& destination = router_->destination();
    check.hasRoute = destination.has_value();
    check.canAccept = destination && destination->route.canAccept && destination->route.canAccept();
    // Only the copy bit is kept, so a source that offers nothing but a move ends with an empty
    // mask.
    if (event)
        check.mask = event->possibleActions() & Qt::CopyAction;
    return check;
}

namespace {

struct Decision {
    Qt::DropAction operation;
    FileDropFeedback feedback;
};

// Outside the safe zone the result is ignore and idle, whatever the page says. Inside it, a
// willing page and a copyable drag give copy and targeted; if either is lacking, the result is
// ignore and rejected. A move-only drag over a willing page is therefore shown as rejected.
Decision decide(const FileDropWindow::DragCheck& check)
{
    const bool accept = check.canAccept && check.mask.testFlag(Qt::CopyAction);
    Decision decision{Qt::IgnoreAction, FileDropFeedback::idle};
    if (!check.inSafeZone)
        return decision;
    decision.operation = accept ? Qt::CopyAction : Qt::IgnoreAction;
    decision.feedback = accept ? FileDropFeedback::targeted : FileDropFeedback::rejected;
    return decision;
}

quint64 operationNumber(Qt::DropAction operation)
{
    return operation == Qt::CopyAction ? 1 : 0;
}

} // namespace

void FileDropWindow::dragEntered(QDropEvent* event)
{
    QElapsedTimer started;
    started.start();
    logEntry(Handler::entered);
    const DragCheck check = checkDrag(event);
    const Decision decision = decide(check);
    // Remembered so that the first move logs only if it differs from the enter.
    hoverState_ = HoverState{decision.operation, decision.feedback, check.inSafeZone};
    enqueueFeedback(decision.feedback);
    log(Handler::entered, started, check, 0, operationNumber(decision.operation));
    // Accepted whatever the position: an ignored enter would stop every later move, and the moves
    // decide per position.
    event->setDropAction(decision.operation);
    event->accept();
}

// Moves arrive in quick succession, so a line is logged only when action, feedback or zone differs
// from the last event. The answer to the platform is still given for every move.
void FileDropWindow::dragUpdated(QDropEvent* event)
{
    QElapsedTimer started;
    started.start();
    const DragCheck check = checkDrag(event);
    const Decision decision = decide(check);
    const HoverState hover{decision.operation, decision.feedback, check.inSafeZone};
    const bool changed = !hoverState_ || *hoverState_ != hover;
    hoverState_ = hover;
    enqueueFeedback(decision.feedback);
    if (changed)
        log(Handler::updated, started, check, 0, operationNumber(decision.operation));
    if (decision.operation == Qt::CopyAction) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->setDropAction(Qt::IgnoreAction);
        event->ignore();
    }
}

// Shared end of a hover, called with exited when the drag leaves and with ended after every drop,
// whether or not it succeeded. It forgets the hover and returns the page to idle.
void FileDropWindow::dragExited(Handler handler)
{
    QElapsedTimer started;
    started.start();
    logEntry(handler);
    const DragCheck check = checkDrag(nullptr);
    hoverState_.reset();
    enqueueFeedback(FileDropFeedback::idle);
    log(handler, started, check, 0, 0);
}

// Runs a drop through its stages: prepare checks it, perform hands over the files, and ended
// cleans up. A failed prepare skips perform, and the platform is told copy only if perform
// returned true.
void FileDropWindow::dropped(QDropEvent* event)
{
    QElapsedTimer started;
    started.start();
    logEntry(Handler::prepare);
    const DragCheck check = checkDrag(event);
    const bool prepared = check.canAccept && check.inSafeZone && check.mask.testFlag(Qt::CopyAction);
    log(Handler::prepare, started, check, 0, prepared ? 1 : 0);

    const bool performed = prepared && performDrop(event);
    if (performed) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->setDropAction(Qt::IgnoreAction);
        event->ignore();
    }
    dragExited(Handler::ended);
}

// Checks the drag again, reads the URLs and queues their delivery to the page. Returns false if
// the check fails or no URL could be read.
bool FileDropWindow::performDrop(QDropEvent* event)
{
    QElapsedTimer started;
    started.start();
    logEntry(Handler::perform);
    const DragCheck check = checkDrag(event);
    const auto& destination = router_->destination();
    if (!(check.canAccept && check.inSafeZone && check.mask.testFlag(Qt::CopyAction)) || !destination) {
        log(Handler::perform, started, check, 0, 0);
        return false;
    }
    // The id and revision are captured now and compared at delivery, so a tab change in between
    // discards the files instead of giving them to another page.
    const QUuid id = destination->id;
    const quint64 revision = router_->revision();
    // Read before returning, because the event's data cannot be relied on once the handler has
    // ended. The queued call carries its own copy of the list.
    const QList<QUrl> urls = FileDrop::readURLs(*event->mimeData());
    enqueueFeedback(FileDropFeedback::idle);
    // Posted after the idle feedback: the page leaves its targeted state before the files arrive.
    // Posted even without URLs, so that the page hears that nothing readable came.
    QMetaObject::invokeMethod(
        this,
        [this, id, revision, urls] {
            // Looked up again rather than captured, so callbacks replaced under the same id are
            // the ones used. With this object as context, Qt drops the call if the object is
            // destroyed first.
            const auto& current = router_->destination();
            if (router_->revision() != revision || !current || current->id != id || !current->route.receive)
                return;
            current->route.receive(FileDrop::results(urls));
        },
        Qt::QueuedConnection);
    log(Handler::perform, started, check, urls.size(), urls.isEmpty() ? 0 : 1);
    return !urls.isEmpty();
}

// Posts feedback to the page, skipping repeats. If several changes queue up before the event loop
// runs, only the last is delivered: targeted followed at once by idle reaches the page as idle.
void FileDropWindow::enqueueFeedback(FileDropFeedback feedback)
{
    const quint64 revision = router_->revision();
    // The skip also protects the order of a drop. The idle from dragExited repeats the one from
    // performDrop; posting it again would make the first stale and let the files arrive before the
    // page is idle.
    if (feedback == feedback_ && revision == feedbackRevision_)
        return;
    feedback_ = feedback;
    feedbackRevision_ = revision;
    const quint64 sequence = ++feedbackSequence_;
    QMetaObject::invokeMethod(
        this,
        [this, sequence, revision, feedback] {
            // Only the latest feedback, and only to the route it was computed for.
            if (feedbackSequence_ != sequence || router_->revision() != revision)
                return;
            const auto& destination = router_->destination();
            if (destination && destination->route.update)
                destination->route.update(feedback);
        },
        Qt::QueuedConnection);
}

// Retires the current route. Clearing comes before the feedback so that idle is recorded under the
// new revision, while calls still queued for the old route fail their revision check. With the
// hover forgotten, the next move counts as a change and is logged.
void FileDropWindow::invalidateFileDropRoute()
{
    // Logged before the clearing, so the line shows the revision being retired.
    qCInfo(dragDropLogger).nospace() << "route invalidated revision=" << router_->revision();
    router_->clearDestination();
    hoverState_.reset();
    enqueueFeedback(FileDropFeedback::idle);
}

// The opening line of a stage, closed by the phase=exit line from log. Moves write only the
// closing line.
void FileDropWindow::logEntry(Handler handler) const
{
    qCInfo(dragDropLogger).noquote().nospace() << handlerName(static_cast<int>(handler)) << " phase=enter";
}

// Writes the outcome of a stage with the time since its timer was started. The result is 1 for
// copy or success and 0 otherwise; urlCount is nonzero only when perform has read URLs.
void FileDropWindow::log(Handler handler, const QElapsedTimer& started, const DragCheck& check, qsizetype urlCount,
                         quint64 result) const
{
    const auto boolText = [](bool value) { return value ? "true" : "false"; };
    qCInfo(dragDropLogger).noquote().nospace()
        << handlerName(static_cast<int>(handler)) << " phase=exit elapsedUs=" << quint64(started.nsecsElapsed() / 1000)
        << " hasRoute=" << boolText(check.hasRoute) << " canAccept=" << boolText(check.canAccept)
        << " inSafeZone=" << boolText(check.inSafeZone) << " mask=" << quint64(check.mask.toInt())
        << " urlCount=" << urlCount << " result=" << result;
}
