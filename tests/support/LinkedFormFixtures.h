#pragma once

#include <QByteArray>

// A five-page 300 x 400 PDF whose pages say "Page 1" … "Page 5" (Helvetica, so pdftotext reads them)
// and whose page size is inherited from the page tree. Page 1 carries four links: to page 3 by an
// explicit /Dest (forward), to page 5 by a GoTo action, to page 4 by the named destination
// "target", and to a web address. Page 2 carries the text field "name" with the value "hello" and
// its appearance. Page 3 links back to page 1. Made for page-copy tests: copy pages 1–4 and the
// link to page 5 must go while the others keep working.
namespace LinkedFormFixtures {

// Without `withForm` there is no form: no /AcroForm, and page 2 carries no widget.
QByteArray linkedFormPdf(bool withForm = true);

} // namespace LinkedFormFixtures
