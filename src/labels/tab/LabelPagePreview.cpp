/*
 * Shows one template page in two stages: paintEvent draws the paper and a reduced bitmap, while
 * loadTemplate reads and opens the PDF and hands it to the child view, which replaces the bitmap
 * after its first rendering. Each load belongs to the task in load_, so a result arriving from a
 * replaced load is dropped. place() and paintEvent take their positions from the same pageBox and
 * contentRect, which keeps bitmap, vector page and overlay aligned. The overlay is a separate
 * child because it has to lie above the vector view.
 */
#include "labels/tab/LabelPagePreview.h"

#include "platform/async/BackgroundWorker.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PainterCanvas.h"
#include "preview/ui/PDFPreviewStyle.h"
#include "preview/ui/WorkbenchPDFView.h"

#include <QColorSpace>
#include <QFile>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

bool usable(QSizeF size)
{
    // NaN already fails the comparisons with zero; isfinite is needed for infinity, which would
    // pass them and turn the scale factors in pageBox and contentRect into zero.
    return std::isfinite(size.width()) && std::isfinite(size.height()) && size.width() > 0 && size.height() > 0;
}

// Reads the whole template with read(): a file truncated meanwhile by another program must give
// a read error, not a SIGBUS from a mapping.
std::optional<QByteArray> readTemplate(const QString& path)
{
    QFile file(path);
    // Unbuffered, so each read goes straight into the 64 KiB buffer below instead of through a
    // second one inside QFile.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    QByteArray bytes;
    char buffer[1 << 16];
    for (;;) {
        const qint64 got = file.read(buffer, sizeof buffer);
        // A negative count is an error and discards what was read so far, so a partial file is
        // never passed on; zero is the normal end of the file.
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        bytes.append(buffer, got);
    }
    return bytes;
}

// The parameters are taken by value because they must live in the coroutine's frame across its
// suspensions. The widget can be destroyed during either wait, which is why `view` and the token
// are checked again after each one.
QCoro::Task<> loadTemplate(QPointer<LabelPagePreview> view, QString path, std::stop_token token,
                           std::function<void(std::shared_ptr<PdfDocument>)> apply)
{
    co_await MainThreadAsync::nextTurn(view.data());
    if (!view || token.stop_requested())
        co_return;
    std::optional<QByteArray> bytes;
    try {
        // The worker gets its own copy of the path and touches nothing of the widget.
        auto op = [path] { return readTemplate(path); };
        auto reading = BackgroundWorker::run(TaskPriority::userInitiated, token, op);
        bytes = co_await std::move(reading);
    } catch (...) {
        co_return; // unreadable or cancelled: the image stays
    }
    // `bytes` is empty here when the file could not be opened or a read failed; such a load ends
    // silently, like a cancelled one.
    if (!view || token.stop_requested() || !bytes)
        co_return;
    std::shared_ptr<PdfDocument> document;
    try {
        document = PdfDocument::openBytes(std::move(*bytes));
        // A document that opens but has zero or several pages is treated exactly like one that
        // does not open.
        if (document->pageCount() != 1)
            document.reset();
    } catch (...) {
        document.reset();
    }
    if (document)
        apply(std::move(document));
}

// `image` reduced to `size` (not larger on either side), each output pixel halfway between its
// source block's mean and its darkest value, per channel. The mean alone (a smooth scale) turns a
// line much thinner than an output pixel into a faint grey, and sampling (bilinear drawing) drops
// stretches of it; the darkest alone makes text blotchy. Halfway keeps a 0.5-pt frame dark all
// around at thumbnail size while text stays as pdftoppm draws it at that size.
QImage shrinkKeepingHairlines(const QImage& image, QSize size)
{
    // RGB32 gives four bytes per pixel, which the QRgb casts on the scan lines below rely on.
    const QImage source = image.convertToFormat(QImage::Format_RGB32);
    QImage out(size, QImage::Format_RGB32);
    if (source.isNull() || out.isNull())
        return {};
    const qint64 sw = source.width();
    const qint64 sh = source.height();
    for (int y = 0; y < size.height(); ++y) {
        // Source rows are divided without gap or overlap: 10 rows reduced to 4 give the blocks
        // 0–2, 2–5, 5–7 and 7–10, each end excluded. `sh` is 64-bit, so the product cannot
        // overflow int.
        const int y0 = int(y * sh / size.height());
        // At least one row per block, so the pixel count used as a divisor below is never zero.
        const int y1 = std::max(y0 + 1, int((y + 1) * sh / size.height()));
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int x0 = int(x * sw / size.width());
            const int x1 = std::max(x0 + 1, int((x + 1) * sw / size.width()));
            qint64 sum[3] = {0, 0, 0};
            int darkest[3] = {255, 255, 255};
            for (int sy = y0; sy < y1; ++sy) {
                const auto* row = reinterpret_cast<const QRgb*>(source.constScanLine(sy));
                for (int sx = x0; sx < x1; ++sx) {
                    const int c[3] = {qRed(row[sx]), qGreen(row[sx]), qBlue(row[sx])};
                    for (int k = 0; k < 3; ++k) {
                        sum[k] += c[k];
                        darkest[k] = std::min(darkest[k], c[k]);
                    }
                }
            }
            // Three white pixels and one black one in a block: the sum is 765, the mean 191, the
            // darkest 0, so the result is 95. A block of one colour keeps that colour.
            const qint64 count = qint64(y1 - y0) * (x1 - x0);
            int v[3];
            for (int k = 0; k < 3; ++k)
                v[k] = (int(sum[k] / count) + darkest[k]) / 2;
            line[x] = qRgb(v[0], v[1], v[2]);
        }
    }
    // `out` was built from scratch and has no colour space; without this the same values could be
    // shown as different colours.
    out.setColorSpace(image.colorSpace());
    return out;
}

} // namespace

// The overlay layer: transparent, ignores the pointer, hidden from accessibility.
class LabelPagePreview::Overlay : public QWidget {
public:
    // The owner is also the parent and deletes this widget, so the plain pointer is enough.
    explicit Overlay(LabelPagePreview* owner) : QWidget(owner), owner_(owner)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setAccessibleName(QString());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The composition is read from the owner at paint time, so a change needs only an update()
        // and no copy to keep in step.
        if (!owner_->composition_)
            return;
        QPainter painter(this);
        LabelPagePreview::paintOverlay(painter, QRectF(QPointF(0, 0), QSizeF(size())), *owner_->composition_);
    }

private:
    LabelPagePreview* owner_;
};

// The view must exist before startLoading(), which hides it and clears its document. Nothing is
// positioned here: the first resize event calls place().
LabelPagePreview::LabelPagePreview(QString path, LabelArtwork artwork,
                                   std::optional<LabelArtwork::PreviewComposition> composition, QWidget* parent)
    : QWidget(parent), path_(std::move(path)), artwork_(std::move(artwork)), composition_(std::move(composition))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    pdfView_ = new WorkbenchPDFView(this);
    pdfView_->configureSinglePage();
    pdfView_->hide();
    // The image stays until the vector page has its first picture, so the page never flashes white.
    connect(pdfView_, &WorkbenchPDFView::rendered, this, [this] {
        if (document_ && !pdfView_->isVisible())
            pdfView_->show();
        overlay_->raise();
    });
    overlay_ = new Overlay(this);
    startLoading();
}

// The child view is deleted only by the QWidget base destructor, after the members of this class
// are gone, so it is detached here while document_ still exists.
LabelPagePreview::~LabelPagePreview()
{
    if (load_)
        load_->cancel();
    pdfView_->setDocument(nullptr);
}

// Both comparisons have to come before the move, which overwrites the old artwork. paintEvent
// checks the reduced image only by size and pixel ratio, so a different picture of the same size
// would keep showing the old one unless shrunk_ were cleared.
void LabelPagePreview::setArtwork(LabelArtwork artwork)
{
    const bool reload = artwork.cacheRevision != artwork_.cacheRevision;
    if (artwork.templateImage.cacheKey() != artwork_.templateImage.cacheKey())
        shrunk_ = QImage();
    artwork_ = std::move(artwork);
    if (reload)
        startLoading();
    place();
    update();
}

// The new composition can move the content frame, hence place(). The overlay gets its own update()
// because its geometry may stay the same while its content differs.
void LabelPagePreview::setComposition(std::optional<LabelArtwork::PreviewComposition> composition)
{
    if (composition == composition_)
        return;
    composition_ = std::move(composition);
    place();
    update();
    overlay_->update();
}

// Returns to the bitmap stage first: with the view hidden, paintEvent draws the image again until
// the new document has been rendered.
void LabelPagePreview::startLoading()
{
    if (load_)
        load_->cancel();
    document_.reset();
    pdfView_->hide();
    pdfView_->setDocument(nullptr);
    auto handle = std::make_shared<MainThreadTask>();
    // Set before the coroutine is created, since the callback accepts a document only while load_
    // is still this task.
    load_ = handle;
    QPointer<LabelPagePreview> self(this);
    // A plain pointer, used only for comparison. Capturing the shared handle would make the task
    // own a coroutine that owns the task, and neither would be freed.
    MainThreadTask* identity = handle.get();
    handle->coroutine = loadTemplate(self, path_, handle->stop.get_token(),
                                     [self, identity](std::shared_ptr<PdfDocument> document) {
                                         if (!self || self->load_.get() != identity)
                                             return;
                                         // document_ goes first: the handler of `rendered` shows
                                         // the view only when it is set.
                                         self->document_ = document;
                                         self->pdfView_->setDocument(document);
                                         self->pdfView_->setCleansDragRegistrationsOnLayout(true);
                                         emit self->documentLoaded();
                                     });
}

QRectF LabelPagePreview::pageBox(QSizeF space, QSizeF page)
{
    if (!usable(page) || !std::isfinite(space.width()) || !std::isfinite(space.height()))
        return {};
    // The smaller ratio wins so that both sides fit. A page of 200 × 100 in a space of 440 × 340
    // gives min(400/200, 300/100) = 2, so a box of 400 × 200 at (20, 70). The lower bound of 1
    // keeps the scale positive in a space narrower than the margins.
    const double s = std::min(std::max(space.width() - 40, 1.0) / page.width(),
                              std::max(space.height() - 40, 1.0) / page.height());
    const QSizeF display(s * page.width(), s * page.height());
    return QRectF(QPointF((space.width() - display.width()) / 2, (space.height() - display.height()) / 2), display);
}

QRectF LabelPagePreview::contentRect(QSizeF display, QSizeF page,
                                     const std::optional<LabelArtwork::PreviewComposition>& composition)
{
    if (!usable(page))
        return {};
    if (!composition)
        return QRectF(QPointF(0, 0), display);
    const QRectF c = composition->layout.contentFrame;
    const double sx = display.width() / page.width();
    const double sy = display.height() / page.height();
    // The content frame has its origin at the bottom left, so its bottom() is the upper edge on
    // the page. On a page 400 high, a frame starting at 20 with height 300 ends at 320, which puts
    // it 80 below the top, or 160 at scale 2.
    return QRectF(c.left() * sx, (page.height() - c.bottom()) * sy, c.width() * sx, c.height() * sy);
}

void LabelPagePreview::paintOverlay(QPainter& painter, const QRectF& box,
                                    const LabelArtwork::PreviewComposition& composition)
{
    if (!usable(composition.pageSize) || box.isEmpty())
        return;
    painter.save();
    // Moves the origin to the box's lower left corner; the negative scale then makes y grow
    // upwards. For a page 400 high in a box 800 high at top 20, y = 0 lands on 820 and y = 400 on
    // 20.
    painter.translate(box.left(), box.top() + box.height());
    painter.scale(box.width() / composition.pageSize.width(), -box.height() / composition.pageSize.height());
    {
        // The inner scope ends the canvas before restore(), while the painter still has the page's
        // coordinates.
        PainterCanvas canvas(painter);
        composition.drawOverlay(canvas);
    }
    painter.restore();
}

void LabelPagePreview::place()
{
    const QRectF box = pageBox();
    // Without a box both children shrink to nothing, so neither stays visible at its former place.
    if (box.isEmpty()) {
        pdfView_->setGeometry(QRect());
        overlay_->setGeometry(QRect());
        return;
    }
    const QRectF content = contentRect(box.size(), artwork_.pageSize, composition_).translated(box.topLeft());
    // toAlignedRect() grows outwards to whole coordinates, so no edge of the page is cut off.
    pdfView_->setGeometry(content.toAlignedRect());
    overlay_->setGeometry(box.toAlignedRect());
    overlay_->setVisible(composition_.has_value());
    overlay_->raise();
}

void LabelPagePreview::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

void LabelPagePreview::paintEvent(QPaintEvent*)
{
    const QRectF box = pageBox();
    if (box.isEmpty())
        return;
    QPainter painter(this);
    const bool flat = composition_ && composition_->layout.paper.has_value();
    PDFPreviewStyle::paintPaper(painter, box, flat);
    // The image is under the vector page until that has its first picture.
    if (!pdfView_->isVisible() && !artwork_.templateImage.isNull()) {
        const QRectF content = contentRect(box.size(), artwork_.pageSize, composition_).translated(box.topLeft());
        const double ratio = devicePixelRatioF();
        // Rounded to device pixels: at a ratio of 1.5 an x of 100.4 becomes pixel 151. At least
        // one pixel remains on each side, so the reduction below never gets an empty size.
        const QRect pixels(QPoint(int(std::round(content.x() * ratio)), int(std::round(content.y() * ratio))),
                           QSize(std::max(1, int(std::round(content.width() * ratio))),
                                 std::max(1, int(std::round(content.height() * ratio)))));
        // If either side must grow, there is nothing to reduce, and the original is drawn with
        // smooth scaling instead.
        if (pixels.width() > artwork_.templateImage.width() || pixels.height() > artwork_.templateImage.height()) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(content, artwork_.templateImage);
            return;
        }
        // Drawn pixel for pixel from a reduction made once per size.
        if (shrunk_.size() != pixels.size() || shrunk_.devicePixelRatio() != ratio) {
            // A cleared shrunk_ has size 0 × 0 and so never matches, which is how setArtwork
            // forces a new reduction.
            shrunk_ = shrinkKeepingHairlines(artwork_.templateImage, pixels.size());
            shrunk_.setDevicePixelRatio(ratio);
        }
        // The position goes back to widget coordinates, where it falls exactly on a device pixel;
        // together with the image's own ratio this avoids a second resampling.
        painter.drawImage(QPointF(pixels.topLeft()) / ratio, shrunk_);
    }
}
