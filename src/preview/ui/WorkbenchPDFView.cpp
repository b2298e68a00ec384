/*
 * Turns each change of document, page, size or screen into one delayed background render and
 * paints the newest finished picture meanwhile. The changes all restart the same timer, whose
 * timeout enters startRender; that lets a single render run and notes in again_ that another is
 * wanted. When a render ends, its callback compares the document copy and page it was started with
 * against the current ones, shows the picture only if both match, and starts again if something
 * moved on. Layout, mapping and painting all derive from pageRect, so an empty pageSize_ turns off
 * drawing and rendering together.
 */
#include "preview/ui/WorkbenchPDFView.h"

#include "pdfservices/PDFDocumentSupport.h"
#include "platform/async/BackgroundWorker.h"
#include "platform/pdf/Canvas.h"
#include "platform/pdf/PdfDocument.h"
#include "ui/WorkbenchFileDropRule.h"

#include <QChildEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <cmath>

namespace {

// A render of one page at a given size; fails silently (the old picture stays).
QCoro::Task<void> renderPage(QPointer<WorkbenchPDFView> view, std::shared_ptr<std::shared_ptr<PdfDocument>> copy,
                             QByteArray bytes, int page, QSizeF size, int pixels, std::stop_token token,
                             std::function<void(QImage)> done)
{
    QImage image;
    try {
        auto work = BackgroundWorker::run(TaskPriority::userInitiated, token, [copy, bytes, page, size, pixels] {
            // The copy is opened by the first render and reused by later ones. It needs no lock,
            // because rendering_ keeps a second render from starting while this one uses it.
            if (!*copy)
                *copy = PdfDocument::openBytes(bytes);
            PdfDocument& document = **copy;
            return PDFDocumentSupport::renderPreview(size, pixels, [&](Canvas& canvas) {
                canvas.drawPage(document, page, QRectF(QPointF(0, 0), size));
            });
        });
        image = co_await std::move(work);
    } catch (...) {
        // A failed or cancelled render becomes a null image instead of an early exit, so done
        // still runs for a living view and can clear rendering_.
        image = QImage();
    }
    // The view may have been destroyed during the wait, and done holds a bare this, so the check
    // has to come before the call.
    if (view && !token.stop_requested())
        done(std::move(image));
}

} // namespace

WorkbenchPDFView::WorkbenchPDFView(QWidget* parent) : QWidget(parent)
{
    cleanOnLayout_ = false;
    debounce_.setSingleShot(true);
    // Each start() begins the 60 ms anew: resizes at 0, 40 and 80 ms give one render, at about 140
    // ms.
    debounce_.setInterval(60);
    connect(&debounce_, &QTimer::timeout, this, &WorkbenchPDFView::startRender);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

WorkbenchPDFView::~WorkbenchPDFView()
{
    stop_.request_stop();
}

void WorkbenchPDFView::configureSinglePage()
{
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_MacShowFocusRect, false);
}

void WorkbenchPDFView::cleanDrops()
{
    WorkbenchFileDropRule::refuseFileDrops(this);
}

void WorkbenchPDFView::setDocument(std::shared_ptr<PdfDocument> document)
{
    document_ = std::move(document);
    // A new holder replaces the old one instead of emptying it, since a running render may still
    // be using the old copy. The changed pointer also marks that render's result as outdated.
    copy_ = std::make_shared<std::shared_ptr<PdfDocument>>();
    page_ = 0;
    // The old picture stays until the new document's first render arrives (no white flash).
    if (!document_)
        shown_ = QImage();
    pageSize_ = QSizeF();
    if (document_) {
        try {
            pageSize_ = PDFDocumentSupport::visibleSize(*document_, 0, QString());
        } catch (const std::exception&) {
            // An empty size makes pageRect empty, so a page whose box cannot be read is neither
            // rendered nor painted.
            pageSize_ = QSizeF();
        }
    }
    cleanDrops();
    // The second cleaning is done once, by whichever comes first of a layout or polish event, a
    // resize or a paint.
    cleanOnLayout_ = true;
    scheduleRender();
    update();
    emit pageChanged();
}

bool WorkbenchPDFView::navigateIfNeeded(int index)
{
    if (!document_)
        return false;
    if (index == page_)
        return false;
    int count = 0;
    try {
        count = document_->pageCount();
    } catch (const std::exception&) {
        // With a count of 0 the range check below refuses every index, so an unreadable document
        // stays on its page.
        count = 0;
    }
    if (index < 0 || index >= count)
        return false;
    page_ = index;
    try {
        pageSize_ = PDFDocumentSupport::visibleSize(*document_, index, QString());
    } catch (const std::exception&) {
        pageSize_ = QSizeF();
    }
    cleanDrops();
    cleanOnLayout_ = true;
    scheduleRender();
    update();
    emit pageChanged();
    return true;
}

QPointF WorkbenchPDFView::pageToView(QPointF point) const
{
    const QRectF target = pageRect();
    if (target.isEmpty())
        return point;
    const double s = target.width() / pageSize_.width();
    // The y axis flips between the two spaces. For a 600×800 page drawn at (10, 0) in 300×400, s
    // is 0.5 and page point (100, 700) lands on (60, 50).
    return QPointF(target.x() + point.x() * s, target.y() + (pageSize_.height() - point.y()) * s);
}

QPointF WorkbenchPDFView::viewToPage(QPointF point) const
{
    const QRectF target = pageRect();
    if (target.isEmpty())
        return point;
    const double s = target.width() / pageSize_.width();
    // Exact inverse of pageToView: in the same example (60, 50) gives back (100, 700).
    return QPointF((point.x() - target.x()) / s, pageSize_.height() - (point.y() - target.y()) / s);
}

QRectF WorkbenchPDFView::pageToView(const QRectF& rect) const
{
    if (rect.isNull())
        return {};
    // The flip swaps top and bottom, which would leave a negative height without normalized().
    return QRectF(pageToView(rect.topLeft()), pageToView(rect.bottomRight())).normalized();
}

QRectF WorkbenchPDFView::pageRect() const
{
    if (pageSize_.isEmpty() || width() <= 0 || height() <= 0)
        return {};
    // The tighter side decides the scale. A 600×800 page in a 900×400 widget gets min(1.5, 0.5) =
    // 0.5, so it is drawn 300×400 with its left edge at 300.
    const double s = std::min(width() / pageSize_.width(), height() / pageSize_.height());
    const QSizeF fitted(pageSize_.width() * s, pageSize_.height() * s);
    return QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

void WorkbenchPDFView::scheduleRender()
{
    debounce_.start();
}

void WorkbenchPDFView::startRender()
{
    if (!document_ || pageSize_.isEmpty())
        return;
    if (rendering_) {
        // However many requests arrive during a render, they collapse into one more run with the
        // values current at that time.
        again_ = true;
        return;
    }
    const QRectF target = pageRect();
    if (target.isEmpty())
        return;
    const double ratio = devicePixelRatioF();
    // The longer side in device pixels, rounded up: a 300×400 target at ratio 1.5 asks for 600.
    const int pixels = std::max(1, static_cast<int>(std::ceil(std::max(target.width(), target.height()) * ratio)));
    rendering_ = true;
    const int page = page_;
    const auto copy = copy_;
    renderPage(QPointer<WorkbenchPDFView>(this), copy, document_->bytes(), page, pageSize_, pixels, stop_.get_token(),
               [this, copy, page, ratio](QImage image) {
                   // Must be cleared before the restart below, otherwise startRender would only
                   // set again_ and return.
                   rendering_ = false;
                   // A picture of an earlier document or page is not shown.
                   if (copy == copy_ && page == page_ && !image.isNull()) {
                       image.setDevicePixelRatio(ratio);
                       shown_ = std::move(image);
                       ++renders_;
                       update();
                       emit rendered();
                   }
                   // The comparisons also catch a move whose timer has not fired yet. A failed
                   // render of the current page is not retried by itself.
                   if (again_ || copy != copy_ || page != page_) {
                       again_ = false;
                       startRender();
                   }
               });
}

void WorkbenchPDFView::watchScreen()
{
    QWindow* handle = window() ? window()->windowHandle() : nullptr;
    if (!handle || handle == watchedWindow_)
        return;
    // Remembering the handle keeps repeated show events from connecting the same window twice.
    watchedWindow_ = handle;
    connect(handle, &QWindow::screenChanged, this, &WorkbenchPDFView::scheduleRender);
}

bool WorkbenchPDFView::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::ParentChange:
        // Entering a window: nothing below this view takes drops from the window.
        cleanDrops();
        watchScreen();
        break;
    case QEvent::LayoutRequest:
    case QEvent::Polish:
        if (cleanOnLayout_) {
            cleanOnLayout_ = false;
            cleanDrops();
        }
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void WorkbenchPDFView::childEvent(QChildEvent* event)
{
    QWidget::childEvent(event);
    if (!event->child()->isWidgetType())
        return;
    auto* child = static_cast<QWidget*>(event->child());
    if (event->type() == QEvent::ChildAdded) {
        // A child announces itself before its own constructor ran (which may turn drops on): clean
        // it now and again once it is built.
        WorkbenchFileDropRule::refuseFileDrops(child);
        QMetaObject::invokeMethod(
            this, [added = QPointer<QWidget>(child)] { WorkbenchFileDropRule::refuseFileDrops(added); }, Qt::QueuedConnection);
    } else if (event->type() == QEvent::ChildPolished) {
        WorkbenchFileDropRule::refuseFileDrops(child);
    }
}

void WorkbenchPDFView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (cleanOnLayout_) {
        cleanOnLayout_ = false;
        cleanDrops();
    }
    scheduleRender();
}

void WorkbenchPDFView::paintEvent(QPaintEvent*)
{
    if (cleanOnLayout_) {
        // Catches the case where no layout or resize event came between the change and this paint.
        cleanOnLayout_ = false;
        cleanDrops();
    }
    QPainter painter(this);
    const QRectF target = pageRect();
    if (target.isEmpty())
        return;
    // Gives the page a white sheet even while there is no picture to draw on it.
    painter.fillRect(target, Qt::white);
    // An older picture is stretched until the render for the new size arrives.
    PDFDocumentSupport::drawPreviewImage(painter, target, shown_);
}
