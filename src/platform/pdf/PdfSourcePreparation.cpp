#include "platform/pdf/PdfSourcePreparation.h"

#include "platform/pdf/PdfDocument.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

void flattenVisibleAnnotations(PdfDocument& document)
{
    QPDF& pdf = document.qpdf();
    try {
        QPDFPageDocumentHelper(pdf).flattenAnnotations(0, an_invisible | an_hidden | an_no_view);
    } catch (const PdfError&) {
        throw;
    } catch (const std::exception& e) {
        throw PdfError(e.what());
    }
}

std::shared_ptr<PdfDocument> flattenedAnnotationsCopy(PdfDocument& document)
{
    std::shared_ptr<PdfDocument> copy = PdfDocument::openBytes(document.bytes());
    flattenVisibleAnnotations(*copy);
    return copy;
}

void copyStreamDataAtOnce(PdfDocument& document)
{
    document.copyStreamDataAtOnce();
}
