#include "preview/ui/PDFPreviewCanvas.h"

#include "preview/ui/PDFPreviewStyle.h"

#include <QLocale>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPushButton>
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
    button_->setFocusPolicy(Qt::TabFocus);
    button_->setAttribute(Qt::WA_MacSmallSize);
    QFont small = button_->font();
    small.setPixelSize(11);
    button_->setFont(small);
    connect(button_, &QPushButton::clicked, this, &PDFPreviewCanvas::toggleZoom);
    // Ctrl+wheel has no end event: a pause of the wheel ends the magnification.
    wheelEnd_.setSingleShot(true);
    wheelEnd_.setInterval(250);
    connect(&wheelEnd_, &QTimer::timeout, this, &PDFPreviewCanvas::endMagnification);
    refreshButton();
}

void PDFPreviewCanvas::setImage(QImage image, std::uint64_t serial)
{
    image_ = std::move(image);
    if (serial != serial_) {
        serial_ = serial;
        zoom_ = 1;
        offset_ = QPointF();
        refreshButton();
    }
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
    const double s = std::min(std::max(view.height() - 40, 1.0) / image.height(), std::max(view.width() - 40, 1.0) / image.width());
    return QSizeF(image.width() * s, image.height() * s);
}

QPointF PDFPreviewCanvas::panLimit(double z, QSizeF fitted, QSizeF view)
{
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
    button_->move(width() - 8 - button_->width(), height() - 8 - button_->height());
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
    magnification_ = std::isfinite(factor) && factor > 0 ? factor : 1;
    refreshButton();
    update();
}

void PDFPreviewCanvas::endMagnification()
{
    if (!pinching_)
        return;
    pinching_ = false;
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
        event->ignore();
        return;
    }
    // The same live path as a pinch: 120 units (one notch) zoom by 10 %.
    if (!pinching_) {
        beginMagnification();
        wheelFactor_ = 1;
    }
    wheelFactor_ *= std::pow(1.1, event->angleDelta().y() / 120.0);
    updateMagnification(wheelFactor_);
    wheelEnd_.start();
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
    if (!dragging_ && std::hypot(moved.x(), moved.y()) < dragThreshold)
        return;
    dragging_ = true;
    if (zoom_ > 1) {
        translation_ = moved;
        update();
    }
}

void PDFPreviewCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    if (!pressed_ || event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    pressed_ = false;
    if (dragging_ && zoom_ > 1)
        offset_ = clamped(offset_ + (event->position() - pressAt_), zoom_);
    dragging_ = false;
    translation_ = QPointF();
    update();
}

void PDFPreviewCanvas::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        toggleZoom();
}

void PDFPreviewCanvas::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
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
    painter.drawImage(sheet, image_);
    PDFTextMarkers::paint(painter, sheet, highlights_);
}
