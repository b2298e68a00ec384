#include "platform/pdf/PdfSourcePreparation.h"

#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/detail/PdfFormAppearances.h"
#include "platform/pdf/detail/PdfPageTree.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

void flattenShownAnnotations(QPDF& pdf)
{
    // Flattening walks the pages through qpdf's helpers.
    PdfPageTree::check(pdf);
    try {
        // A form that asks for appearances has none (or stale ones) for its values; qpdf would
        // leave its fields out of the flattening altogether.
        try {
            makeFormAppearances(pdf);
        } catch (const std::exception&) {
            // A form too damaged for new appearances is flattened with the ones it has.
        }
        QPDFPageDocumentHelper(pdf).flattenAnnotations(0, an_invisible | an_hidden | an_no_view);
    } catch (const PdfError&) {
        throw;
    } catch (const std::exception& e) {
        throw PdfError(e.what());
    }
}

bool hasAnnotationsToFlatten(PdfDocument& document)
{
    if (!document.hasAnnotations())
        return false;
    if (document.hasForm())
        return true;
    try {
        const int count = document.pageCount();
        for (int i = 0; i < count; ++i) {
            QPDFObjectHandle annotations = document.pageObject(i).getKey("/Annots");
            if (!annotations.isArray())
                continue;
            for (QPDFObjectHandle& annotation : annotations.getArrayAsVector())
                if (annotation.isDictionary() && annotation.hasKey("/AP"))
                    return true;
        }
    } catch (const PdfError&) {
        throw;
    } catch (const std::exception& e) {
        throw PdfError(e.what());
    }
    return false;
}

void flattenVisibleAnnotations(PdfDocument& document) { flattenShownAnnotations(document.qpdf()); }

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
