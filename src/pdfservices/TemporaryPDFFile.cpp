#include "pdfservices/TemporaryPDFFile.h"

#include <QByteArray>

#include <cstring>

namespace {

// `baseFolder`, once `filename` has passed: the name is refused before anything is created.
const QString& baseForValidFilename(const QString& filename, const QString& baseFolder)
{
    if (filename.isEmpty() || filename == u"." || filename == u".." || filename == QLatin1String(OwnedFolder::ownerFileName)
        || filename.contains(u'/') || filename.contains(QChar(0)))
        throw TemporaryPDFFile::InvalidFileName();
    return baseFolder;
}

// "0", "7", "12" … "18446744073709551615": no sign, no leading zero, no overflow.
bool isCanonicalUnsigned64(const QByteArray& text)
{
    static constexpr char maximum[] = "18446744073709551615";
    constexpr qsizetype maximumLength = sizeof maximum - 1;
    if (text.isEmpty() || text.size() > maximumLength)
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    if (text.size() > 1 && text.front() == '0')
        return false;
    return text.size() < maximumLength || std::memcmp(text.constData(), maximum, maximumLength) <= 0;
}

// What a split export leaves in its folder: the owner file and its numbered group files.
bool isSplitFolderEntry(const QByteArray& name, bool isRegularFile)
{
    if (!isRegularFile)
        return false;
    if (name == OwnedFolder::ownerFileName)
        return true;
    return name.endsWith(".pdf") && isCanonicalUnsigned64(name.chopped(4));
}

} // namespace

TemporaryPDFFile::TemporaryPDFFile(const QString& filename, const QString& baseFolder, const QString& directoryPrefix)
    : folder_(baseForValidFilename(filename, baseFolder), directoryPrefix)
    , path_(folder_.directory() + u'/' + filename)
{
}

void TemporaryPDFFile::cleanAbandonedFiles(const QString& baseFolder, const QString& directoryPrefix) noexcept
{
    if (directoryPrefix == splitDirectoryPrefix)
        OwnedFolder::cleanAbandoned(baseFolder, directoryPrefix, isSplitFolderEntry);
    else
        OwnedFolder::cleanAbandoned(baseFolder, directoryPrefix);
}
