/*
 * Builds the split tab's page over the split store, which must already exist because it is
 * dereferenced; toolPage checks this before calling.
 */
#include "app/WorkbenchContent.h"

#include "app/WorkbenchState.h"
#include "preview/PDFThumbnailRenderer.h"
#include "split/tab/PDFSplitView.h"

QWidget* WorkbenchContent::splitPage(WorkbenchContent& content)
{
    WorkbenchState& state = content.state();
    auto numberSettings = content.numberSettingsBinding();
    return new PDFSplitView(*state.split(), std::move(numberSettings), state.thumbnailRenderer(), content.defaults(),
                            content.pageContext(WorkbenchTab::split));
}
