/*
 * Creates the owned folder first, because the path is built from its directory; the copy isn't
 * written here.
 */
#include "pdfservices/UnlockedPDFCopy.h"

UnlockedPDFCopy::UnlockedPDFCopy(const QString& baseFolder)
    : folder_(baseFolder, directoryPrefix)
    , path_(folder_.directory() + u'/' + filename)
{
}

void UnlockedPDFCopy::cleanAbandonedCopies(const QString& baseFolder) noexcept
{
    OwnedFolder::cleanAbandoned(baseFolder, directoryPrefix);
}
