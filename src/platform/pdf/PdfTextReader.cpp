#include "platform/pdf/PdfTextReader.h"

#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PopplerProcess.h"

#include <poppler-qt6.h>

PdfTextReader::PdfTextReader(PdfDocument& document)
{
    PdfDocument::PopplerSource source = document.popplerSource();
    bytes_ = std::move(source.bytes);
    password_ = std::move(source.password);
}

PdfTextReader::~PdfTextReader() = default;

PdfPageText PdfTextReader::read(int pageIndex)
{
    if (!poppler_) {
        preparePopplerProcess();
        poppler_ = Poppler::Document::loadFromData(bytes_, password_, password_);
        if (!poppler_ || poppler_->isLocked())
            throw PdfError("poppler cannot open the document");
    }
    if (pageIndex < 0 || pageIndex >= poppler_->numPages())
        throw PdfError("page index out of range");
    std::unique_ptr<Poppler::Page> page = poppler_->page(pageIndex);
    if (!page)
        throw PdfError("poppler has no such page");
    return PdfPageText::readDisplaySpace(*page);
}

void PdfTextReader::release()
{
    poppler_.reset();
}
