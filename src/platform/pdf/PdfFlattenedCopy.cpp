/*
 * Reparses the document's bytes and flattens annotations in that second parse through qpdf,
 * reporting failures as PdfError.
 */
#include "platform/pdf/PdfFlattenedCopy.h"

#include "platform/pdf/PdfDocument.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

std::shared_ptr<PdfDocument> flattenedAnnotationsCopy(PdfDocument& document)
{
    std::shared_ptr<PdfDocument> copy = PdfDocument::openBytes(document.bytes());
    try {
        QPDFPageDocumentHelper(copy->qpdf()).flattenAnnotations(0, an_invisible | an_hidden | an_no_view);
    } catch (const PdfError&) {
        // Must precede the std::exception handler, which would rebuild a derived PdfError as the
        // base type.
        throw;
    } catch (const std::exception& e) {
        throw PdfError(e.what());
    }
    return copy;
}
