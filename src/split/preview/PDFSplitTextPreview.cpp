/*
 * Keeps the PDF view on the file and page last given to update(), and reports the user's page
 * turns and text selections through callbacks. display() either moves within the open document or
 * leaves that to load(), whose result counts only while its stop source and revision are current.
 * The view's signals come back to the same coordinator, where navigating_ mutes those caused by
 * its own changes. A selection waits in a single-shot timer before it is forwarded. stop() cancels
 * all of this and must run before the loader or the widgets go away.
 */
#include "split/preview/PDFSplitTextPreview.h"

#include "platform/pdf/PdfDocument.h"
#include "split/preview/PDFSplitRegionOverlay.h"
#include "split/preview/PDFSplitSourcePDFView.h"
#include "split/preview/PDFSplitSourcePageView.h"

#include <QCoroTimer>
#include <QVBoxLayout>

#include <chrono>
#include <utility>

QString PDFSplitTextPreview::selectionText(const QString& text)
{
    // QChar::isSpace, so that U+3000 between Chinese words splits too (a regular expression's \s
    // would not without Unicode properties).
    QStringList words;
    QString word;
    for (QChar c : text) {
        if (c.isSpace()) {
            // The exchange leaves word empty, so in "A  B" the second blank finds nothing to
            // append and the result is "A B".
            if (!word.isEmpty())
                words.append(std::exchange(word, QString()));
        } else {
            word.append(c);
        }
    }
    if (!word.isEmpty())
        words.append(word);
    return words.join(QLatin1Char(' '));
}

PDFSplitTextPreview::Coordinator::Coordinator(PDFSplitSourcePageView* view, QObject* parent)
    : QObject(parent), view_(view)
{
    pending_.setSingleShot(true);
    pending_.setInterval(150);
    connect(&pending_, &QTimer::timeout, this, [this] {
        // The revision moves on with every new page or file, so text selected before that is
        // dropped here. select_ is empty after stop().
        if (revision_ == pendingRevision_ && select_)
            select_(pendingPage_, pendingText_);
    });
    PDFSplitSourcePDFView* pdf = view->pdf();
    connect(pdf, &PDFSplitSourcePDFView::selectionChanged, this, &Coordinator::selectionChanged);
    connect(pdf, &WorkbenchPDFView::pageChanged, this, &Coordinator::pageChanged);
}

// The view is a sibling and may already be deleted at this point; stop() copes because view_ is a
// guarded pointer.
PDFSplitTextPreview::Coordinator::~Coordinator() { stop(); }

void PDFSplitTextPreview::Coordinator::setCallbacks(const Inputs& inputs)
{
    select_ = inputs.select;
    changePage_ = inputs.changePage;
    updateStatus_ = inputs.updateStatus;
}

// Stops a waiting selection and makes a new revision. A coroutine that still holds the old one
// sees the mismatch when it resumes and reports nothing.
QUuid PDFSplitTextPreview::Coordinator::invalidateSelection()
{
    pending_.stop();
    revision_ = QUuid::createUuid();
    return revision_;
}

void PDFSplitTextPreview::Coordinator::cancelLoad()
{
    if (loadTask_) {
        // The coroutine holds its own reference to the stop source, so it can still read the
        // request after the reset.
        loadTask_->request_stop();
        loadTask_.reset();
    }
}

void PDFSplitTextPreview::Coordinator::cleanDrops()
{
    if (!view_)
        return;
    view_->pdf()->setCleansDragRegistrationsOnLayout(true);
    view_->regionOverlay()->redraw();
}

void PDFSplitTextPreview::Coordinator::refreshStale()
{
    if (!view_)
        return;
    // The time before the first document arrives and the time after stop() count as stale too.
    const bool stale = !currentInput_ || !shownFile_ || *shownFile_ != currentInput_->id;
    view_->regionOverlay()->setStale(stale);
}

void PDFSplitTextPreview::Coordinator::display(const PDFSplit::Input& input, int index, PDFSplitPageLoading* loader)
{
    if (!view_)
        return;
    const bool same = currentInput_ && currentInput_->id == input.id;
    // The page asked for is on screen, or on its way.
    if (same && pageIndex_ == index && (shownFile_ == input.id || loadTask_))
        return;
    currentInput_ = input;
    currentLoader_ = loader;
    pageIndex_ = index;
    const QUuid rev = invalidateSelection();
    cancelLoad();
    PDFSplitSourcePDFView* pdf = view_->pdf();
    navigating_ = true;
    pdf->clearSelection();
    navigating_ = false;
    bool needsDocument = true;
    // In place only on the file's own document: while another file's document is still shown,
    // the file's load must go on, and a page step asks for the document at the new page.
    if (shownFile_ == input.id && pdf->document()) {
        // Signals fired during this move report the coordinator's own step, so they must not be
        // handled as a user's turn.
        navigating_ = true;
        if (pdf->navigateIfNeeded(index))
            cleanDrops();
        navigating_ = false;
        needsDocument = false;
    }
    refreshStale();
    if (!loader)
        return;
    loadTask_ = std::make_shared<std::stop_source>();
    // The status is loaded even when the page was reached in place; needsDocument is then false
    // and the open document stays.
    load(input, index, needsDocument, loader, rev, loadTask_);
}

QCoro::Task<> PDFSplitTextPreview::Coordinator::load(PDFSplit::Input input, int index, bool needsDocument,
                                                     PDFSplitPageLoading* loader, QUuid rev,
                                                     std::shared_ptr<std::stop_source> stop)
{
    // The coordinator can be destroyed during the await, so self is tested before any member is
    // read.
    QPointer<Coordinator> self(this);
    auto loading = loader->loadDocumentAndStatus(input, index, needsDocument, stop->get_token());
    PDFSplitPageLoading::PageLoadResult result = co_await std::move(loading);
    if (!self || !view_ || stop->stop_requested() || revision_ != rev)
        co_return;
    // Ends the "on its way" case of display(). A newer load would have its own stop source here,
    // which must stay.
    if (loadTask_ == stop)
        loadTask_.reset();
    PDFSplitSourcePDFView* pdf = view_->pdf();
    if (result.status.kind == TextStatus::Kind::unavailable) {
        if (needsDocument) {
            navigating_ = true;
            pdf->setDocument(nullptr);
            // An unavailable file counts as shown, so the next update for the same page does not
            // load it again. A step to another page does try again, because no document is open.
            shownFile_ = input.id;
            cleanDrops();
            navigating_ = false;
        }
    } else if (result.document) {
        navigating_ = true;
        pdf->setDocument(std::move(result.document));
        pdf->navigateIfNeeded(index);
        shownFile_ = input.id;
        cleanDrops();
        navigating_ = false;
    }
    refreshStale();
    if (updateStatus_)
        updateStatus_(index, result.status);
}

void PDFSplitTextPreview::Coordinator::selectionChanged()
{
    // Each change restarts the wait, so a growing drag is forwarded once, 150 ms after its last
    // change, and a cleared selection not at all.
    pending_.stop();
    if (navigating_ || !view_)
        return;
    // A selection on a page of the previous file must not reach the new file's rule.
    if (!currentInput_ || !shownFile_ || *shownFile_ != currentInput_->id)
        return;
    PDFSplitSourcePDFView* pdf = view_->pdf();
    const auto& selection = pdf->currentSelection();
    if (pdf->currentPage() < 0 || !pageIndex_ || !selection)
        return;
    if (selection->page != pdf->currentPage() || !selection->otherPages.empty())
        return;
    const QString text = selectionText(pdf->selectedText());
    if (text.isEmpty())
        return;
    pendingPage_ = *pageIndex_;
    pendingText_ = text;
    pendingRevision_ = revision_;
    pending_.start();
}

void PDFSplitTextPreview::Coordinator::pageChanged()
{
    if (navigating_ || !view_)
        return;
    PDFSplitSourcePDFView* pdf = view_->pdf();
    if (!pdf->document())
        return;
    const int c = pdf->currentPage();
    int count = 0;
    try {
        count = pdf->document()->pageCount();
    } catch (const std::exception&) {
        return;
    }
    if (c < 0 || c >= count)
        return;
    // A page turned on the previous file's document while the current one loads is not a page
    // of the current file: its load goes on and shows the page asked for.
    if (!currentInput_ || shownFile_ != currentInput_->id)
        return;
    if (pageIndex_ == c)
        return;
    // Recorded before the owner hears of the turn, so an update() it sends back for this page
    // finds nothing to do in display().
    pageIndex_ = c;
    const QUuid rev = invalidateSelection();
    cancelLoad();
    pdf->clearSelection();
    cleanDrops();
    loadTask_ = std::make_shared<std::stop_source>();
    followPage(c, currentInput_, currentLoader_, rev, loadTask_);
}

QCoro::Task<> PDFSplitTextPreview::Coordinator::followPage(int page, std::optional<PDFSplit::Input> input,
                                                           PDFSplitPageLoading* loader, QUuid rev,
                                                           std::shared_ptr<std::stop_source> stop)
{
    QPointer<Coordinator> self(this);
    // The page turn is reported from a later main-loop turn, never from inside the view's signal.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self || stop->stop_requested())
        co_return;
    if (revision_ == rev && changePage_)
        changePage_(page);
    // changePage_ runs the owner's code, which may have stopped or destroyed the coordinator, so
    // the tests are repeated.
    if (!self || !input || !loader || stop->stop_requested())
        co_return;
    auto inspecting = loader->inspectPageStatus(*input, page);
    const TextStatus status = co_await std::move(inspecting);
    if (!self || stop->stop_requested() || revision_ != rev)
        co_return;
    if (updateStatus_)
        updateStatus_(page, status);
}

void PDFSplitTextPreview::Coordinator::resetSelection(const QUuid& token)
{
    // The first token after construction or stop() is only recorded; a later, different one clears
    // the selection.
    if (selectionReset_ && *selectionReset_ != token) {
        pending_.stop();
        if (view_ && view_->pdf()->currentSelection())
            view_->pdf()->clearSelection();
    }
    selectionReset_ = token;
}

void PDFSplitTextPreview::Coordinator::stop()
{
    cancelLoad();
    invalidateSelection();
    select_ = nullptr;
    changePage_ = nullptr;
    updateStatus_ = nullptr;
    // Shown again later, the view starts as a new one: the next display loads its page anew.
    currentInput_.reset();
    currentLoader_ = nullptr;
    pageIndex_.reset();
    shownFile_.reset();
    selectionReset_.reset();
    refreshStale();
}

PDFSplitTextPreview::PDFSplitTextPreview(QWidget* parent) : QWidget(parent)
{
    view_ = new PDFSplitSourcePageView(this);
    coordinator_ = new Coordinator(view_, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
}

// Runs while the view and the coordinator still exist; QWidget's destructor deletes them
// afterwards.
PDFSplitTextPreview::~PDFSplitTextPreview() { coordinator_->stop(); }

PDFSplitSourcePDFView* PDFSplitTextPreview::pdf() const { return view_->pdf(); }

PDFSplitRegionOverlay* PDFSplitTextPreview::regionOverlay() const { return view_->regionOverlay(); }

void PDFSplitTextPreview::update(const Inputs& inputs)
{
    coordinator_->setCallbacks(inputs);
    PDFSplitRegionOverlay* overlay = regionOverlay();
    overlay->setUpdateRegion(inputs.updateRegion);
    overlay->setCanEdit(inputs.canEditRegion);
    overlay->setRegion(inputs.region);
    coordinator_->resetSelection(inputs.selectionReset);
    coordinator_->display(inputs.input, inputs.index, inputs.loader);
}

void PDFSplitTextPreview::dismantle()
{
    // Stopping first forgets the current input, so signals fired while the document is removed are
    // ignored.
    coordinator_->stop();
    pdf()->setDocument(nullptr);
}
