/*
 * Counts a page's web links by walking its /Annots array through qpdf objects and testing each
 * annotation's action, address and rectangle in turn. Opened documents stay in a static map for
 * the life of the process.
 */
#include "support/SourceLinks.h"

#include "platform/pdf/PdfDocument.h"

#include <qpdf/QPDF.hh>

#include <map>
#include <memory>

namespace SourceLinks {

int webLinkCount(const QString& pdf, int pageIndex)
{
    // The walks go page by page through long files: one parse per file.
    static std::map<QString, std::shared_ptr<PdfDocument>> open;
    // A reference into the map, so the assignment below fills the cache. A file rewritten later
    // under the same path is not parsed again.
    std::shared_ptr<PdfDocument>& document = open[pdf];
    if (!document)
        document = PdfDocument::openFile(pdf);
    const QRectF visible = document->pageGeometry(pageIndex).visibleBox();
    QPDFObjectHandle annots = document->pageObject(pageIndex).getKey("/Annots");
    int count = 0;
    if (!annots.isArray())
        return 0;
    for (QPDFObjectHandle& annotation : annots.getArrayAsVector()) {
        QPDFObjectHandle action = annotation.isDictionary() ? annotation.getKey("/A") : QPDFObjectHandle();
        if (!action.isDictionary() || !action.getKey("/S").isNameAndEquals("/URI") || !action.getKey("/URI").isString())
            continue;
        // Trimming and lower-casing let the prefix tests catch " JavaScript:" too.
        const QString address = QString::fromLatin1(action.getKey("/URI").getStringValue().c_str()).trimmed().toLower();
        if (address.isEmpty() || address.startsWith(QLatin1String("javascript:")) || address.startsWith(QLatin1String("file:")))
            continue;
        if (!annotation.getKey("/Rect").isRectangle())
            continue;
        const QPDFObjectHandle::Rectangle r = annotation.getKey("/Rect").getArrayAsRectangle();
        // /Rect may name any two opposite corners: [300 20 100 40] gives left 100 and right 300.
        const double left = std::min(r.llx, r.urx), right = std::max(r.llx, r.urx);
        const double bottom = std::min(r.lly, r.ury), top = std::max(r.lly, r.ury);
        // PDF's y axis points up, so visible.top(), the smaller y, is the lower edge. Rectangles
        // that merely share an edge count.
        if (right >= visible.left() && left <= visible.right() && top >= visible.top() && bottom <= visible.bottom())
            ++count;
    }
    return count;
}

} // namespace SourceLinks
