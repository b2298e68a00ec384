/*
 * Creates, removes and sweeps up temporary folders whose being in use is shown by a lock on a file
 * inside them. The constructor works under a staging name, takes the lock, registers the folder's
 * identity and only then renames it; the destructor removes the folder, drops the lock and
 * unregisters, in that order. The sweep narrows the candidates by name, owner and registry, then
 * takes winning the lock as the sign that a folder is abandoned. The registry is shared across the
 * process, so constructor and destructor must keep it in step.
 */
#include "platform/fs/OwnedFolder.h"

#include "platform/Error.h"
#include "platform/fs/FileOperations.h"
#include "platform/fs/UniqueFd.h"
#include "platform/fs/UuidText.h"
#include "platform/fs/detail/OwnedFolderRegistry.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

FileIdentity identityOf(const struct stat& st)
{
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Without O_NOFOLLOW a base folder given as a link is accepted; the folders inside it are opened
// with that flag.
UniqueFd openFolder(const QString& path)
{
    return UniqueFd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Removes the abandoned folder `name` of `base` (open as `folder`) when every entry passes
// `entryTest`; leaves it untouched otherwise.
void removeIfAllEntriesPass(int base, const char* name, int folder, const OwnedFolder::EntryTest& entryTest)
{
    std::vector<std::string> entries;
    if (!FileOperations::listNames(folder, entries))
        return;
    // Every entry is tested before the first is unlinked, so one refusal leaves the folder whole.
    for (const std::string& entry : entries) {
        struct stat st {};
        if (::fstatat(folder, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return;
        if (!entryTest(QByteArray::fromStdString(entry), S_ISREG(st.st_mode)))
            return;
    }
    // The owner file goes last: a sweep cut short here leaves a folder that a later one can still
    // lock and finish.
    for (const std::string& entry : entries) {
        if (entry != OwnedFolder::ownerFileName)
            ::unlinkat(folder, entry.c_str(), 0);
    }
    ::unlinkat(folder, OwnedFolder::ownerFileName, 0);
    ::unlinkat(base, name, AT_REMOVEDIR);
}

} // namespace

OwnedFolder::OwnedFolder(const QString& baseFolder, const QString& prefix)
    : base_(baseFolder)
    , name_(prefix + UuidText::generate())
{
    UniqueFd base = openFolder(baseFolder);
    if (!base)
        throw SystemError(errno);
    const QByteArray finalName = QFile::encodeName(name_);
    const QByteArray stagingName = finalName + ".new";
    if (::mkdirat(base.get(), stagingName.constData(), 0700) != 0)
        throw SystemError(errno);

    // The error comes in as an argument, because the removal's own system calls may overwrite
    // errno before the throw.
    auto fail = [&](int error) {
        FileOperations::removeTreeAt(base.get(), stagingName.constData());
        throw SystemError(error);
    };
    UniqueFd folder(::openat(base.get(), stagingName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder)
        fail(errno);
    // mkdir applies the umask; the folder's mode is exactly 0700 whatever it is.
    struct stat st {};
    if (::fchmod(folder.get(), 0700) != 0 || ::fstat(folder.get(), &st) != 0)
        fail(errno);
    UniqueFd lease(::openat(folder.get(), ownerFileName,
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!lease)
        fail(errno);
    // flock, never fcntl locks: those do not conflict inside one process and drop on any close()
    // of the file, so a clean-up's probe would unlock a live folder.
    if (::flock(lease.get(), LOCK_EX | LOCK_NB) != 0)
        fail(errno);

    // Registered before the folder gets a name clean-ups match (see OwnedFolderRegistry).
    const FileIdentity identity = identityOf(st);
    OwnedFolderRegistry::add(identity);
    int error = FileOperations::renameNoReplace(base.get(), stagingName.constData(), base.get(), finalName.constData());
    if (error == EINVAL || error == ENOSYS) {
        // No RENAME_NOREPLACE on this file system; the fresh UUID name cannot be taken.
        error = ::renameat(base.get(), stagingName.constData(), base.get(), finalName.constData()) == 0 ? 0 : errno;
    }
    // No destructor runs when a constructor throws, so the registration is undone by hand. A stale
    // entry would make later clean-ups skip a new folder that reuses the inode.
    if (error != 0) {
        OwnedFolderRegistry::remove(identity);
        fail(error);
    }
    // A rename keeps device and inode, so the identity read under the staging name still holds.
    identity_ = identity;
    directory_ = baseFolder + u'/' + name_;
    lease_ = lease.release();
}

OwnedFolder::~OwnedFolder()
{
    // If the base folder cannot be opened, the folder stays behind, but the lock still goes, which
    // leaves it to a later clean-up.
    if (UniqueFd base = openFolder(base_))
        FileOperations::removeTreeAt(base.get(), QFile::encodeName(name_).constData());
    ::close(lease_);
    OwnedFolderRegistry::remove(identity_);
}

void OwnedFolder::cleanAbandoned(const QString& baseFolder, const QString& prefix, const EntryTest& entryTest) noexcept
{
    // Allocations and the caller's entryTest can throw, and an exception leaving a noexcept
    // function would end the process.
    try {
        UniqueFd base = openFolder(baseFolder);
        if (!base)
            return;
        std::vector<std::string> names;
        if (!FileOperations::listNames(base.get(), names))
            return;
        const QByteArray prefixBytes = QFile::encodeName(prefix);
        const uid_t user = ::geteuid();
        for (const std::string& name : names) {
            const QByteArray bytes = QByteArray::fromStdString(name);
            // A staging folder fails here: after the prefix it has 40 characters, 36 of UUID and 4
            // of ".new".
            if (!bytes.startsWith(prefixBytes) || !UuidText::parse(QString::fromUtf8(bytes.mid(prefixBytes.size()))))
                continue;
            struct stat st {};
            if (::fstatat(base.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
                continue;
            // The registry is asked before the owner file is opened: with POSIX locks, merely
            // closing the probe would drop the live folder's lock.
            if (st.st_uid != user || OwnedFolderRegistry::contains(identityOf(st)))
                continue;
            UniqueFd folder(::openat(base.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat opened {};
            // The name may have passed to another folder since fstatat; equal identities tie the
            // checks above to the folder now open.
            if (!folder || ::fstat(folder.get(), &opened) != 0 || identityOf(opened) != identityOf(st))
                continue;
            // There is no O_CREAT, so a folder without an owner file is skipped, and LOCK_NB makes
            // a held lock fail at once instead of stalling the sweep.
            UniqueFd probe(::openat(folder.get(), ownerFileName, O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
            if (!probe || ::flock(probe.get(), LOCK_EX | LOCK_NB) != 0)
                continue;
            // The lock is ours, so the folder is abandoned; it is removed while we hold it.
            if (entryTest) {
                removeIfAllEntriesPass(base.get(), name.c_str(), folder.get(), entryTest);
            } else {
                FileOperations::removeContents(folder.get());
                ::unlinkat(base.get(), name.c_str(), AT_REMOVEDIR);
            }
        }
    } catch (...) {
        // Clean-ups never report.
    }
}
