#pragma once

#include <QPointer>
#include <QWindow>

#include "split/engine/PDFSplitModel.h"
#include "split/preview/PDFSplitPreviewModel.h"

#include <QDialog>
#include <QImage>

#include <memory>
#include <optional>
#include <stop_token>

class PDFPreviewCanvas;
class PDFPreviewMessage;
class QLabel;
class QVBoxLayout;
class WorkbenchProgress;

// The sheet that shows one source page large, drawn through its page-number layout, with the
// evidence the analysis found outlined on it, and below it what was read from the page (the
// content region's text, the keyword hits, the look-alike candidates) and the page's group. It
// changes nothing; "关闭", Escape and the progress's cancel close it. The page renders on a worker
// from a freshly opened document, again when the candidate values or the screen's scale change,
// keeping the old picture until the new one arrives; closing drops a late result. Texts from the
// file are plain text. GUI thread only.
class PDFSplitPageInspector : public QDialog {
    Q_OBJECT
public:
    struct Inputs {
        explicit Inputs(PDFSplitPreview::InspectedPage inspected) : page(std::move(inspected)) {}

        PDFSplitPreview::InspectedPage page;
        std::optional<PDFSplit::CandidateEvidence> candidateEvidence;
    };

    static constexpr int sheetWidth = 650;
    static constexpr int sheetHeight = 610;
    static constexpr int contentWidth = 614;

    explicit PDFSplitPageInspector(Inputs inputs, QWidget* parent = nullptr);
    ~PDFSplitPageInspector() override;

    // The presenter's update on a store change; renders again only when the render key changed.
    void setInputs(Inputs inputs);

    // Inspection (tests, the tour).
    const QImage& image() const { return image_; }
    const std::optional<PDFSplit::EvidenceLocations>& placed() const { return placed_; }
    const std::optional<QString>& failure() const { return failure_; }
    int renders() const { return renders_; }
    bool rendering() const { return task_ != nullptr; }
    PDFPreviewCanvas* canvas() const { return canvas_; }
    QWidget* progress() const;
    // The texts shown below the page, top to bottom (titles, values, notes, the footer).
    QStringList shownTexts() const;

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct RenderKey {
        QStringList markers;
        double scale = 1;
        bool operator==(const RenderKey&) const = default;
    };

    RenderKey renderKey() const;
    void startRender();
    void cancelRender();
    void rebuild();
    QWidget* fieldSection(const PDFSplit::FieldReadout& readout);
    QWidget* keywordSection(const PDFSplit::KeywordEvidence& evidence);
    QWidget* candidateSection(const PDFSplit::CandidateEvidence& evidence);

    Inputs inputs_;
    QImage image_;
    std::uint64_t serial_ = 0;
    std::optional<PDFSplit::EvidenceLocations> placed_;
    std::optional<QString> failure_;
    std::optional<RenderKey> key_;
    std::shared_ptr<std::stop_source> task_;
    int renders_ = 0;

    QVBoxLayout* layout_ = nullptr;
    QWidget* pageArea_ = nullptr;
    PDFPreviewCanvas* canvas_ = nullptr;
    PDFPreviewMessage* message_ = nullptr;
    WorkbenchProgress* progress_ = nullptr;
    QWidget* sections_ = nullptr;
    QPointer<QWindow> watchedWindow_;
};
