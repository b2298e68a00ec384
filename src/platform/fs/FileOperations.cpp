/*
 * Renames, deletes, copies and flushes files through Linux system calls. Deletion recurses between
 * removeTreeAt and removeContents relative to open directory descriptors, so each folder level
 * keeps one descriptor open while its children go. copyExclusive moves a file by copying it and
 * unlinks the source only once the copy is synced and closed. Depending on the function, failure
 * is reported as an errno value, false or an exception, or is ignored.
 */
#include "platform/fs/FileOperations.h"

#include "platform/Error.h"
#include "platform/async/Cancellation.h"
#include "platform/fs/UniqueFd.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace FileOperations {

int renameNoReplace(int fromDirectory, const char* from, int toDirectory, const char* to) noexcept
{
    // The raw system call: older glibc has no renameat2 wrapper, and the kernel answer is the same.
    const long result = ::syscall(SYS_renameat2, fromDirectory, from, toDirectory, to, RENAME_NOREPLACE);
    return result == 0 ? 0 : errno;
}

int renameNoReplace(const QString& from, const QString& to) noexcept
{
    const QByteArray a = QFile::encodeName(from);
    const QByteArray b = QFile::encodeName(to);
    return renameNoReplace(AT_FDCWD, a.constData(), AT_FDCWD, b.constData());
}

bool listNames(int directory, std::vector<std::string>& names)
{
    // closedir also closes the descriptor it reads from, so the listing runs on a duplicate and
    // the caller's stays open. Both share one read position, hence the rewinddir: without it, a
    // second listing could start at the end and find nothing.
    const int listing = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
    if (listing < 0)
        return false;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return false;
    }
    ::rewinddir(dir);
    // readdir returns null both at the end and on error, and only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
        errno = 0;
    }
    const bool complete = errno == 0;
    ::closedir(dir);
    return complete;
}

bool removeContents(int directory) noexcept
{
    // Names first, removal after: unlinking while reading would make readdir skip entries.
    std::vector<std::string> names;
    try {
        if (!listNames(directory, names))
            return false;
    } catch (...) {
        return false;
    }
    // The removal stands left of the &&, so one failed entry does not keep the rest from being
    // tried.
    bool all = true;
    for (const std::string& name : names)
        all = removeTreeAt(directory, name.c_str()) && all;
    return all;
}

bool removeTreeAt(int directory, const char* name) noexcept
{
    struct stat st {};
    if (::fstatat(directory, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) {
        // O_NOFOLLOW: if the folder was swapped for a link since fstatat, the open fails instead
        // of descending into the link's target.
        UniqueFd sub(::openat(directory, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        bool all = sub && removeContents(sub.get());
        sub.reset();
        return ::unlinkat(directory, name, AT_REMOVEDIR) == 0 && all;
    }
    return ::unlinkat(directory, name, 0) == 0;
}

bool removeTree(const QString& path) noexcept
{
    try {
        const QString clean = QDir::cleanPath(path);
        const qsizetype slash = clean.lastIndexOf(u'/');
        // "/a/b" splits into "/a" and "b", "/b" into "/" and "b", and a bare "b" into "." and "b".
        // "/" leaves an empty name, which is refused below.
        const QString parent = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : clean.left(slash);
        const QString name = slash < 0 ? clean : clean.mid(slash + 1);
        if (name.isEmpty() || name == u"." || name == u"..")
            return false;
        UniqueFd dir(::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir)
            return false;
        return removeTreeAt(dir.get(), QFile::encodeName(name).constData());
    } catch (...) {
        return false;
    }
}

namespace {

// Writes all of `size` bytes; returns 0 or errno.
int writeAll(int fd, const char* data, size_t size)
{
    // write may take fewer bytes than asked: if 100 of 300 are accepted, the loop continues with
    // the remaining 200.
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return 0;
}

} // namespace

bool copyExclusive(const QString& source, const QString& destination)
{
    const QByteArray destinationName = QFile::encodeName(destination);
    UniqueFd output(::open(destinationName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!output) {
        if (errno == EEXIST)
            return false;
        throw SystemError(errno);
    }
    UniqueFd input;
    // Always throws; the bool return type only lets callers write `return fail(...)`. The error is
    // built before the call, so the cleanup cannot overwrite its errno. Defined only after O_EXCL
    // has created the destination, so the unlink does not hit a file that was already there.
    auto fail = [&](auto error) -> bool {
        input.reset();
        output.reset();
        ::unlink(destinationName.constData());
        throw error;
    };
    input.reset(::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC));
    if (!input)
        return fail(SystemError(errno));

    // One chunk in memory, whatever the file's size.
    const auto buffer = std::make_unique<char[]>(copyChunkSize);
    for (;;) {
        const ssize_t count = ::read(input.get(), buffer.get(), copyChunkSize);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return fail(SystemError(errno));
        }
        if (count == 0)
            break;
        // Checked once per chunk read; after the last chunk the move can no longer be cancelled.
        if (Cancellation::isCancelled())
            return fail(TaskCancelled());
        if (const int error = writeAll(output.get(), buffer.get(), static_cast<size_t>(count)))
            return fail(SystemError(error));
    }
    // The source goes next: make sure the copy is on disk first.
    if (::fsync(output.get()) != 0)
        return fail(SystemError(errno));
    // Closed explicitly because close can still report a write error, which must surface while the
    // source exists.
    if (const int error = output.close())
        return fail(SystemError(error));
    if (::unlink(QFile::encodeName(source).constData()) != 0)
        return fail(SystemError(errno));
    return true;
}

void syncFile(const QString& path)
{
    UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (!fd || ::fsync(fd.get()) != 0)
        throw SystemError(errno);
}

void startWriting(const QString& path) noexcept
{
    UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    // Length 0 means up to the end of the file. This only starts writeback and does not wait for
    // it, so it gives no durability; syncFile does that.
    if (fd)
        static_cast<void>(::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE));
}

} // namespace FileOperations
