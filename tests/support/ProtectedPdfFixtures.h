#pragma once

#include <QByteArray>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <vector>

// PDFs with an outline and mixed page sizes, and protected copies of them made with the qpdf
// command-line tool (an encrypter we did not write).
namespace ProtectedPdfFixtures {

// The page sizes (points) of outlinedPdf's pages, in order.
std::vector<QSizeF> outlinedPageSizes();
// The outline titles of outlinedPdf, in order.
QStringList outlineTitles();

// A PDF with the pages of outlinedPageSizes(), one outline item per page and a document title.
QByteArray outlinedPdf();

// Runs `qpdf --encrypt <user> <owner> <keyLength> -- in out` on `input`, writing `output`.
// keyLength 256 gives revision 6, 128 revision 4 (AES); qpdf stores a non-ASCII user password of a
// revision 4 file in PDFDocEncoding. Fails the test when qpdf fails.
void encrypt(const QString& input, const QString& output, const QString& userPassword,
             const QString& ownerPassword, int keyLength = 256);

// Runs a command-line checker and returns its standard output; `exitCode` receives its exit code.
QByteArray runTool(const QString& program, const QStringList& arguments, int* exitCode = nullptr);

} // namespace ProtectedPdfFixtures
