#pragma once

#include "platform/Error.h"
#include "platform/fs/OwnedFolder.h"

#include <QLatin1String>
#include <QString>

// One private working file in an owned temporary folder: `directory` is base folder + prefix + UUID
// text and holds the locked owner file; `path` is the folder plus the given file name, which the
// user of the object creates. The folder lives exactly as long as the object (hold it in a
// shared_ptr to share it); releasing removes the folder first, then drops the lock. Immutable;
// may be passed between threads.
class TemporaryPDFFile {
public:
    // Folders of picked-file snapshots, in the private base folder.
    static constexpr QLatin1String snapshotDirectoryPrefix{".workbench-pdf-"};
    // Folders of split exports, in the export's destination folder.
    static constexpr QLatin1String splitDirectoryPrefix{".veltrane-split-"};

    // A file name that is not exactly one path component.
    class InvalidFileName : public UserError {
    public:
        QString message() const override { return QStringLiteral("文件名无效。"); }
    };

    // Creates the owned folder inside `baseFolder` (which must exist). Throws InvalidFileName,
    // before anything is created, for an empty name, ".", "..", ".quillmark-owner" or a name with
    // "/" (or NUL) in it; SystemError(errno) when the folder or its owner file cannot be made.
    TemporaryPDFFile(const QString& filename, const QString& baseFolder, const QString& directoryPrefix);

    TemporaryPDFFile(const TemporaryPDFFile&) = delete;
    TemporaryPDFFile& operator=(const TemporaryPDFFile&) = delete;

    const QString& directory() const { return folder_.directory(); }
    int lease() const { return folder_.lease(); }
    const QString& path() const { return path_; }

    // Removes the abandoned folders `directoryPrefix` + UUID inside `baseFolder`. Split folders
    // (splitDirectoryPrefix) go only when they hold nothing but the owner file and files named
    // "<unsigned 64-bit decimal>.pdf", all regular; anything else leaves them untouched. Folders
    // alive in any process, links and entries not named prefix + UUID are never touched. Never
    // throws.
    static void cleanAbandonedFiles(const QString& baseFolder, const QString& directoryPrefix) noexcept;

private:
    OwnedFolder folder_;
    QString path_;
};
