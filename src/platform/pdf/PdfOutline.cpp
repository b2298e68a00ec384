#include "platform/pdf/PdfOutline.h"

#include "platform/pdf/PdfDocument.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFOutlineObjectHelper.hh>

namespace {

// The page object a destination names, or null: an explicit destination is an array whose first
// element is the page; a name or string is looked up among the document's named destinations.
QPDFObjectHandle destinationPage(QPDFOutlineDocumentHelper& outlines, QPDFObjectHandle destination)
{
    if (destination.isName() || destination.isString())
        destination = outlines.resolveNamedDest(destination);
    if (destination.isDictionary())
        destination = destination.getKey("/D");
    if (destination.isArray() && destination.getArrayNItems() > 0)
        return destination.getArrayItem(0);
    return QPDFObjectHandle::newNull();
}

std::optional<int> pageIndexOf(QPDF& pdf, QPDFObjectHandle page, int pageCount)
{
    // A remote go-to names its page by number, and only indirect page objects are in the page tree.
    if (!page.isDictionary() || !page.isIndirect())
        return std::nullopt;
    int index = -1;
    try {
        index = pdf.findPage(page);
    } catch (const std::exception&) {
        return std::nullopt; // not a page of this document
    }
    if (index < 0 || index >= pageCount)
        return std::nullopt;
    return index;
}

} // namespace

QList<PdfOutlineItem> topLevelOutline(PdfDocument& document)
{
    try {
        QPDF& pdf = document.qpdf();
        const int pageCount = document.pageCount();
        QPDFOutlineDocumentHelper outlines(pdf);
        QList<PdfOutlineItem> items;
        if (!outlines.hasOutlines())
            return items;
        for (QPDFOutlineObjectHelper& item : outlines.getTopLevelOutlines()) {
            QPDFObjectHandle object = item.getObjectHandle();
            QPDFObjectHandle page = destinationPage(outlines, object.getKey("/Dest"));
            if (page.isNull()) {
                QPDFObjectHandle action = object.getKey("/A");
                if (action.isDictionary() && action.getKey("/S").isNameAndEquals("/GoTo"))
                    page = destinationPage(outlines, action.getKey("/D"));
            }
            PdfOutlineItem entry;
            entry.label = QString::fromStdString(item.getTitle());
            entry.pageIndex = pageIndexOf(pdf, page, pageCount);
            items.append(std::move(entry));
        }
        return items;
    } catch (const PdfError&) {
        throw;
    } catch (const std::exception& e) {
        throw PdfError(e.what());
    }
}
