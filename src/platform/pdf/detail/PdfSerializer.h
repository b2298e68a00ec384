#pragma once

#include <QByteArray>
#include <QString>

#include <string>

class QPDF;

// Writes the objects of `pdf` reachable from its trailer's /Root and /Info as a new file: objects
// renumbered from 1, every object that is not a stream in compressed object streams, an xref
// stream, a fresh /ID. Stream data is copied as stored (no decoding, filters kept); streams without
// a filter that may be filtered on write are compressed. Compression runs on a few threads of its
// own while this thread reads the objects, so qpdf is only ever used from the caller's thread.
// Throws PdfError when an object cannot be read or the file cannot be written. For outputs built
// from QPDF::emptyPDF() and copies of other files' objects (no encryption, no linearization).
void serializePdf(QPDF& pdf, const QString& path);
QByteArray serializePdfToBytes(QPDF& pdf);

// Appends `name` (as qpdf holds it: decoded, with its leading '/') as the serializer writes it: a
// legal name that readers decode to the same bytes.
void appendPdfName(std::string& out, const std::string& name);
