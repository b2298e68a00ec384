/*
 * Builds the merge tab's page over the merge store. What it needs from the watermark tab is passed
 * as functions rather than values, so each call fetches the current files, presets and ticks.
 */
#include "app/WorkbenchContent.h"

#include "app/WorkbenchState.h"
#include "merge/tab/PDFMergeView.h"
#include "preview/PDFThumbnailRenderer.h"

QWidget* WorkbenchContent::mergePage(WorkbenchContent& content)
{
    WorkbenchState& state = content.state();
    // Guarded pointers, because the page keeps the functions below: once the state or content is
    // gone they return empty values.
    QPointer<WorkbenchState> guarded(&state);
    QPointer<WorkbenchContent> root(&content);
    auto numberSettings = content.numberSettingsBinding();
    // Read when a picker opens, so the page always offers what the watermark tab holds now.
    PDFMergePageState::WatermarkTab watermark{
        [guarded] { return guarded ? guarded->watermarkFiles() : QList<PDFInput>(); },
        [root] { return root ? WatermarkPreset::decodeList(root->watermarkPresets()).presets : QList<WatermarkPreset>(); },
        [guarded] { return guarded ? guarded->watermarkAssignments() : WatermarkAssignments(); }};
    auto session =
        WorkbenchBinding<LabelCSVSession>::guarded(&state, &WorkbenchState::labelSession, &WorkbenchState::setLabelSession);
    // Dereferences the merge store, so toolPage calls this only when it exists.
    auto* page = new PDFMergeView(*state.merge(), std::move(numberSettings), std::move(watermark), std::move(session),
                                  state.thumbnailRenderer(), content.pageContext(WorkbenchTab::merge));
    QObject::connect(&state, &WorkbenchState::labelSessionChanged, page, &PDFMergeView::sessionChanged);
    return page;
}
