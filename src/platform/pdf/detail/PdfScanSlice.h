#pragma once

#include "platform/pdf/PageGeometry.h"

#include <QImage>
#include <QRect>

class QPDFObjectHandle;

// A page as scanners write it: its content draws one opaque picture (8-bit grey or RGB, stored
// with /DCTDecode or plain /FlateDecode) exactly over its visible box, and it has no annotations.
// For such a page a slice is made from the picture's rows it covers, each slice pixel showing the
// picture's pixel under its centre as poppler's painter draws it, so that a small region of a scan
// costs the rows it needs instead of the whole picture decoded and transformed.
namespace PdfScanSlice {

// The pixels `slice` of page `page` (with `geometry`) drawn at `xdpi` × `ydpi`, in the coordinates
// of a render of the visible box (origin top-left), as a Format_RGB32 image of the slice's size.
// A null image when the page is not such a scan or its picture cannot be read so: the caller
// renders the page as usual. Throws TaskCancelled only.
QImage render(QPDFObjectHandle page, const PageGeometry& geometry, double xdpi, double ydpi, const QRect& slice);

} // namespace PdfScanSlice
