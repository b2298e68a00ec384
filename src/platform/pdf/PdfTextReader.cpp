#include "platform/pdf/PdfTextReader.h"

#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/detail/PopplerProcess.h"

#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Stream.h>
#include <TextOutputDev.h>

#include <optional>

namespace {

void ignorePopplerError(ErrorCategory, Goffset, const char*) {}

} // namespace

struct PdfTextReader::Instance {
    GlobalParamsIniter params{&ignorePopplerError};
    std::unique_ptr<PDFDoc> doc;
};

PdfTextReader::PdfTextReader(PdfDocument& document, int pageCount) : pageCount_(pageCount)
{
    if (std::optional<PdfDocument::PopplerSource> stored = document.storedPopplerSource()) {
        bytes_ = std::move(stored->bytes);
        password_ = std::move(stored->password);
        try {
            load();
            return;
        } catch (const PdfError&) {
            // read through the document's own source below
        }
    }
    PdfDocument::PopplerSource source = document.popplerSource();
    bytes_ = std::move(source.bytes);
    password_ = std::move(source.password);
    instance_.reset();
}

PdfTextReader::~PdfTextReader() = default;

std::unique_ptr<PdfTextReader> PdfTextReader::sibling() const
{
    std::unique_ptr<PdfTextReader> other(new PdfTextReader());
    other->bytes_ = bytes_;
    other->password_ = password_;
    other->pageCount_ = pageCount_;
    return other;
}

void PdfTextReader::load()
{
    preparePopplerProcess();
    auto instance = std::make_unique<Instance>();
    // The stream reads the bytes in place; they outlive it as a member of this reader.
    auto* stream = new MemStream(bytes_.constData(), 0, bytes_.size(), Object(objNull));
    std::optional<GooString> secret;
    if (!password_.isEmpty())
        secret.emplace(password_.constData(), password_.size());
    instance->doc = std::make_unique<PDFDoc>(stream, secret, secret);
    if (!instance->doc->isOk() || instance->doc->getNumPages() != pageCount_)
        throw PdfError("poppler cannot open the document");
    instance_ = std::move(instance);
}

PdfPageText PdfTextReader::read(int pageIndex)
{
    if (!instance_)
        load();
    if (pageIndex < 0 || pageIndex >= pageCount_ || !instance_->doc->getPage(pageIndex + 1))
        throw PdfError("poppler has no such page");
    // What poppler-qt's word list of a page reads: 72 dpi, no rotation, the crop box.
    TextOutputDev device(nullptr, false, 0, false, false);
    if (!device.isOk())
        throw PdfError("poppler cannot read the page text");
    instance_->doc->displayPageSlice(&device, pageIndex + 1, 72, 72, 0, false, false, false, -1, -1, -1, -1);
    const std::unique_ptr<TextWordList> words = device.makeWordList();
    if (!words)
        return PdfPageText();
    return PdfPageText::readDisplaySpace(*words);
}

void PdfTextReader::release()
{
    instance_.reset();
}
