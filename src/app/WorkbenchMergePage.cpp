#include "app/WorkbenchContent.h"

#include "app/WorkbenchState.h"
#include "merge/tab/PDFMergeView.h"
#include "preview/PDFThumbnailRenderer.h"

QWidget* WorkbenchContent::mergePage(WorkbenchContent& content)
{
    WorkbenchState& state = content.state();
    QPointer<WorkbenchState> guarded(&state);
    QPointer<WorkbenchContent> root(&content);
    WorkbenchBinding<PDFPageNumbering::Settings> numberSettings{
        [root] { return root ? root->numberSettings() : PDFPageNumbering::Settings(); },
        [root](const PDFPageNumbering::Settings& settings) {
            if (root)
                root->setNumberSettings(settings);
        }};
    // Read when a picker opens, so the page always offers what the watermark tab holds now.
    PDFMergePageState::WatermarkTab watermark{
        [guarded] { return guarded ? guarded->watermarkFiles() : QList<PDFInput>(); },
        [root] { return root ? WatermarkPreset::decodeList(root->watermarkPresets()).presets : QList<WatermarkPreset>(); },
        [guarded] { return guarded ? guarded->watermarkAssignments() : WatermarkAssignments(); }};
    WorkbenchBinding<LabelCSVSession> session{
        [guarded] { return guarded ? guarded->labelSession() : LabelCSVSession(); },
        [guarded](const LabelCSVSession& changed) {
            if (guarded)
                guarded->setLabelSession(changed);
        }};
    auto* page = new PDFMergeView(*state.merge(), std::move(numberSettings), std::move(watermark), std::move(session),
                                  state.thumbnailRenderer(), content.pageContext(WorkbenchTab::merge));
    QObject::connect(&state, &WorkbenchState::labelSessionChanged, page, &PDFMergeView::sessionChanged);
    return page;
}
