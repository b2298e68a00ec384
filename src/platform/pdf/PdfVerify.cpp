#include "platform/pdf/PdfVerify.h"

#include <poppler-qt6.h>

std::optional<int> popplerPageCount(const QString& path)
{
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
    if (!document || document->isLocked())
        return std::nullopt;
    return document->numPages();
}
