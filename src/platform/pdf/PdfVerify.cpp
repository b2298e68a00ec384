/*
 * Counts a PDF's pages through a fresh poppler load, giving no number for a failed load or locked
 * document.
 */
#include "platform/pdf/PdfVerify.h"

#include "platform/pdf/detail/PopplerProcess.h"

#include <poppler-qt6.h>

std::optional<int> popplerPageCount(const QString& path)
{
    preparePopplerProcess();
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
    if (!document || document->isLocked())
        return std::nullopt;
    return document->numPages();
}
