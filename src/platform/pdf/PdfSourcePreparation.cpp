#include "platform/pdf/PdfSourcePreparation.h"

#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfPageTree.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

namespace {

// qpdf writes a generated text appearance through a filter applied when the stream is decoded;
// our copier takes streams as stored, so the generated data is stored into the streams here.
void storeGeneratedAppearances(QPDF& pdf)
{
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        for (QPDFAnnotationObjectHelper& annotation : page.getAnnotations("/Widget")) {
            QPDFObjectHandle normal = annotation.getAppearanceDictionary().getKey("/N");
            std::vector<QPDFObjectHandle> streams;
            if (normal.isStream())
                streams.push_back(normal);
            else if (normal.isDictionary())
                for (auto& [state, stream] : normal.getDictAsMap())
                    if (stream.isStream())
                        streams.push_back(stream);
            for (QPDFObjectHandle& stream : streams)
                stream.replaceStreamData(stream.getStreamData(qpdf_dl_generalized), QPDFObjectHandle::newNull(),
                                         QPDFObjectHandle::newNull());
        }
    }
}

} // namespace

void flattenShownAnnotations(QPDF& pdf)
{
    // Flattening walks the pages through qpdf's helpers.
    PdfPageTree::check(pdf);
    try {
        // A form that asks for appearances has none (or stale ones) for its values; qpdf would
        // leave its fields out of the flattening altogether.
        try {
            QPDFAcroFormDocumentHelper forms(pdf);
            if (forms.getNeedAppearances()) {
                forms.generateAppearancesIfNeeded();
                storeGeneratedAppearances(pdf);
            }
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
