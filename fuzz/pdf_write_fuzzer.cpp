// libFuzzer entry for the road every writer takes: open a PDF from bytes, measure its pages, place
// each page into a new PDF (as the label, watermark, merge and numbered split writers do) and copy
// each page into another (as the plain split and the merge copy path do), and write both. Any bytes
// must end in written files that open again with the pages written, or in one of our errors
// (PdfError, the copier's object limit, the document services' failures), never a crash, a hang
// or another exception.
#include "pdfservices/PDFDocumentFailure.h"
#include "pdfservices/PDFDocumentSupport.h"
#include "platform/async/Disposal.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfObjectCopier.h"
#include "platform/pdf/PdfPageCopies.h"
#include "platform/pdf/PdfWriter.h"

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Enough pages to reach shared resources and inherited attributes, few enough to stay fast.
constexpr int kMaxPages = 8;

const QString& copyPath()
{
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/pdf-write-fuzzer-XXXXXX"));
    static const QString path = folder.filePath(QStringLiteral("copies.pdf"));
    return path;
}

int reopenedPageCount(const QByteArray& bytes)
{
    try {
        return PdfDocument::openBytes(bytes)->pageCount();
    } catch (const PdfError&) {
        return -1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    std::shared_ptr<PdfDocument> document;
    int pages = 0;
    try {
        document = PdfDocument::openBytes(bytes);
        pages = document->pageCount(); // the page tree is read here
    } catch (const PdfError&) {
        return 0;
    }

    std::vector<int> measured;
    for (int page = 0; page < std::min(pages, kMaxPages); ++page) {
        try {
            const QSizeF visible = PDFDocumentSupport::visibleSize(*document, page, QStringLiteral("fuzz.pdf"));
            if (!(visible.width() > 0) || !(visible.height() > 0))
                std::abort();
            measured.push_back(page);
        } catch (const PDFDocumentFailure& failure) {
            if (failure.message().isEmpty())
                std::abort();
        }
    }
    if (measured.empty())
        return 0;

    // Placed pages, each on an output page of its visible size.
    {
        auto writer = std::make_unique<PdfWriter>();
        try {
            for (int page : measured) {
                const QSizeF visible = PDFDocumentSupport::visibleSize(*document, page, QStringLiteral("fuzz.pdf"));
                Canvas& canvas = writer->beginPage(visible);
                canvas.drawPage(*document, page, QRectF(QPointF(0, 0), visible));
                writer->endPage();
            }
            const QByteArray written = writer->writeToBytes();
            if (reopenedPageCount(written) != int(measured.size()))
                std::abort();
        } catch (const PdfError&) {
        } catch (const PdfObjectLimitError&) {
        }
    }

    // Page copies of the same pages.
    try {
        std::vector<PdfPageCopy> copies;
        for (int page : measured)
            copies.push_back({0, page});
        writePdfPageCopies({document.get()}, copies, copyPath());
        QFile file(copyPath());
        if (!file.open(QIODevice::ReadOnly) || reopenedPageCount(file.readAll()) != int(measured.size()))
            std::abort();
    } catch (const PdfError&) {
    } catch (const PdfObjectLimitError&) {
    }
    // The copies are freed on the disposal thread; they read from the document until then.
    Disposal::drain();
    return 0;
}
