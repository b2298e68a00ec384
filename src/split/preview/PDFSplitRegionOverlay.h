#pragma once

#include "split/engine/PDFSplitModel.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>

#include <functional>
#include <optional>

class PDFSplitSourcePDFView;
class QMouseEvent;
class QPainter;

// The content-region and text logic over the source page. It is no widget of its own (a sibling
// over the page would swallow the page's events): it filters the page view's events and paints
// through the view. For each plain or Shift left press on the page it decides between a text
// selection (the press is on or beside a character, no Shift, inside the region when there is one)
// and drawing the region (blank page, Shift, outside the region, no text layer); every other event
// (wheel, other buttons, presses with Ctrl, Alt or Meta, editing off) goes to the page view. It
// shows the matching cursor while the pointer moves over an active window, draws the region or the
// rubber band (accent fill at 0.12, a 2-point dashed accent line inside the edge) and reports a
// finished region as fractions of the displayed page, origin top-left.
// Coordinates are the page view's (y down), like the region's. GUI thread only.
class PDFSplitRegionOverlay : public QObject {
    Q_OBJECT
public:
    using UpdateRegion = std::function<void(std::optional<PDFSplit::Region>)>;
    enum class Cursor { arrow, ibeam, crosshair };

    explicit PDFSplitRegionOverlay(QObject* parent = nullptr);

    // Installs the overlay on `pdf` (once): its events and its paint.
    void attach(PDFSplitSourcePDFView* pdf);
    PDFSplitSourcePDFView* pdf() const { return pdf_; }

    void setUpdateRegion(UpdateRegion update) { updateRegion_ = std::move(update); }
    // Turning editing off drops a drag in progress and erases its rubber band.
    void setCanEdit(bool canEdit);
    bool canEdit() const { return canEdit_; }
    // Redraws when the region appeared, disappeared or changed.
    void setRegion(std::optional<PDFSplit::Region> region);
    const std::optional<PDFSplit::Region>& region() const { return region_; }
    // While true (the page shown is not the current file's yet) presses on the page are swallowed:
    // no region or selection may land in another file's rule.
    void setStale(bool stale);
    bool isStale() const { return stale_; }

    // The displayed region, intersected with the page, or nothing.
    std::optional<QRectF> regionFrame() const;
    // The rectangle drawn now (rubber band or region), or nothing.
    std::optional<QRectF> drawnRect() const;
    bool dragging() const { return drag_.has_value(); }
    Cursor cursor() const { return cursor_; }

    // The text anchor a press (`press` true) or a hover at `point` finds, or nothing (region).
    std::optional<QPointF> textAnchor(QPointF point, Qt::KeyboardModifiers modifiers, bool press) const;
    // Works out the cursor for a pointer at `point`; unless forced, a move under 2.5 pt within
    // 0.016 s of the last probe changes nothing. `time` is the event time in milliseconds.
    void updateCursor(QPointF point, Qt::KeyboardModifiers modifiers, quint64 time, bool force);

    void redraw();
    void paint(QPainter& painter) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Interaction { text, region };
    struct Drag {
        int page = 0;
        QPointF start;
        Interaction interaction = Interaction::region;
        QPointF anchor;
        std::optional<QRectF> area;
        QPointF current;
        bool moved = false;
    };

    QRectF pageFrame() const;
    bool press(QMouseEvent* event);
    void move(QMouseEvent* event);
    void release(QMouseEvent* event);
    void clearIfOutside(QPointF point);
    void selectText(const Drag& drag, QPointF end);
    void applyCursor(Cursor cursor);

    QPointer<PDFSplitSourcePDFView> pdf_;
    // The filtered widget as a plain object: the view sends events while its base class is being
    // destroyed, when the typed pointer must no longer be read.
    const QObject* filtered_ = nullptr;
    UpdateRegion updateRegion_;
    bool canEdit_ = false;
    std::optional<PDFSplit::Region> region_;
    bool stale_ = false;
    std::optional<Drag> drag_;
    std::optional<QPointF> lastProbePoint_;
    quint64 lastProbeTime_ = 0;
    bool probed_ = false;
    Cursor cursor_ = Cursor::arrow;
};
