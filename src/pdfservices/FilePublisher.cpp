#include "pdfservices/FilePublisher.h"

#include "pdfservices/PDFDocumentSupport.h"
#include "platform/Error.h"
#include "platform/async/Cancellation.h"
#include "platform/fs/FileOperations.h"
#include "platform/fs/OwnedFolder.h"
#include "platform/pdf/PdfVerify.h"

#include <QFile>
#include <QFileInfo>

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace FilePublisher {

namespace {

constexpr const char* kReplacementPrefix = ".quillmark-publish-";
constexpr const char* kReplacementFile = "export.pdf";

// The item-replacement folder: hidden and beside the destination, so it lies on the same file
// system (the temporary directory may not) and the last step is a rename. It holds an owner lease
// like every working folder, so one left by a killed export is recognised as abandoned and removed
// by the next publication into the same folder: when nothing but the lease and our own file is in it.
std::unique_ptr<OwnedFolder> makeReplacementFolder(const QString& destination)
{
    const QString parent = QFileInfo(destination).absolutePath();
    OwnedFolder::cleanAbandoned(parent, QString::fromLatin1(kReplacementPrefix), [](const QByteArray& name, bool isRegularFile) {
        return isRegularFile && (name == OwnedFolder::ownerFileName || name == kReplacementFile);
    });
    return std::make_unique<OwnedFolder>(parent, QString::fromLatin1(kReplacementPrefix));
}

void moveIntoPlace(const QString& temporary, const QString& destination)
{
    const int error = FileOperations::renameNoReplace(temporary, destination);
    if (error == 0)
        return;
    // EEXIST: the destination is there (or appeared after the user chose it): replace it.
    // EINVAL/ENOSYS: no RENAME_NOREPLACE here. rename(2) replaces the entry itself, so a link at
    // the destination is replaced, never written through.
    if (error != EEXIST && error != EINVAL && error != ENOSYS)
        throw SystemError(error);
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(destination).constData()) != 0)
        throw SystemError(errno);
}

} // namespace

void publishPDF(const QString& destination, int pageCount, const std::function<void(const QString& temporaryPath)>& write)
{
    Cancellation::check();
    // Released (folder removed, then the lease dropped) on every way out.
    const std::unique_ptr<OwnedFolder> replacement = makeReplacementFolder(destination);
    const QString temporary = replacement->directory() + QLatin1Char('/') + QLatin1String(kReplacementFile);
    write(temporary);
    // The disk writes the file while poppler reads it back: the sync below then finds most of it written.
    FileOperations::startWriting(temporary);
    Cancellation::check();
    if (pageCount <= 0 || popplerPageCount(temporary) != pageCount)
        throw PDFDocumentSupport::Failure::write();
    FileOperations::syncFile(temporary);
    Cancellation::check();
    moveIntoPlace(temporary, destination);
}

bool copyExclusive(const QString& source, const QString& destination)
{
    return FileOperations::copyExclusive(source, destination);
}

std::int32_t exclusiveRename(const QString& source, const QString& destination)
{
    return FileOperations::renameNoReplace(source, destination);
}

QString formattedModificationDate(const QDateTime& date)
{
    return date.toLocalTime().toString(QStringLiteral("yyyy/MM/dd HH:mm"));
}

} // namespace FilePublisher
