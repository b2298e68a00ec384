#pragma once

#include <QWidget>

class PDFSplitRegionOverlay;
class PDFSplitSourcePDFView;

// The source page's container: the PDF view filling it, single page on white, with the region
// overlay working through it (events and paint), and no file drop registrations anywhere below
// it, so dropped files reach the main window. GUI thread only.
class PDFSplitSourcePageView : public QWidget {
    Q_OBJECT
public:
    explicit PDFSplitSourcePageView(QWidget* parent = nullptr);

    PDFSplitSourcePDFView* pdf() const { return pdf_; }
    PDFSplitRegionOverlay* regionOverlay() const { return overlay_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    PDFSplitSourcePDFView* pdf_ = nullptr;
    PDFSplitRegionOverlay* overlay_ = nullptr;
};
