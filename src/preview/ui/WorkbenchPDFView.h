#pragma once

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <stop_token>

class PdfDocument;
class QWindow;

// Shows one page of a PDF live (the label template's page, the split source page): the page's
// visible box (crop box within media box, rotation applied) fitted into the widget and centred,
// rendered by poppler at the widget's size × devicePixelRatioF(), again after resizes and screen
// changes (debounced). The document given is the GUI thread's; pages are rendered on a background
// worker from the view's own copy of it, so a heavy page never freezes the window.
//
// The window is the only file drop target: the view keeps itself and everything below it free of
// drop registrations (the shared WorkbenchFileDropRule) when it is shown, when a child is added,
// and at the first layout after a new document or page. GUI thread only.
class WorkbenchPDFView : public QWidget {
    Q_OBJECT
public:
    explicit WorkbenchPDFView(QWidget* parent = nullptr);
    ~WorkbenchPDFView() override;

    // One page at a time on white, no focus frame. Called once by the owner after creating it.
    void configureSinglePage();

    // Shows page 1 of `document` (nothing when null; the previous picture stays until the new one is
    // rendered) and cleans drop registrations now and at the next layout.
    void setDocument(std::shared_ptr<PdfDocument> document);
    const std::shared_ptr<PdfDocument>& document() const { return document_; }

    // The page shown (from 0), −1 without a document.
    int currentPage() const { return document_ ? page_ : -1; }

    // Goes to page `index` (from 0) and answers true, unless there is no document, the page is the
    // one shown, or the document has no such page (false, nothing changes). After a move the drop
    // registrations are cleaned now and at the next layout.
    bool navigateIfNeeded(int index);

    bool cleansDragRegistrationsOnLayout() const { return cleanOnLayout_; }
    void setCleansDragRegistrationsOnLayout(bool clean) { cleanOnLayout_ = clean; }

    // The picture shown now and how many renders finished (tests, the tour).
    const QImage& shownImage() const { return shown_; }
    int renderCount() const { return renders_; }
    // Where the page is drawn (widget coordinates), empty without a page.
    QRectF pageRect() const;
    // The visible size of the page shown (points), empty without a page or when it has no usable box.
    QSizeF pageSize() const { return pageSize_; }
    // Page space (the visible space: points, origin bottom-left, rotation applied) to widget
    // coordinates and back, through pageRect(). Without a page both return the point unchanged.
    QPointF pageToView(QPointF point) const;
    QPointF viewToPage(QPointF point) const;
    QRectF pageToView(const QRectF& rect) const;

signals:
    void rendered();
    // The page shown changed: a new document (also none) or another page, whoever moved it.
    void pageChanged();

protected:
    bool event(QEvent* event) override;
    void childEvent(QChildEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void cleanDrops();
    void scheduleRender();
    void startRender();
    void watchScreen();

    std::shared_ptr<PdfDocument> document_;
    // The worker's own copy of the document, used only by the render in flight.
    std::shared_ptr<std::shared_ptr<PdfDocument>> copy_;
    int page_ = 0;
    QSizeF pageSize_;
    bool cleanOnLayout_ = false;
    QImage shown_;
    int renders_ = 0;
    bool rendering_ = false;
    bool again_ = false;
    QTimer debounce_;
    std::stop_source stop_;
    QPointer<QWindow> watchedWindow_;
};
