#pragma once

#include "split/engine/PDFSplitModel.h"
#include "split/preview/PDFSplitPageLoading.h"
#include "split/preview/PDFSplitPreviewModel.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class PDFSplitRegionOverlay;
class PDFSplitSourcePageView;
class PDFSplitSourcePDFView;

// The source page of the split tab's "原文" mode: the selected file one page at a time, on which the
// user selects keyword text or draws the content region. The centre pane calls update() with the
// store's values on every store change; the preview loads pages and statuses through the loader,
// forwards the user's page turns, selections (after 0.15 s of rest) and regions through the
// callbacks, and drops every result that became stale meanwhile. GUI thread only.
class PDFSplitTextPreview : public QWidget {
    Q_OBJECT
public:
    using TextStatus = PDFSplitPreview::TextStatus;

    struct Inputs {
        explicit Inputs(PDFSplit::Input file) : input(std::move(file)) {}

        PDFSplit::Input input;
        PDFSplitPageLoading* loader = nullptr; // outlives the preview
        int index = 0;                         // the store's page index
        QUuid selectionReset;                  // a new value clears the text selection
        std::optional<PDFSplit::Region> region;
        bool canEditRegion = false;
        std::function<void(std::optional<PDFSplit::Region>)> updateRegion;
        std::function<void(int page, const QString& text)> select;
        std::function<void(int page)> changePage;
        std::function<void(int page, const TextStatus& status)> updateStatus;
    };

    // Loads pages, follows the PDF view's notifications and forwards the user's actions.
    class Coordinator : public QObject {
    public:
        Coordinator(PDFSplitSourcePageView* view, QObject* parent);
        ~Coordinator() override;

        void setCallbacks(const Inputs& inputs);
        void display(const PDFSplit::Input& input, int index, PDFSplitPageLoading* loader);
        void resetSelection(const QUuid& token);
        void stop();

        // The file whose document the view shows now (none before the first arrives).
        std::optional<QUuid> shownFile() const { return shownFile_; }
        std::optional<int> pageIndex() const { return pageIndex_; }
        bool selectionPending() const { return pending_.isActive(); }

    private:
        void selectionChanged();
        void pageChanged();
        QUuid invalidateSelection();
        void cancelLoad();
        void cleanDrops();
        void refreshStale();
        QCoro::Task<> load(PDFSplit::Input input, int index, bool needsDocument, PDFSplitPageLoading* loader, QUuid rev,
                           std::shared_ptr<std::stop_source> stop);
        QCoro::Task<> followPage(int page, std::optional<PDFSplit::Input> input, PDFSplitPageLoading* loader, QUuid rev,
                                 std::shared_ptr<std::stop_source> stop);

        QPointer<PDFSplitSourcePageView> view_;
        std::function<void(int, const QString&)> select_;
        std::function<void(int)> changePage_;
        std::function<void(int, const TextStatus&)> updateStatus_;
        std::optional<PDFSplit::Input> currentInput_;
        PDFSplitPageLoading* currentLoader_ = nullptr;
        std::optional<QUuid> selectionReset_;
        std::optional<int> pageIndex_;
        std::optional<QUuid> shownFile_;
        QUuid revision_ = QUuid::createUuid();
        bool navigating_ = false;
        QTimer pending_;
        int pendingPage_ = 0;
        QString pendingText_;
        QUuid pendingRevision_;
        std::shared_ptr<std::stop_source> loadTask_;
    };

    // A selection's text as it is forwarded: split at every white space (line breaks included),
    // empty pieces dropped, joined by single blanks.
    static QString selectionText(const QString& text);

    explicit PDFSplitTextPreview(QWidget* parent = nullptr);
    ~PDFSplitTextPreview() override;

    // The update steps of one render, in order: callbacks, overlay callback, editing, region,
    // selection reset, then the page shown.
    void update(const Inputs& inputs);
    // Ends all work and drops the document (the pane stops showing the source page).
    void dismantle();

    PDFSplitSourcePageView* sourceView() const { return view_; }
    PDFSplitSourcePDFView* pdf() const;
    PDFSplitRegionOverlay* regionOverlay() const;
    Coordinator& coordinator() { return *coordinator_; }

private:
    PDFSplitSourcePageView* view_ = nullptr;
    Coordinator* coordinator_ = nullptr;
};
