/*
 * Turns one stat or lstat call into a plain comparable value, which keeps the full nanosecond
 * timestamp and gives up precision only when a QDateTime is asked for.
 */
#include "platform/fs/FileStat.h"

#include <QFile>

#include <sys/stat.h>

QDateTime FileStat::modificationDate() const
{
    // Integer division cuts, never rounds: 5 s and 1999999 ns give 5001 ms.
    return QDateTime::fromMSecsSinceEpoch(modifiedSeconds * 1000 + modifiedNanoseconds / 1000000, Qt::UTC);
}

std::optional<FileStat> fileStat(const QString& path, LinkHandling links)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    const int result = links == LinkHandling::follow ? ::stat(name.constData(), &st) : ::lstat(name.constData(), &st);
    if (result != 0)
        return std::nullopt;
    FileStat info;
    info.size = st.st_size;
    info.modifiedSeconds = st.st_mtim.tv_sec;
    info.modifiedNanoseconds = static_cast<std::int32_t>(st.st_mtim.tv_nsec);
    info.isRegularFile = S_ISREG(st.st_mode);
    info.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return info;
}
