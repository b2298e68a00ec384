/*
 * Takes a file's size and modification time from a single stat call, and folds the pair into a
 * hash.
 */
#include "pdfservices/PDFFileRevision.h"

#include "pdfservices/PDFDocumentFailure.h"
#include "pdfservices/PDFDocumentSupport.h"
#include "platform/Error.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>

PDFFileRevision::PDFFileRevision(const QString& path)
{
    struct stat st {};
    // errno is read at once, before another call can overwrite it.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        throw SystemError(errno);
    if (!S_ISREG(st.st_mode))
        throw PDFDocumentFailure::unreadable(PDFDocumentSupport::lastPathComponent(path));
    bytes = static_cast<qint64>(st.st_size);
    modified = Time(std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

size_t PDFFileRevision::hash(size_t seed) const
{
    QtPrivate::QHashCombine combine;
    // The leading flag keeps an absent size apart from an empty file: absent feeds 0, a size of 0
    // feeds 1 and then 0.
    if (bytes) {
        seed = combine(seed, 1);
        seed = combine(seed, *bytes);
    } else {
        seed = combine(seed, 0);
    }
    if (modified) {
        seed = combine(seed, 1);
        seed = combine(seed, static_cast<qint64>(modified->time_since_epoch().count()));
    } else {
        seed = combine(seed, 0);
    }
    return seed;
}
