/*
 * Shows one page image fitted to the widget, with zoom from 1 to 4 and panning by wheel, keys,
 * scroll bars and drag. zoom_ and offset_ hold the settled view, while magnification_ and
 * translation_ carry a pinch or drag in progress. sheetRect and refreshScrollBars combine the two,
 * so painting and bars follow a gesture before its end folds it into the settled values. offset_
 * is the distance of the page's centre from the widget's: positive values move the page right and
 * down.
 */
#include "preview/ui/PDFPreviewCanvas.h"

#include "preview/ui/PDFPreviewStyle.h"

#include <QLocale>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr double minimumZoom = 1;
constexpr double maximumZoom = 4;
constexpr double dragThreshold = 10;

double clampZoom(double z) { return std::min(std::max(z, minimumZoom), maximumZoom); }

} // namespace

PDFPreviewCanvas::PDFPreviewCanvas(QImage image, std::uint64_t serial, const QString& label, bool flatPaper,
                                   QList<PDFTextHighlight> highlights, QWidget* parent)
    : QWidget(parent), image_(std::move(image)), serial_(serial), flatPaper_(flatPaper), highlights_(std::move(highlights))
{
    setAccessibleName(label);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAttribute(Qt::WA_AcceptTouchEvents);
    button_ = new QPushButton(this);
    // Tab focus only, so a click on the button does not take the keyboard from the canvas.
    button_->setFocusPolicy(Qt::TabFocus);
    button_->setAttribute(Qt::WA_MacSmallSize);
    QFont small = button_->font();
    small.setPixelSize(11);
    button_->setFont(small);
    connect(button_, &QPushButton::clicked, this, &PDFPreviewCanvas::toggleZoom);
    setFocusPolicy(Qt::StrongFocus);
    // Scroll bars over the edges while zoomed: value 0 shows the page's left or top edge.
    horizontal_ = new QScrollBar(Qt::Horizontal, this);
    vertical_ = new QScrollBar(Qt::Vertical, this);
    for (QScrollBar* bar : {horizontal_, vertical_}) {
        bar->setFocusPolicy(Qt::NoFocus);
        bar->hide();
        connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
            // Set while refreshScrollBars writes the bars; reacting then would copy rounded
            // values, and a drag still in progress, back into offset_.
            if (syncingBars_)
                return;
            const QPointF limit = panLimit(zoom_, fittedSize(QSizeF(size()), image_.size()), QSizeF(size()));
            QPointF offset = offset_;
            // The bar runs against the offset: with a limit of 280, value 0 gives 280 (left edge)
            // and value 560 gives -280 (right edge).
            if (bar == horizontal_)
                offset.setX(limit.x() - value);
            else
                offset.setY(limit.y() - value);
            offset_ = clamped(offset, zoom_);
            update();
        });
    }
    // Ctrl+wheel has no end event: a pause of the wheel ends the magnification.
    wheelEnd_.setSingleShot(true);
    wheelEnd_.setInterval(250);
    connect(&wheelEnd_, &QTimer::timeout, this, &PDFPreviewCanvas::endMagnification);
    refreshButton();
}

void PDFPreviewCanvas::setImage(QImage image, std::uint64_t serial)
{
    image_ = std::move(image);
    // A new image under the same serial keeps zoom and pan; a different serial starts again from
    // the fitted page.
    if (serial != serial_) {
        serial_ = serial;
        zoom_ = 1;
        offset_ = QPointF();
    }
    refreshButton();
    update();
}

void PDFPreviewCanvas::setLabel(const QString& label) { setAccessibleName(label); }

void PDFPreviewCanvas::setFlatPaper(bool flat)
{
    flatPaper_ = flat;
    update();
}

void PDFPreviewCanvas::setTextHighlights(QList<PDFTextHighlight> highlights)
{
    highlights_ = std::move(highlights);
    update();
}

QSizeF PDFPreviewCanvas::fittedSize(QSizeF view, QSize image)
{
    if (image.isEmpty())
        return {};
    // Leaves 20 points on each side and takes the tighter scale. A 1200 by 1000 image in a 640 by
    // 840 view gets min(0.8, 0.5), so 600 by 500. The floor of 1 keeps the scale positive in a
    // tiny view.
    const double s = std::min(std::max(view.height() - 40, 1.0) / image.height(), std::max(view.width() - 40, 1.0) / image.width());
    return QSizeF(image.width() * s, image.height() * s);
}

QPointF PDFPreviewCanvas::panLimit(double z, QSizeF fitted, QSizeF view)
{
    // Half of what overhangs the view on each axis, or 0 when the page fits: a fitted width of 600
    // at zoom 2 in a 640 view gives (1200 - 640) / 2 = 280.
    return QPointF(std::max((z * fitted.width() - view.width()) / 2, 0.0), std::max((z * fitted.height() - view.height()) / 2, 0.0));
}

double PDFPreviewCanvas::effectiveZoom() const { return clampZoom(zoom_ * magnification_); }

QPointF PDFPreviewCanvas::clamped(QPointF offset, double z) const
{
    const QPointF limit = panLimit(z, fittedSize(QSizeF(size()), image_.size()), QSizeF(size()));
    return QPointF(std::clamp(offset.x(), -limit.x(), limit.x()), std::clamp(offset.y(), -limit.y(), limit.y()));
}

QRectF PDFPreviewCanvas::sheetRect() const
{
    const QSizeF fitted = fittedSize(QSizeF(size()), image_.size());
    if (fitted.isEmpty())
        return {};
    const double z = effectiveZoom();
    // The clamp uses the live zoom, so a page shrinking under a pinch is drawn back towards the
    // centre as its limit falls.
    const QPointF shown = z > 1 ? clamped(offset_ + translation_, z) : QPointF();
    const QSizeF scaled(fitted.width() * z, fitted.height() * z);
    const QPointF centre = QRectF(rect()).center() + shown;
    return QRectF(centre - QPointF(scaled.width() / 2, scaled.height() / 2), scaled);
}

void PDFPreviewCanvas::refreshButton()
{
    QLocale locale;
    button_->setText(locale.toString(effectiveZoom(), 'f', 1) + QStringLiteral("×"));
    button_->setAccessibleName(zoom_ > 1 ? QStringLiteral("重置预览缩放") : QStringLiteral("放大预览"));
    button_->adjustSize();
    // Must come before the button is placed, which reads the bars' visibility to keep clear of
    // them.
    refreshScrollBars();
    const int right = vertical_->isVisible() ? vertical_->width() : 0;
    const int bottom = horizontal_->isVisible() ? horizontal_->height() : 0;
    button_->move(width() - 8 - right - button_->width(), height() - 8 - bottom - button_->height());
}

void PDFPreviewCanvas::refreshScrollBars()
{
    const double z = effectiveZoom();
    const QPointF limit = z > 1 ? panLimit(z, fittedSize(QSizeF(size()), image_.size()), QSizeF(size())) : QPointF();
    const QPointF shown = z > 1 ? clamped(offset_ + translation_, z) : QPointF();
    const int thickness = vertical_->sizeHint().width();
    const bool across = limit.x() >= 1;
    const bool down = limit.y() >= 1;
    // setRange and setValue can both emit valueChanged, so the flag covers the whole block.
    syncingBars_ = true;
    horizontal_->setRange(0, across ? int(std::lround(2 * limit.x())) : 0);
    horizontal_->setPageStep(width());
    horizontal_->setSingleStep(40);
    horizontal_->setValue(int(std::lround(limit.x() - shown.x())));
    vertical_->setRange(0, down ? int(std::lround(2 * limit.y())) : 0);
    vertical_->setPageStep(height());
    vertical_->setSingleStep(40);
    vertical_->setValue(int(std::lround(limit.y() - shown.y())));
    syncingBars_ = false;
    horizontal_->setGeometry(0, height() - thickness, width() - (down ? thickness : 0), thickness);
    vertical_->setGeometry(width() - thickness, 0, thickness, height() - (across ? thickness : 0));
    horizontal_->setVisible(across);
    vertical_->setVisible(down);
}

void PDFPreviewCanvas::panBy(QPointF delta)
{
    if (zoom_ <= 1)
        return;
    offset_ = clamped(offset_ + delta, zoom_);
    refreshScrollBars();
    update();
}

void PDFPreviewCanvas::toggleZoom()
{
    if (zoom_ > 1) {
        zoom_ = 1;
        offset_ = QPointF();
    } else {
        zoom_ = 2;
    }
    refreshButton();
    update();
}

void PDFPreviewCanvas::beginMagnification()
{
    pinching_ = true;
    magnification_ = 1;
}

void PDFPreviewCanvas::updateMagnification(double factor)
{
    if (!pinching_)
        beginMagnification();
    // A zero, negative or non-finite factor counts as no change, which keeps such values out of
    // zoom_.
    magnification_ = std::isfinite(factor) && factor > 0 ? factor : 1;
    refreshButton();
    update();
}

void PDFPreviewCanvas::endMagnification()
{
    // The gesture's end and the wheel timer both lead here; whichever comes second finds nothing
    // to do.
    if (!pinching_)
        return;
    pinching_ = false;
    // Folds the live factor into the settled zoom before resetting it: 2 × 1.5 becomes 3, and 3 ×
    // 1.5 stops at 4.
    zoom_ = clampZoom(zoom_ * magnification_);
    magnification_ = 1;
    wheelFactor_ = 1;
    offset_ = zoom_ > 1 ? clamped(offset_, zoom_) : QPointF();
    refreshButton();
    update();
}

bool PDFPreviewCanvas::event(QEvent* event)
{
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        switch (gesture->gestureType()) {
        case Qt::BeginNativeGesture:
            beginMagnification();
            wheelFactor_ = 1;
            return true;
        case Qt::ZoomNativeGesture:
            // The event carries the change since the last one.
            wheelFactor_ *= 1 + gesture->value();
            // updateMagnification expects the factor since the gesture began, so the changes are
            // multiplied up first: two of 0.1 give 1.21.
            updateMagnification(wheelFactor_);
            return true;
        case Qt::EndNativeGesture:
            endMagnification();
            return true;
        default:
            break;
        }
    }
    return QWidget::event(event);
}

void PDFPreviewCanvas::wheelEvent(QWheelEvent* event)
{
    if (!(event->modifiers() & Qt::ControlModifier)) {
        // A zoomed page scrolls as in any viewer: a notch moves it by 60 points.
        if (zoom_ <= 1 || pinching_) {
            event->ignore();
            return;
        }
        const QPointF delta = event->pixelDelta().isNull() ? QPointF(event->angleDelta()) / 2.0 : QPointF(event->pixelDelta());
        panBy(event->modifiers() & Qt::ShiftModifier ? QPointF(delta.y(), delta.x()) : delta);
        event->accept();
        return;
    }
    // The same live path as a pinch: 120 units (one notch) zoom by 10 %.
    if (!pinching_) {
        beginMagnification();
        wheelFactor_ = 1;
    }
    // The power makes partial notches add up: two events of 60 units zoom as much as one of 120.
    wheelFactor_ *= std::pow(1.1, event->angleDelta().y() / 120.0);
    updateMagnification(wheelFactor_);
    // Each event restarts the pause, so the zoom settles 250 ms after the last one.
    wheelEnd_.start();
    event->accept();
}

void PDFPreviewCanvas::keyPressEvent(QKeyEvent* event)
{
    const QPointF limit = panLimit(zoom_, fittedSize(QSizeF(size()), image_.size()), QSizeF(size()));
    const double page = std::max(40.0, 0.9 * height());
    QPointF delta;
    // Any modifier but the keypad's turns the key into 0, which falls to the default case and on
    // to the base class.
    switch (event->modifiers() & ~Qt::KeypadModifier ? 0 : event->key()) {
    case Qt::Key_PageDown: delta = QPointF(0, -page); break;
    case Qt::Key_PageUp: delta = QPointF(0, page); break;
    case Qt::Key_Down: delta = QPointF(0, -40); break;
    case Qt::Key_Up: delta = QPointF(0, 40); break;
    case Qt::Key_Right: delta = QPointF(-40, 0); break;
    case Qt::Key_Left: delta = QPointF(40, 0); break;
    // From the bottom edge to the top is twice the limit; the extra point overshoots and panBy
    // clamps it.
    case Qt::Key_Home: delta = QPointF(0, 2 * limit.y() + 1); break;
    case Qt::Key_End: delta = QPointF(0, -2 * limit.y() - 1); break;
    default:
        return QWidget::keyPressEvent(event);
    }
    if (zoom_ <= 1)
        return QWidget::keyPressEvent(event);
    panBy(delta);
    event->accept();
}

void PDFPreviewCanvas::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    pressed_ = true;
    dragging_ = false;
    pressAt_ = event->position();
}

void PDFPreviewCanvas::mouseMoveEvent(QMouseEvent* event)
{
    if (!pressed_)
        return;
    const QPointF moved = event->position() - pressAt_;
    // Once past 10 points a drag stays a drag, even when the pointer returns to where it began.
    if (!dragging_ && std::hypot(moved.x(), moved.y()) < dragThreshold)
        return;
    dragging_ = true;
    if (zoom_ > 1) {
        translation_ = moved;
        refreshScrollBars();
        update();
    }
}

void PDFPreviewCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    if (!pressed_ || event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    pressed_ = false;
    // Adds the whole drag once; translation_ is cleared below, or it would be counted twice.
    if (dragging_ && zoom_ > 1)
        offset_ = clamped(offset_ + (event->position() - pressAt_), zoom_);
    dragging_ = false;
    translation_ = QPointF();
    refreshScrollBars();
    update();
}

void PDFPreviewCanvas::mouseDoubleClickEvent(QMouseEvent* event)
{
    // pressed_ stays false after the second press, so the release that follows is passed to the
    // base class and no drag starts.
    if (event->button() == Qt::LeftButton)
        toggleZoom();
}

void PDFPreviewCanvas::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // offset_ is left alone on a resize: sheetRect and the bars clamp it to the new limits
    // whenever they read it.
    refreshButton();
}

void PDFPreviewCanvas::paintEvent(QPaintEvent*)
{
    const QRectF sheet = sheetRect();
    if (sheet.isEmpty())
        return;
    QPainter painter(this);
    painter.setClipRect(rect());
    PDFPreviewStyle::paintPaper(painter, sheet, flatPaper_);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Paper, image and highlights share one rectangle, and this order keeps the highlights on top.
    painter.drawImage(sheet, image_);
    PDFTextMarkers::paint(painter, sheet, highlights_);
}
