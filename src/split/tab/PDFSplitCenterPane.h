#pragma once

#include "pdfservices/PDFPageNumbering.h"
#include "split/preview/PDFSplitDocumentPageLoading.h"
#include "split/preview/PDFSplitTextPreview.h"
#include "split/tab/PDFSplitStore.h"

#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class PDFPreviewHeader;
class PDFPreviewMessage;
class PDFPreviewPager;
class PDFSplitGroupsView;
class PDFThumbnailRenderer;
class QLabel;
class QStackedWidget;
class WorkbenchElidedLabel;
class WorkbenchSegmentedPicker;

// The middle column of the split page: a header (kind of preview, page or output counts, the rule's
// status, the "原文" / "分组" picker), then "暂无预览", the groups preview of the applied plan, or the
// source page at paper size with a hint line and a pager, and the store's saved message at the
// bottom. It keeps no state: it follows the store and hands every action to it. The groups preview
// and the source page get new inputs only when what they show changed, so progress ticks leave them
// alone. Main thread only.
class PDFSplitCenterPane : public QWidget {
    Q_OBJECT
public:
    // Where the page is drawn inside a canvas space: the displayed page D (centred in the space) and
    // the content rectangle C inside it (origin top-left of D), with the page-number layout.
    struct PageGeometry {
        QSizeF displayed;
        QRectF content;
        std::optional<PDFPageNumbering::Layout> layout;
    };
    // D fits the paper into the space with 20 points around it; without a paper size D is the space.
    static PageGeometry pageGeometry(QSizeF space, const std::optional<QSizeF>& paper, int pageIndex,
                                     const PDFPageNumbering::Style& style);

    static QString previewTitle(const PDFSplitStore& store);
    static QString previewDetails(const PDFSplitStore& store);
    static std::optional<QString> ruleStatus(const PDFSplitStore& store);
    static QString sourceHint(const std::optional<PDFSplitStore::TextStatus>& status, PDFPageNumbering::Mode numbering);

    // The source page view's inputs for `input` as the store stands now, with the callbacks that
    // drop stale reports: a selection only under the current selection token, page turns and
    // statuses only for the selected file in "原文".
    static PDFSplitTextPreview::Inputs sourceInputs(PDFSplitStore& store, const PDFSplit::Input& input,
                                                    PDFSplitPageLoading* loader, bool canEdit);

    // `numberSettings` reads the window's page-number settings; `windowOpen` whether the window is open.
    PDFSplitCenterPane(PDFSplitStore& store, PDFThumbnailRenderer& renderer,
                       std::function<PDFPageNumbering::Settings()> numberSettings, std::function<bool()> windowOpen,
                       QWidget* parent = nullptr);
    ~PDFSplitCenterPane() override;

    void refresh();
    PDFPageNumbering::Style numberStyle() const;
    // Drops the region, as a click beside the page does; nothing without one.
    void clearRegion();

    // Inspection (tests, the tour).
    PDFPreviewHeader* header() const { return header_; }
    WorkbenchSegmentedPicker* modePicker() const { return modePicker_; }
    PDFPreviewMessage* emptyMessage() const { return empty_; }
    PDFSplitGroupsView* groupsView() const { return groups_; }
    PDFSplitTextPreview* textPreview() const { return text_; }
    QWidget* canvas() const { return canvas_; }
    QWidget* numberSample() const { return sample_; }
    WorkbenchElidedLabel* hint() const { return hint_; }
    PDFPreviewPager* pager() const { return pager_; }
    QWidget* savedLine() const { return saved_; }
    QLabel* savedText() const { return savedText_; }
    QWidget* shownContent() const;
    int groupsUpdates() const { return groupsUpdates_; }
    int sourceUpdates() const { return sourceUpdates_; }
    const PageGeometry& shownGeometry() const { return geometry_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    friend class SplitPageCanvas;
    struct GroupsKey;
    struct SourceKey;
    void refreshGroups(const PDFSplit::Input& input, const PDFSplitStore::Snapshot& snapshot);
    void refreshSource(const PDFSplit::Input& input);
    void layoutCanvas();
    bool busy() const;

    QPointer<PDFSplitStore> store_;
    PDFThumbnailRenderer& renderer_;
    std::function<PDFPageNumbering::Settings()> numberSettings_;
    std::function<bool()> windowOpen_;
    PDFSplitDocumentPageLoading loading_;

    QWidget* column_ = nullptr;
    PDFPreviewHeader* header_ = nullptr;
    WorkbenchSegmentedPicker* modePicker_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    PDFPreviewMessage* empty_ = nullptr;
    PDFSplitGroupsView* groups_ = nullptr;
    QWidget* source_ = nullptr;
    WorkbenchElidedLabel* hint_ = nullptr;
    QWidget* canvas_ = nullptr;
    QWidget* paper_ = nullptr;
    PDFSplitTextPreview* text_ = nullptr;
    QWidget* sample_ = nullptr;
    PDFPreviewPager* pager_ = nullptr;
    QWidget* saved_ = nullptr;
    QLabel* savedIcon_ = nullptr;
    QLabel* savedText_ = nullptr;

    std::unique_ptr<GroupsKey> groupsKey_;
    std::unique_ptr<SourceKey> sourceKey_;
    PageGeometry geometry_;
    int groupsUpdates_ = 0;
    int sourceUpdates_ = 0;
};
