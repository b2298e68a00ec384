#pragma once

#include "labels/engine/LabelArtwork.h"
#include "platform/async/MainThreadTask.h"

#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class PdfDocument;
class WorkbenchPDFView;

// One page of the label tab's preview: the template's first page on a sheet of paper, fitted into
// the widget, with the composition's symbol and page number drawn over it. It shows the artwork's
// rendered image at once and replaces it by the vector page (a WorkbenchPDFView) once the template
// file has been read in the background and opened with exactly one page; any failure there keeps
// the image. The pane makes a new preview for each template, so a new template starts over with
// its image. GUI thread only.
class LabelPagePreview : public QWidget {
    Q_OBJECT
public:
    // `path` is the template's PDF in the library. Starts reading it at once.
    LabelPagePreview(QString path, LabelArtwork artwork,
                     std::optional<LabelArtwork::PreviewComposition> composition, QWidget* parent = nullptr);
    ~LabelPagePreview() override;

    // A new artwork reloads the vector page only when its content revision changed; a new
    // composition only redraws (the page turns and mode switches of the pane).
    void setArtwork(LabelArtwork artwork);
    void setComposition(std::optional<LabelArtwork::PreviewComposition> composition);

    const LabelArtwork& artwork() const { return artwork_; }
    const std::optional<LabelArtwork::PreviewComposition>& composition() const { return composition_; }
    // The vector page once loaded; null while the image shows.
    const std::shared_ptr<PdfDocument>& document() const { return document_; }
    WorkbenchPDFView* pdfView() const { return pdfView_; }

    // The page box (points, widget coordinates, origin top-left) of a page of `page` points in a
    // space of `space`: the page keeps its aspect ratio, leaves 20 points on every side when there
    // is room and is centred. Empty for a non-positive or non-finite page size.
    static QRectF pageBox(QSizeF space, QSizeF page);
    // Where the template page goes inside a page box of `display` size (origin top-left of the
    // box): the composition's content frame scaled from page points, or the whole box without one.
    static QRectF contentRect(QSizeF display, QSizeF page,
                              const std::optional<LabelArtwork::PreviewComposition>& composition);
    // Paints the composition's overlay (symbol with its quiet zone, number plate and number) into
    // `box` of `painter`, in page points flipped to the box; anti-aliasing off for the symbol.
    static void paintOverlay(QPainter& painter, const QRectF& box,
                             const LabelArtwork::PreviewComposition& composition);

    QRectF pageBox() const { return pageBox(QSizeF(size()), artwork_.pageSize); }

signals:
    // The vector page was loaded and shown (tests, the tour).
    void documentLoaded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Overlay;
    void startLoading();
    void place();

    QString path_;
    LabelArtwork artwork_;
    QImage shrunk_; // the artwork's image reduced to the size last painted
    std::optional<LabelArtwork::PreviewComposition> composition_;
    std::shared_ptr<PdfDocument> document_;
    WorkbenchPDFView* pdfView_ = nullptr;
    QWidget* overlay_ = nullptr;
    MainThreadTaskHandle load_;
};
