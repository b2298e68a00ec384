#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QPDF;

// A password-protected PDF opened with its password, ready to be written out without encryption.
// Used by one thread at a time. Passwords are never logged or kept beyond the call that takes them.
class PdfUnlock {
public:
    // Opens the PDF at `path` with `password` (UTF-8 as typed). The password is tried as UTF-8 and,
    // when refused and the text has a different PDFDocEncoding form (non-ASCII characters), in that
    // form, which files of revision 4 and below expect. Nothing when the password is refused.
    // Throws PdfError when the file cannot be read or parsed.
    static std::unique_ptr<PdfUnlock> open(const QString& path, const QByteArray& password);

    ~PdfUnlock();
    PdfUnlock(const PdfUnlock&) = delete;
    PdfUnlock& operator=(const PdfUnlock&) = delete;

    // qpdf's page count. Throws PdfError when the page tree cannot be read.
    int pageCount();

    // Writes every page in order, the outline and the document information, without encryption, to
    // the new file `destination` (created with mode 0600; an existing file or link there is refused).
    // Throws PdfError when writing fails; the partial file is then removed.
    void writeUnencrypted(const QString& destination);

    // Whether poppler, a reader independent of the writer, opens the file at `path` without a
    // password, finds it unencrypted and counts exactly `pageCount` pages.
    static bool isUnencrypted(const QString& path, int pageCount);

private:
    explicit PdfUnlock(std::unique_ptr<QPDF> pdf);
    std::unique_ptr<QPDF> pdf_;
};
