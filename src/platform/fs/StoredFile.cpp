/*
 * Replaces a file in one step by filling, flushing and closing a temporary neighbour before
 * renaming it over the target.
 */
#include "platform/fs/StoredFile.h"

#include "platform/Error.h"
#include "platform/fs/UniqueFd.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace StoredFile {

void write(const QString& path, const QByteArray& bytes, mode_t mode)
{
    const QString clean = QDir::cleanPath(path);
    const qsizetype slash = clean.lastIndexOf(u'/');
    const QString folder = slash < 0 ? QStringLiteral(".") : clean.left(slash + 1);
    const QString name = slash < 0 ? clean : clean.mid(slash + 1);
    // For "a/b" the template is "a/.b.XXXXXX", for a bare "b" it is ".b.XXXXXX"; the same folder
    // keeps the rename within one file system.
    QByteArray temporary = QFile::encodeName((slash < 0 ? QString() : folder) + u'.' + name + QStringLiteral(".XXXXXX"));
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd)
        throw SystemError(errno);
    auto fail = [&](int error) {
        fd.reset();
        ::unlink(temporary.constData());
        throw SystemError(error);
    };
    // mkostemp creates the file as 0600; fchmod sets the wanted mode regardless of the umask.
    if (::fchmod(fd.get(), mode) != 0)
        fail(errno);
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    // write may take only part of the bytes, so the loop goes on from where it stopped.
    while (left > 0) {
        const ssize_t written = ::write(fd.get(), data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        data += written;
        left -= written;
    }
    if (::fsync(fd.get()) != 0)
        fail(errno);
    // Some file systems report a failed write only at close, so its result is checked before the
    // old file is replaced.
    if (const int error = fd.close())
        fail(error);
    if (::rename(temporary.constData(), QFile::encodeName(clean).constData()) != 0)
        fail(errno);
}

} // namespace StoredFile
