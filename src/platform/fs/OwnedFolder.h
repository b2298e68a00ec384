#pragma once

#include "platform/fs/FileIdentity.h"

#include <QByteArray>
#include <QString>

#include <functional>

// An owned temporary folder: `base`/`prefix` + UUID text, holding the owner lease file
// ".quillmark-owner" under an exclusive flock for exactly the object's lifetime. A folder whose
// lock nobody holds is abandoned, and cleanAbandoned() removes it. Immutable after creation; may be
// passed between threads.
class OwnedFolder {
public:
    static constexpr const char* ownerFileName = ".quillmark-owner";

    // Creates the folder (0700, parents not created) and its locked owner file (0600). The lock is
    // taken while the folder still has a name no clean-up matches (prefix + UUID + ".new"), and only
    // then is the folder renamed into place, so no clean-up ever sees it unlocked. Throws
    // SystemError(errno) when the base folder cannot be opened, the folder cannot be created, or
    // the owner file cannot be created and locked (the half-made folder is removed again).
    OwnedFolder(const QString& baseFolder, const QString& prefix);

    // Removes the folder with everything inside it (errors ignored) while the lock is still held,
    // then drops the lock.
    ~OwnedFolder();

    OwnedFolder(const OwnedFolder&) = delete;
    OwnedFolder& operator=(const OwnedFolder&) = delete;

    // The folder's path: base folder + "/" + prefix + UUID text.
    const QString& directory() const { return directory_; }
    // The descriptor of the owner lease file, holding the lock.
    int lease() const { return lease_; }

    // Decides, for an abandoned folder, whether an entry may be removed: its file name (bytes as
    // stored) and whether it is a regular file (a link is not; an entry whose type cannot be read
    // fails without being asked).
    using EntryTest = std::function<bool(const QByteArray& name, bool isRegularFile)>;

    // Removes the abandoned folders directly inside `baseFolder` whose name is `prefix` followed by
    // a valid UUID text: real folders (never links) owned by this user, not alive in this
    // process, whose owner file (never followed) can be opened and locked. Without `entryTest` the
    // whole folder goes. With it, the folder is emptied and removed only when every entry passes
    // the test (the owner file included); otherwise it is left untouched. Never throws; anything
    // that fails skips that entry.
    static void cleanAbandoned(const QString& baseFolder, const QString& prefix, const EntryTest& entryTest = {}) noexcept;

private:
    QString base_;
    QString name_;
    QString directory_;
    int lease_ = -1;
    FileIdentity identity_;
};
