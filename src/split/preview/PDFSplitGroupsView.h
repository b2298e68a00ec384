#pragma once

#include <QPointer>
#include <QWindow>

#include "pdfservices/PDFPageNumbering.h"
#include "split/engine/PDFSplitModel.h"
#include "split/preview/PDFSplitPreviewModel.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QUuid>

#include <functional>
#include <map>
#include <optional>

class PDFThumbnail;
class PDFThumbnailRenderer;
class QScrollBar;

// The "分组" centre pane: the applied plan as it will be exported. Every group with pages has a
// title line (name, page count, and for review and unmatched groups the controls that pick and
// confirm a candidate value) and its pages as thumbnails drawn as the output files show them
// (numbered when numbering is on), with the evidence that placed each page highlighted. One group
// is a grid; several are panels with a horizontally scrolling row each. Both directions are
// virtualised: only groups and cards in view exist, and a card loads only while it is visible.
// Clicking a card asks for the page inspector. The view keeps no split state: everything comes
// from its inputs, every action goes out through a callback. Names and values are plain text.
// GUI thread only.
class PDFSplitGroupsView : public QAbstractScrollArea {
    Q_OBJECT
public:
    struct Inputs {
        Inputs(PDFSplit::Input file, PDFSplit::Plan applied) : input(std::move(file)), plan(std::move(applied)) {}

        PDFSplit::Input input;
        std::optional<PDFSplitPreview::GroupTarget> target;
        PDFSplit::Plan plan;
        PDFPageNumbering::Style numberStyle;
        std::optional<PDFSplitInlineCandidates> candidates; // the store's, when it belongs to `plan`
        QList<PDFSplit::CandidateGroup> reviewOptions;
        std::optional<PDFSplit::CandidateGroup> reviewSelected;
        bool canEditCandidates = false;
        std::function<void(const QString&)> selectCandidate;
        std::function<void()> confirmCandidate;
        std::function<void(const QString&)> selectReview;
        std::function<void()> confirmReview;
        std::function<void()> cancelSearch;
        std::function<void(int page, int pageNumber)> inspect;
    };

    // What the evidence overlay of a card is keyed by: no page index, no rectangle.
    struct OverlayKey {
        QUuid plan;
        QStringList candidates;
        std::optional<QString> candidateValue;
        std::optional<QString> reviewValue;
        PDFPageNumbering::Style numberStyle;
        int pageNumber = 0;
        bool operator==(const OverlayKey&) const = default;
    };

    static constexpr double cardWidth = 145;
    static constexpr double pictureHeight = 116;

    explicit PDFSplitGroupsView(PDFThumbnailRenderer& renderer, QWidget* parent = nullptr);
    ~PDFSplitGroupsView() override;

    void setInputs(Inputs inputs);
    // While false (the main window is closed) no card loads.
    void setActive(bool active);

    // The number a card of page `page` at `position` in its group shows and passes to inspect.
    static int pageNumber(const PDFPageNumbering::Style& style, int page, int position);
    // The evidence of page `page` as the overlay draws it, before placement (absent: no overlay).
    struct Evidence {
        PDFSplit::EvidenceLocations locations;
        std::optional<QString> candidateValue;
        std::optional<QString> reviewValue;
    };
    static std::optional<Evidence> evidence(const Inputs& inputs, int page);

    // Inspection (tests, the tour).
    struct CardView {
        QUuid group;
        int page = 0;
        int pageNumber = 0;
        QString toolTip;
        bool marked = false;
        PDFThumbnail* cell = nullptr;
        QWidget* card = nullptr;
    };
    std::vector<CardView> cards() const;
    // The title line of a shown group, or null.
    QWidget* titleLine(const QUuid& group) const;
    bool isGrid() const { return groups_.size() == 1; }
    double pixelSize() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Shown {
        QPointer<QWidget> panel;   // the group's panel (several groups) or the title holder (one group)
        QPointer<QWidget> title;
        QPointer<QWidget> strip;   // where the cards sit
        QPointer<QScrollBar> bar;  // the row's scroll bar (several groups)
        std::map<int, QPointer<QWidget>> cards; // by position in the shown pages
    };

    double titleHeight() const;
    double cardHeight() const;
    double groupHeight() const;
    int gridColumns() const;
    double gridCellWidth() const;
    double contentHeight() const;
    double groupTop(int index) const;
    void relayout();
    void refresh();
    void refreshRow(int index, Shown& shown);
    void refreshGrid(Shown& shown);
    QWidget* makeTitle(const PDFSplit::Group& group, QWidget* parent);
    QWidget* makeCard(const PDFSplit::Group& group, int position, QWidget* parent);
    void updateCard(QWidget* card, const PDFSplit::Group& group, int position);
    void scrollToTarget();
    void refreshScale();

    PDFThumbnailRenderer& renderer_;
    std::optional<Inputs> inputs_;
    QList<PDFSplit::Group> groups_;
    QList<QList<int>> pages_; // the shown pages of each group
    std::map<QUuid, Shown> shown_;
    std::map<QUuid, int> rowOffsets_;
    bool active_ = true;
    double scale_ = 1;
    bool scrollPending_ = true;
    QPointer<QWindow> watchedWindow_;
};

size_t qHash(const PDFSplitGroupsView::OverlayKey& key, size_t seed = 0);
