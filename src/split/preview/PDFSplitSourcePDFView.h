#pragma once

#include "preview/ui/WorkbenchPDFView.h"
#include "split/engine/PDFSplitPageTextLayout.h"

#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class PdfDocument;

// The split source page: a WorkbenchPDFView that also knows the page's text (the engine's page text
// model, read once per document and page), holds and draws a text selection, lets the user select
// text by dragging when nothing above takes the press, and turns pages on user input: the wheel
// (the page always fits, so every wheel step is at the page's edge) and PageUp/PageDown.
// `pageChanged` (inherited) and `selectionChanged` fire for every change, the view's own and the
// owner's alike; owners that move the page themselves filter with a guard of their own.
// GUI thread only.
class PDFSplitSourcePDFView : public WorkbenchPDFView {
    Q_OBJECT
public:
    // The selected units of one page's text.
    struct Selection {
        int page = 0;
        PDFSplit::PageTextLayout::Selection units;
        // Further pages a selection made elsewhere also covers (never forwarded as a keyword).
        std::vector<int> otherPages;
        bool operator==(const Selection&) const = default;
    };

    explicit PDFSplitSourcePDFView(QWidget* parent = nullptr);

    // The text of the page shown, empty without a document or when the page cannot be read.
    std::shared_ptr<const PDFSplit::PageTextLayout> pageText() const;

    const std::optional<Selection>& currentSelection() const { return selection_; }
    // Replaces the selection (none clears it); `selectionChanged` fires when it changed.
    void setCurrentSelection(std::optional<Selection> selection);
    void clearSelection() { setCurrentSelection(std::nullopt); }
    // The selected text, empty without a selection.
    QString selectedText() const;

    // Painted over the page and the selection on every paint (the region overlay).
    void setOverlayPainter(std::function<void(QPainter&)> paint) { overlayPainter_ = std::move(paint); }

    // The page shown by a user's turn: −1 or +1 from the current page, when the page exists.
    bool turnPage(int step);

signals:
    void selectionChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void(QPainter&)> overlayPainter_;
    std::optional<Selection> selection_;
    // Page texts read for the document shown; emptied when the document changes.
    mutable std::map<int, std::shared_ptr<const PDFSplit::PageTextLayout>> texts_;
    mutable const PdfDocument* textsOf_ = nullptr;
    std::optional<QPointF> selectFrom_; // page space, while the view's own drag selects
    int wheelAccumulated_ = 0;
};
