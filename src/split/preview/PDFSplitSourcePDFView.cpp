/*
 * Shows one page at a time, turns pages by wheel and keys, and holds a text selection bound to the
 * page it was made on. Mouse handlers here select text when an event filter has not taken the
 * press; an outside caller can set the selection as well, and both ways end in
 * setCurrentSelection. Painting, copying and selecting share the page texts cached by pageText.
 */
#include "split/preview/PDFSplitSourcePDFView.h"

#include "platform/pdf/PdfDocument.h"
#include "split/engine/PDFSplitPageText.h"
#include "ui/WorkbenchTheme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

PDFSplitSourcePDFView::PDFSplitSourcePDFView(QWidget* parent) : WorkbenchPDFView(parent)
{
    setAccessibleName(QStringLiteral("原文页面"));
    setMouseTracking(true);
    // A new page or document drops the selection of the old one.
    connect(this, &WorkbenchPDFView::pageChanged, this, [this] {
        if (selection_ && selection_->page != currentPage())
            clearSelection();
        // The start point is in the old page's coordinates and would mean a different place on the
        // new one.
        selectFrom_.reset();
    });
}

std::shared_ptr<const PDFSplit::PageTextLayout> PDFSplitSourcePDFView::pageText() const
{
    const std::shared_ptr<PdfDocument>& doc = document();
    if (!doc)
        return nullptr;
    // The cache serves one document; page numbers repeat between documents, so a change of
    // document empties it.
    if (textsOf_ != doc.get()) {
        texts_.clear();
        textsOf_ = doc.get();
    }
    const int page = currentPage();
    auto found = texts_.find(page);
    if (found == texts_.end()) {
        std::shared_ptr<const PdfPageText> text;
        try {
            text = PDFSplit::readPageText(*doc, page, QString());
        } catch (const std::exception&) {
            // A page that fails to read is cached as empty text, so it is not read again at each
            // repaint or pointer move. Callers then see a page without characters rather than an
            // error.
            text = std::make_shared<const PdfPageText>();
        }
        found = texts_.emplace(page, std::make_shared<const PDFSplit::PageTextLayout>(std::move(text))).first;
    }
    return found->second;
}

void PDFSplitSourcePDFView::setCurrentSelection(std::optional<Selection> selection)
{
    // An empty selection is stored as none, so listeners and the equality test below see a single
    // form of nothing selected.
    if (selection && selection->units.empty())
        selection.reset();
    if (selection == selection_)
        return;
    selection_ = std::move(selection);
    update();
    emit selectionChanged();
}

QString PDFSplitSourcePDFView::selectedText() const
{
    if (!selection_ || selection_->page != currentPage())
        return {};
    const auto text = pageText();
    return text ? text->text(selection_->units) : QString();
}

bool PDFSplitSourcePDFView::turnPage(int step)
{
    if (!document() || step == 0)
        return false;
    return navigateIfNeeded(currentPage() + step);
}

void PDFSplitSourcePDFView::paintEvent(QPaintEvent* event)
{
    WorkbenchPDFView::paintEvent(event);
    // This painter opens after the base class has finished, which puts the highlight above the
    // page and the overlay above both.
    QPainter painter(this);
    if (selection_ && selection_->page == currentPage()) {
        if (const auto text = pageText()) {
            QColor fill = WorkbenchTheme::accent(palette());
            fill.setAlphaF(0.3f);
            for (const auto& line : text->lines(selection_->units))
                if (!line.bounds.isNull())
                    painter.fillRect(pageToView(line.bounds), fill);
        }
    }
    if (overlayPainter_)
        overlayPainter_(painter);
}

void PDFSplitSourcePDFView::wheelEvent(QWheelEvent* event)
{
    if (event->modifiers() & Qt::ControlModifier) {
        // Ignoring the event lets Qt offer a Ctrl wheel turn to the parent widget, and no page is
        // turned.
        event->ignore();
        return;
    }
    wheelAccumulated_ += event->angleDelta().y();
    // One page per notch (120); touchpads send many small deltas.
    while (std::abs(wheelAccumulated_) >= 120) {
        const int step = wheelAccumulated_ < 0 ? 1 : -1;
        // Takes out one notch and keeps the rest: a total of -300 turns two pages forward and
        // leaves -60 for the next event.
        wheelAccumulated_ += step * 120;
        turnPage(step);
    }
    event->accept();
}

void PDFSplitSourcePDFView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_PageDown && event->modifiers() == Qt::NoModifier) {
        turnPage(1);
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_PageUp && event->modifiers() == Qt::NoModifier) {
        turnPage(-1);
        event->accept();
        return;
    }
    WorkbenchPDFView::keyPressEvent(event);
}

void PDFSplitSourcePDFView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !pageRect().contains(event->position())) {
        WorkbenchPDFView::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    clearSelection();
    // Kept in page coordinates, so the start stays on the same text if the page is scaled or moved
    // in the view during the drag.
    selectFrom_ = viewToPage(event->position());
    event->accept();
}

void PDFSplitSourcePDFView::mouseMoveEvent(QMouseEvent* event)
{
    // The button state is checked too, so a release that never arrived here does not leave the
    // selection following the pointer.
    if (!selectFrom_ || !(event->buttons() & Qt::LeftButton)) {
        WorkbenchPDFView::mouseMoveEvent(event);
        return;
    }
    if (const auto text = pageText())
        setCurrentSelection(Selection{currentPage(), text->selection(*selectFrom_, viewToPage(event->position()))});
    event->accept();
}

void PDFSplitSourcePDFView::mouseReleaseEvent(QMouseEvent* event)
{
    if (selectFrom_ && event->button() == Qt::LeftButton) {
        // The release point is applied as well, since the pointer may have moved after the last
        // move event.
        if (const auto text = pageText())
            setCurrentSelection(Selection{currentPage(), text->selection(*selectFrom_, viewToPage(event->position()))});
        selectFrom_.reset();
        event->accept();
        return;
    }
    WorkbenchPDFView::mouseReleaseEvent(event);
}
