#include "app/WorkbenchContent.h"

#include "app/WorkbenchState.h"
#include "preview/PDFThumbnailRenderer.h"
#include "split/tab/PDFSplitView.h"

QWidget* WorkbenchContent::splitPage(WorkbenchContent& content)
{
    WorkbenchState& state = content.state();
    QPointer<WorkbenchContent> root(&content);
    WorkbenchBinding<PDFPageNumbering::Settings> numberSettings{
        [root] { return root ? root->numberSettings() : PDFPageNumbering::Settings(); },
        [root](const PDFPageNumbering::Settings& settings) {
            if (root)
                root->setNumberSettings(settings);
        }};
    return new PDFSplitView(*state.split(), std::move(numberSettings), state.thumbnailRenderer(), content.defaults(),
                            content.pageContext(WorkbenchTab::split));
}
