#pragma once

#include "app/FileDropFeedback.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QStringList>

#include <memory>
#include <optional>

class FileDropRouter;
class QDropEvent;
class QMimeData;
class QWidget;

// Makes one top-level widget (the main window) the application's only file drop destination and
// turns the drags over it into feedback and deliveries for the visible page's route.
//
// Installed from outside as an event filter, so the window class stays free of drop logic: the
// window accepts drops, every descendant widget is made to refuse them (also widgets added later),
// and text editors take only plain and rich text drags that carry no URL. A drag with URLs that
// reaches a descendant is passed up to the window, so a file dropped on a text field never lands
// in its text.
//
// On every drag event the window checks whether the route can accept now, whether the source
// allows copying and whether the pointer lies in the safe drop zone; it offers a copy only when
// all hold. Feedback and dropped files reach the route from posted jobs only, and only while the
// route is the one they were computed for. Every handler writes "DragDrop" trace lines.
// Child of the window it serves; main thread only.
class FileDropWindow : public QObject {
    Q_OBJECT
public:
    // The decision for the drag currently over the window.
    struct HoverState {
        Qt::DropAction operation = Qt::IgnoreAction; // CopyAction when a drop would be accepted here
        FileDropFeedback feedback = FileDropFeedback::idle;
        bool inSafeZone = false;
        bool operator==(const HoverState&) const = default;
    };

    // The facts one drag event is decided from.
    struct DragCheck {
        bool hasRoute = false;
        bool canAccept = false;           // the route's answer; false without route
        Qt::DropActions mask;             // the source's actions & CopyAction; none without drag
        bool inSafeZone = false;          // false without drag
        bool operator==(const DragCheck&) const = default;
    };

    // Takes `window` as the drop destination (and as parent). When it is a WorkbenchWindow, its
    // fileDropRouteInvalidated() invalidates the route.
    explicit FileDropWindow(QWidget* window);
    ~FileDropWindow() override;

    // The drop window serving the top-level widget of `widget`; null when there is none.
    static FileDropWindow* of(const QWidget* widget);

    QWidget* window() const { return window_; }
    FileDropRouter& router() const { return *router_; }

    // Forgets the current route: logs the revision before the change, clears the router's
    // destination (raising its revision), drops the hover state and enqueues idle.
    void invalidateFileDropRoute();

    const std::optional<HoverState>& hoverState() const { return hoverState_; }
    FileDropFeedback feedback() const { return feedback_; }
    quint64 feedbackRevision() const { return feedbackRevision_; }
    quint64 feedbackSequence() const { return feedbackSequence_; }

    // The content layout rectangle in window coordinates (top-left origin): the central widget of a
    // main window, else the whole widget.
    QRectF contentLayoutRect() const;

    // Whether `point` lies in the safe drop zone of `contentLayoutRect` (window coordinates, origin
    // top-left, y down): bands of up to 24 pt left and right, 16 pt at the top and 24 pt at the
    // bottom are outside, so y must lie in (top + 16, bottom − 24] and x in [left + inset,
    // right − inset). A rectangle 40 pt tall or less has no zone. With `excludedRect` (the focused
    // editor), points within 4 pt of it are outside as well.
    static bool isInSafeDropZone(QPointF point, const QRectF& contentLayoutRect,
                                 const std::optional<QRectF>& excludedRect = std::nullopt);

    // Whether a text editor may take data of MIME type `format`: text/plain (with any parameters),
    // text/rtf, application/rtf, text/richtext.
    static bool isAllowedTextType(const QString& format);
    // The allowed text types of `formats`, in their order.
    static QStringList stripFileDragTypes(const QStringList& formats);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Handler { entered, updated, exited, ended, prepare, perform };

    // Makes `widget` and its descendants refuse drops (editors keep theirs) and watches them.
    void adopt(QWidget* widget);
    bool filterDescendantDrag(QWidget* widget, QEvent* event);
    bool handleWindowDrag(QEvent* event);

    DragCheck checkDrag(const QDropEvent* event) const;
    std::optional<QRectF> focusedEditorRect() const;
    void enqueueFeedback(FileDropFeedback feedback);
    void logEntry(Handler handler) const;
    void log(Handler handler, const QElapsedTimer& started, const DragCheck& check, qsizetype urlCount,
             quint64 result) const;

    void dragEntered(QDropEvent* event);
    void dragUpdated(QDropEvent* event);
    void dragExited(Handler handler);
    void dropped(QDropEvent* event);
    bool performDrop(QDropEvent* event);

    QPointer<QWidget> window_;
    FileDropRouter* router_;
    FileDropFeedback feedback_ = FileDropFeedback::idle;
    quint64 feedbackRevision_ = 0;
    quint64 feedbackSequence_ = 0;
    std::optional<HoverState> hoverState_;
    bool fileDragInside_ = false; // a drag with URLs entered and has neither left nor dropped
    // The text-only copy of the drag data an editor is handed; lives until the next editor drag.
    std::unique_ptr<QMimeData> editorData_;
};
