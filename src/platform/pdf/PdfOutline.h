#pragma once

#include <QList>
#include <QString>

#include <optional>

class PdfDocument;

// One top-level outline item (bookmark) of a document.
struct PdfOutlineItem {
    QString label;                // the title as stored (decoded, untrimmed); empty when it has none
    std::optional<int> pageIndex; // 0-based in qpdf's page order; nothing when the item leads nowhere
                                  // in this document (no destination, web link, named action, go-to
                                  // into another file, or a page that is not one of the document's)

    bool operator==(const PdfOutlineItem&) const = default;
};

// The direct children of the outline root, in outline order; nested items are not read. The page
// is that of the item's /Dest (named destinations resolved), else that of its /GoTo action's /D.
// Empty without an outline. Loops in a damaged outline are cut. Throws PdfError when the document's
// structure cannot be read. Uses `document` on the calling thread.
QList<PdfOutlineItem> topLevelOutline(PdfDocument& document);
