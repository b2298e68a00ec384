#pragma once

#include <QString>

// What a file's own annotations hold, read with qpdf apart from our readers, for comparisons.
namespace SourceLinks {

// The annotations of page `pageIndex` (0-based) of `pdf` whose action opens an address other than
// a script or a file, and whose /Rect touches the page's visible box: the web links a copy of the
// page keeps and a viewer shows.
int webLinkCount(const QString& pdf, int pageIndex);

} // namespace SourceLinks
