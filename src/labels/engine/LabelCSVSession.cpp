/*
 * Turns a CSV file into an association of codes, source date and folder, and keeps at most one
 * association per template. Reading is static and touches no session, so it can run on a worker;
 * the result is then handed to update on the session. The token links the two halves: update
 * invalidates it once the association is replaced or removed, which tells holders of the shared
 * token that their codes are out of date.
 */
#include "labels/engine/LabelCSVSession.h"

#include "labels/engine/LabelWorkbook.h"
#include "pdfservices/FilePublisher.h"
#include "platform/Error.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The whole file through read(): a mapping would fault if another process truncated the file.
// Non-blocking open, so a pipe named like a CSV cannot hang the worker.
QByteArray readWholeFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw SystemError(errno);
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Saved first, because close may overwrite errno.
            const int error = errno;
            ::close(fd);
            throw SystemError(error);
        }
        bytes.append(buffer, qsizetype(n));
    }
    ::close(fd);
    return bytes;
}

} // namespace

LabelCSVSession::Association LabelCSVSession::Association::read(const File& file, bool isTemporary)
{
    Association association;
    if (!isTemporary && !file.hasPrivateCopy)
        association.sourceDirectory = QFileInfo(file.path).absolutePath();

    const bool granted = file.startAccess(file.path);
    // Balances a granted start only. A refused start does not end the read; the open then decides
    // whether the file is reachable.
    auto stop = [&] {
        if (granted)
            file.stopAccess(file.path);
    };

    const QFileInfo info(file.path);
    const QDateTime created = info.birthTime();
    const QDateTime modified = info.lastModified();

    QByteArray bytes;
    try {
        bytes = readWholeFile(file.path);
    } catch (...) {
        stop();
        throw;
    }
    // Not every file system records a birth time, so the modification time stands in. If neither
    // is valid, both date fields stay empty.
    if (created.isValid())
        association.sourceDate = created;
    else if (modified.isValid())
        association.sourceDate = modified;
    stop();

    if (association.sourceDate)
        association.formattedSourceDate = FilePublisher::formattedModificationDate(*association.sourceDate);
    association.codes = LabelWorkbook::readCSV(bytes);
    return association;
}

LabelCSVSession::Association LabelCSVSession::Association::read(const PickedFile& file, bool isTemporary)
{
    // The callbacks capture the picked file by value and ignore the path they are passed.
    return read(File{file.path(), [file](const QString&) { return file.startAccess(); },
                     [file](const QString&) { file.stopAccess(); }, file.copy() != nullptr},
                isTemporary);
}

QString LabelCSVSession::Association::sourceTimeDescription() const
{
    if (!formattedSourceDate)
        return QStringLiteral("数据源时间未知");
    return QStringLiteral("数据源时间 ") + *formattedSourceDate;
}

const LabelCSVSession::Association* LabelCSVSession::association(const QUuid& templateID) const
{
    const auto found = associations_.find(templateID);
    return found == associations_.end() ? nullptr : &found->second;
}

void LabelCSVSession::update(const QUuid& templateID, std::optional<Association> association)
{
    // A stale association is never stored back, and nothing is removed on its account.
    if (association && association->token->invalidated())
        return;
    const auto held = associations_.find(templateID);
    if (held != associations_.end()) {
        // Done before the map changes, since assigning drops the held token. With A held, storing
        // B or nothing invalidates A; storing A again leaves it valid and only refreshes the other
        // fields.
        if (!association || association->token->id() != held->second.token->id())
            held->second.token->invalidate();
    }
    if (association)
        associations_.insert_or_assign(templateID, std::move(*association));
    else if (held != associations_.end())
        associations_.erase(held);
}
