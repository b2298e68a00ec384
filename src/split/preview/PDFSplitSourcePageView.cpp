/*
 * Lays the PDF view out to fill this widget and attaches the region overlay to it, redrawing the
 * overlay after every resize.
 */
#include "split/preview/PDFSplitSourcePageView.h"

#include "split/preview/PDFSplitRegionOverlay.h"
#include "split/preview/PDFSplitSourcePDFView.h"
#include "ui/WorkbenchFileDropRule.h"

#include <QVBoxLayout>

PDFSplitSourcePageView::PDFSplitSourcePageView(QWidget* parent) : QWidget(parent)
{
    pdf_ = new PDFSplitSourcePDFView(this);
    overlay_ = new PDFSplitRegionOverlay(this);
    pdf_->configureSinglePage();
    // Focus by click, for PageUp and PageDown; still no focus frame.
    pdf_->setFocusPolicy(Qt::ClickFocus);
    overlay_->attach(pdf_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pdf_);
    WorkbenchFileDropRule::refuseFileDrops(this);
}

void PDFSplitSourcePageView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The overlay is not part of the layout, so it has to be told after the base class has handled
    // the new size.
    overlay_->redraw();
}
