/*
 * Opens a PDF with a typed password and writes it out again without encryption. open() hands back
 * an object only once qpdf has accepted one form of the password, and pageCount() and
 * writeUnencrypted() then work on that single parse. isUnencrypted() shares no state with them: it
 * loads a file afresh through poppler and compares its page count with the caller's number.
 */
#include "platform/pdf/PdfUnlock.h"

#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/detail/PdfPageTree.h"
#include "platform/pdf/detail/PopplerProcess.h"

#include <poppler-qt6.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// Overwrites a password copy before its memory is given back.
void wipe(std::string& text)
{
    // Writes through a volatile pointer must be carried out, so the compiler cannot drop them as
    // stores to memory that is about to be discarded.
    volatile char* p = text.data();
    for (size_t i = 0; i < text.size(); ++i)
        p[i] = 0;
    text.clear();
}

// The document opened with `password`, or nothing when the password is refused.
std::unique_ptr<QPDF> tryPassword(const QByteArray& path, const std::string& password)
{
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    try {
        pdf->processFile(path.constData(), password.c_str());
    } catch (const QPDFExc& e) {
        // Only a refused password gives null, which lets open() try the other encoding; other
        // failures end the attempt as PdfError.
        if (e.getErrorCode() == qpdf_e_password)
            return nullptr;
        throw PdfError(e.what());
    } catch (const std::exception& e) {
        throw PdfError(e.what());
    }
    return pdf;
}

} // namespace

PdfUnlock::PdfUnlock(std::unique_ptr<QPDF> pdf) : pdf_(std::move(pdf)) {}

PdfUnlock::~PdfUnlock() = default;

std::unique_ptr<PdfUnlock> PdfUnlock::open(const QString& path, const QByteArray& password)
{
    const QByteArray native = QFile::encodeName(path);
    // Plain QPDF does not transcode passwords: revision 5 and 6 files take UTF-8, older ones the
    // PDFDocEncoding bytes.
    std::string utf8(password.constData(), static_cast<size_t>(password.size()));
    std::unique_ptr<QPDF> pdf = tryPassword(native, utf8);
    if (!pdf) {
        std::string pdfDoc;
        // "é" is C3 A9 in UTF-8 but E9 in PDFDocEncoding, so it gets a second try; "abc" is the
        // same in both and does not.
        if (QUtil::utf8_to_pdf_doc(utf8, pdfDoc) && pdfDoc != utf8)
            pdf = tryPassword(native, pdfDoc);
        wipe(pdfDoc);
    }
    wipe(utf8);
    if (!pdf)
        return nullptr;
    return std::unique_ptr<PdfUnlock>(new PdfUnlock(std::move(pdf)));
}

int PdfUnlock::pageCount()
{
    try {
        return static_cast<int>(PdfPageTree::listPages(*pdf_).size());
    } catch (const PdfError&) {
        throw;
    } catch (const std::exception& e) {
        throw PdfError(e.what());
    }
}

void PdfUnlock::writeUnencrypted(const QString& destination)
{
    const QByteArray native = QFile::encodeName(destination);
    // With O_EXCL the file is new, so the unlink after a later failure removes no earlier file.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw PdfError("cannot create the unlocked copy");
    FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        ::close(fd);
        ::unlink(native.constData());
        throw PdfError("cannot create the unlocked copy");
    }
    bool written = false;
    std::string error = "cannot write the unlocked copy";
    try {
        QPDFWriter writer(*pdf_);
        // The name only labels messages; false leaves closing to this function, which still needs
        // the open file for fsync.
        writer.setOutputFile("unlocked.pdf", file, false);
        // Pages, outline and information stay; the encryption dictionary goes.
        writer.setPreserveEncryption(false);
        writer.write();
        // Flushing comes first, as fsync cannot reach bytes still in the stdio buffer.
        written = std::fflush(file) == 0 && ::fsync(fd) == 0;
    } catch (const std::exception& e) {
        error = e.what();
    }
    // fclose stands on the left so that it runs even after a failed write.
    written = std::fclose(file) == 0 && written;
    if (!written) {
        ::unlink(native.constData());
        throw PdfError(error);
    }
}

bool PdfUnlock::isUnencrypted(const QString& path, int pageCount)
{
    preparePopplerProcess();
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
    // poppler's unlock() can report success on a still locked document; isLocked() is the truth.
    return document && !document->isLocked() && !document->isEncrypted() && document->numPages() == pageCount;
}
