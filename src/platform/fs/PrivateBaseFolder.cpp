/*
 * Makes or reuses one folder per effective user id and judges it through the opened descriptor, so
 * that the folder checked cannot be swapped between the checks.
 */
#include "platform/fs/PrivateBaseFolder.h"

#include "platform/fs/UniqueFd.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace PrivateBaseFolder {

std::optional<QString> path(const QString& temporaryRoot)
{
    const uid_t user = ::geteuid();
    const QString folder = temporaryRoot + QStringLiteral("/quillmark-") + QString::number(user);
    const QByteArray name = QFile::encodeName(folder);
    const bool created = ::mkdir(name.constData(), 0700) == 0;
    // EEXIST is no failure yet: the checks below decide about a folder already there.
    if (!created && errno != EEXIST)
        return std::nullopt;
    UniqueFd fd(::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    // Only a folder made by this very call gets its mode set (mkdir applies the umask).
    if (created && ::fchmod(fd.get(), 0700) != 0)
        return std::nullopt;
    struct stat st {};
    // 0700 & 077 is 0 and passes; 0750 leaves 050 and is refused.
    if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != user || (st.st_mode & 077) != 0)
        return std::nullopt;
    return folder;
}

} // namespace PrivateBaseFolder
