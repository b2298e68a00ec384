#include "platform/pdf/PdfSourcePreparation.h"

#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/detail/PdfErrors.h"
#include "platform/pdf/detail/PdfFormAppearances.h"
#include "platform/pdf/detail/PdfPageTree.h"

#include "platform/async/Cancellation.h"
#include "platform/async/Disposal.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

namespace {

// Draws the appearances of the annotations of `page` that show into its contents and takes them
// off the page, as qpdf's document-wide flattening does for each page (but for the wrapping of an
// empty drawing, below): widgets take the form's
// default resources into their appearance's, and while the form asks for new appearances its
// widgets stay as they are.
void flattenPage(QPDF& pdf, QPDFPageObjectHelper page, QPDFAcroFormDocumentHelper& form, bool needAppearances)
{
    QPDFObjectHandle object = page.getObjectHandle();
    QPDFObjectHandle resources = page.getAttribute("/Resources", true);
    if (!resources.isDictionary())
        resources = object.replaceKeyAndGetNew("/Resources", QPDFObjectHandle::newDictionary());
    // qpdf turns the drawn appearances by the page's own /Rotate only.
    int rotate = 0;
    QPDFObjectHandle rotation = object.getKey("/Rotate");
    if (rotation.isInteger() && rotation.getIntValue())
        rotate = rotation.getIntValueAsInt();

    const std::vector<QPDFAnnotationObjectHelper> annotations = page.getAnnotations();
    std::vector<QPDFObjectHandle> kept;
    std::string drawn;
    int nextName = 1;
    for (QPDFAnnotationObjectHelper annotation : annotations) {
        const bool widget = annotation.getSubtype() == "/Widget";
        if (needAppearances && widget) {
            kept.push_back(annotation.getObjectHandle());
            continue;
        }
        QPDFObjectHandle appearance = annotation.getAppearanceStream("/N");
        if (!appearance.isStream())
            continue; // nothing to show (an unchecked box, a closed pop-up): dropped
        if (widget) {
            QPDFObjectHandle own = appearance.getDict().getKey("/Resources");
            if (own.isIndirect()) {
                // Another appearance may share them: the form's resources go into a copy.
                own = appearance.getDict().replaceKeyAndGetNew("/Resources", own.shallowCopy());
            }
            own.mergeResources(form.getFieldForAnnotation(annotation).getDefaultResources());
        }
        const std::string name = resources.getUniqueResourceName("/Fxo", nextName);
        const std::string content = annotation.getPageContentForAppearance(name, rotate, 0, an_invisible | an_hidden | an_no_view);
        if (!content.empty()) {
            resources.mergeResources(QPDFObjectHandle::parse("<< /XObject << >> >>"));
            resources.getKey("/XObject").replaceKey(name, appearance);
            ++nextName;
        }
        drawn += content;
    }
    if (kept.size() == annotations.size())
        return;
    if (kept.empty()) {
        object.removeKey("/Annots");
    } else {
        QPDFObjectHandle stored = object.getKey("/Annots");
        if (stored.isIndirect())
            pdf.replaceObject(stored.getObjGen(), QPDFObjectHandle::newArray(kept));
        else
            object.replaceKey("/Annots", QPDFObjectHandle::newArray(kept));
    }
    // qpdf wraps the page's contents in q/Q before what it draws, even when that is nothing (links
    // without appearances, the usual case). The first new object of a parse makes qpdf 11.3 parse
    // every object of the file (over a second and 200 MB for a 2 400-page manual), so nothing is
    // added where nothing is drawn: the page looks the same.
    if (drawn.empty())
        return;
    page.addPageContents(pdf.newStream("q\n"), true);
    page.addPageContents(pdf.newStream("\nQ\n" + drawn), false);
}

} // namespace

void flattenShownAnnotations(QPDF& pdf)
{
    // Our own walk lists the pages (and accepts the tree for the form helpers' walks); only pages
    // with annotations are read, one at a time, so a cancellation is seen between pages.
    const std::vector<PdfPageTree::Page> pages = PdfPageTree::listPages(pdf);
    asPdfErrors([&] {
        // A form that asks for appearances has none (or stale ones) for its values; qpdf would
        // leave its fields out of the flattening altogether.
        try {
            makeFormAppearances(pdf);
        } catch (const TaskCancelled&) {
            throw;
        } catch (const std::exception&) {
            // A form too damaged for new appearances is flattened with the ones it has.
        }
        QPDFAcroFormDocumentHelper form(pdf);
        const bool needAppearances = form.getNeedAppearances();
        for (const PdfPageTree::Page& page : pages) {
            Cancellation::check();
            if (page.annotated)
                flattenPage(pdf, QPDFPageObjectHelper(pdf.getObjectByObjGen(page.object)), form, needAppearances);
        }
        // The fields are drawn now; a form left behind would draw them again.
        if (!needAppearances)
            pdf.getRoot().removeKey("/AcroForm");
    });
}

bool hasAnnotationsToFlatten(PdfDocument& document)
{
    return document.hasAnnotations() && (document.hasForm() || document.hasAnnotationAppearances());
}

void flattenVisibleAnnotations(PdfDocument& document)
{
    document.markObjectsChanged();
    flattenShownAnnotations(document.qpdf());
}

std::shared_ptr<PdfDocument> flattenedAnnotationsCopy(PdfDocument& document)
{
    std::shared_ptr<PdfDocument> copy = PdfDocument::openBytes(document.bytes());
    try {
        flattenVisibleAnnotations(*copy);
    } catch (...) {
        // A flattening cancelled half-way leaves a parse that takes a while to free.
        Disposal::later(std::move(copy));
        throw;
    }
    return copy;
}

void copyStreamDataAtOnce(PdfDocument& document)
{
    document.copyStreamDataAtOnce();
}
