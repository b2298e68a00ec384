/*
 * Holds what outlives a single page: the current tab, the window and appearance flags, the tab
 * stores, the watermark files and ticks, and the label session. Setters store first and then emit,
 * so listeners read the new value. Stores are made by ensureStore on first use and kept across tab
 * changes; close empties them and renews both generations, which cuts off drop surfaces of the
 * ended session.
 */
#include "app/WorkbenchState.h"

#include "app/Announcer.h"
#include "merge/tab/PDFMergePageState.h"
#include "preview/PDFThumbnailRenderer.h"
#include "watermark/tab/PDFWatermarkPageState.h"
#include "labels/tab/VeltraneStore.h"
#include "split/tab/PDFSplitStore.h"

#include <QSettings>

namespace {

// Runs the trim steps after one another without anyone waiting for them.
QCoro::Task<void> trimInOrder(QPointer<QObject> alive, PDFSplitDocumentLoader* loader, PDFThumbnailRenderer* renderer)
{
    if (loader)
        co_await loader->releaseDocuments();
    // Checked only after the first wait, during which the state may have gone and taken the
    // renderer it owns with it.
    if (alive)
        co_await renderer->trimPreviews(std::nullopt);
}

// Where the tab stores' completion messages go.
void announceCompletion(const QString& text) { Announcer::shared().announce(text); }

} // namespace

WorkbenchState::WorkbenchState(QSettings* settings, QObject* parent)
    : QObject(parent), thumbnailRenderer_(std::make_unique<PDFThumbnailRenderer>(PDFThumbnailRenderer::defaultWorkerCount()))
{
    const auto read = [](QSettings& s) {
        const QVariant stored = s.value(AppearanceModes::settingKey);
        // Only a stored text counts; other types give the automatic mode.
        return stored.typeId() == QMetaType::QString ? AppearanceModes::fromStored(stored.toString())
                                                      : AppearanceMode::automatic;
    };
    if (settings) {
        appearanceMode_ = read(*settings);
    } else {
        QSettings standard;
        appearanceMode_ = read(standard);
    }
}

WorkbenchState::~WorkbenchState() = default;

// The order matters: the old page's commands go first, then the new drop generation shuts out its
// drop surface, and only then does tabChanged build the next page, whose surface copies that
// generation. Choosing the current tab again keeps the page and just closes the menu.
void WorkbenchState::select(WorkbenchTab tab)
{
    if (tab != tab_) {
        actions_.reset();
        setDropGeneration(QUuid::createUuid());
        tab_ = tab;
        emit tabChanged();
    }
    setShowingAppearanceMenu(false);
}

void WorkbenchState::setShowingAppearanceMenu(bool showing)
{
    if (showing == showingAppearanceMenu_)
        return;
    showingAppearanceMenu_ = showing;
    emit showingAppearanceMenuChanged();
}

void WorkbenchState::setWindowOpen(bool open)
{
    if (open == isWindowOpen_)
        return;
    isWindowOpen_ = open;
    emit windowOpenChanged();
}

void WorkbenchState::setAppearanceMode(AppearanceMode mode)
{
    if (mode == appearanceMode_)
        return;
    appearanceMode_ = mode;
    emit appearanceModeChanged();
}

void WorkbenchState::setLabelSession(LabelCSVSession session)
{
    labelSession_ = std::move(session);
    emit labelSessionChanged();
    // The merge store keeps in step even while its page is not shown; before its first use there
    // is nothing to update.
    if (merge_)
        merge_->syncLabelSession(labelSession_);
}

void WorkbenchState::publishActions(WorkbenchTab page, WorkbenchActions actions)
{
    // Commands count only from the visible page of the open window, so a late publication cannot
    // replace those of the current tab.
    if (!isWindowOpen_ || page != tab_)
        return;
    actions_ = std::move(actions);
    emit actionsPublished();
}

// Does nothing for a store that exists, so going back to a tab finds its earlier contents.
void WorkbenchState::ensureStore(WorkbenchTab tab)
{
    switch (tab) {
    case WorkbenchTab::labels:
        if (!labels_)
            labels_ = std::make_unique<VeltraneStore>(TemplateLibrary::local());
        break;
    case WorkbenchTab::merge:
        if (!merge_) {
            merge_ = std::make_unique<PDFMergePageState>();
            PDFMergePageState::Environment environment;
            environment.announce = announceCompletion;
            merge_->setEnvironment(std::move(environment));
        }
        break;
    case WorkbenchTab::split:
        if (!split_) {
            PDFSplitStore::Environment environment;
            environment.announce = announceCompletion;
            split_ = std::make_unique<PDFSplitStore>(std::move(environment));
        }
        break;
    case WorkbenchTab::watermark:
        if (!watermark_) {
            watermark_ = std::make_unique<PDFWatermarkPageState>();
            PDFWatermarkPageState::Environment environment;
            environment.announce = announceCompletion;
            watermark_->setEnvironment(std::move(environment));
        }
        break;
    }
}

void WorkbenchState::setWatermarkFiles(QList<PDFInput> files)
{
    watermarkFiles_ = std::move(files);
    emit watermarkFilesChanged();
}

void WorkbenchState::setWatermarkAssignments(WatermarkAssignments assignments)
{
    watermarkAssignments_ = std::move(assignments);
    emit watermarkAssignmentsChanged();
}

void WorkbenchState::setSessionGeneration(QUuid generation)
{
    if (generation == sessionGeneration_)
        return;
    sessionGeneration_ = generation;
    emit sessionGenerationChanged();
}

void WorkbenchState::setDropGeneration(QUuid generation)
{
    if (generation == dropGeneration_)
        return;
    dropGeneration_ = generation;
    emit dropGenerationChanged();
}

// The window flag falls first: windowOpenChanged makes the content delete its page while the
// stores it refers to are still untouched. After that the stores are reset and the shared data is
// emptied. The stores themselves stay, ready for the next opening.
void WorkbenchState::close()
{
    setWindowOpen(false);
    actions_.reset();
    thumbnailRenderer_->releasePreviews();
    setShowingAppearanceMenu(false);
    if (labels_)
        labels_->close();
    if (merge_)
        merge_->resetForWindowClose();
    if (split_)
        split_->close();
    if (watermark_)
        watermark_->resetForWindowClose();
    setWatermarkFiles({});
    setWatermarkAssignments({});
    // Goes through the setter so that the merge store receives the empty session too.
    setLabelSession(LabelCSVSession());
    // Fresh ids mean that a surface made before the close no longer matches and cannot publish a
    // route when the window opens again.
    setSessionGeneration(QUuid::createUuid());
    setDropGeneration(QUuid::createUuid());
}

void WorkbenchState::trimPreviewCaches()
{
    // Only stores already made are trimmed; a memory trim should not create one.
    if (labels_)
        labels_->trimArtworkCache();
    // The state lives for the whole process; the guard only matters when a test drops it.
    trimInOrder(QPointer<QObject>(this), split_ ? &split_->documentLoader() : nullptr, thumbnailRenderer_.get());
}

// Saved names belong to exports made with the old settings. A store not made yet has no name to
// forget.
void WorkbenchState::invalidateSavedNames()
{
    if (merge_)
        merge_->list().setSavedName(std::nullopt);
    if (watermark_)
        watermark_->invalidateSavedName();
}
