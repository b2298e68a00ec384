#pragma once

#include "platform/fs/OwnedFolder.h"

#include <QLatin1String>
#include <QString>

// The owned temporary folder holding the unlocked copy of a protected PDF ("unlocked.pdf"), for the
// import code only. The folder lives exactly as long as the object; releasing removes it first,
// then drops the lock. Immutable; may be passed between threads.
class UnlockedPDFCopy {
public:
    static constexpr QLatin1String directoryPrefix{".workbench-unlocked-"};
    static constexpr QLatin1String filename{"unlocked.pdf"};

    // Creates the owned folder inside `baseFolder`. Throws SystemError(errno) when the folder or its
    // owner file cannot be made.
    explicit UnlockedPDFCopy(const QString& baseFolder);

    UnlockedPDFCopy(const UnlockedPDFCopy&) = delete;
    UnlockedPDFCopy& operator=(const UnlockedPDFCopy&) = delete;

    const QString& path() const { return path_; }
    const QString& directory() const { return folder_.directory(); }
    int lease() const { return folder_.lease(); }

    // Removes the abandoned unlocked-copy folders inside `baseFolder`. Never throws.
    static void cleanAbandonedCopies(const QString& baseFolder) noexcept;

private:
    OwnedFolder folder_;
    QString path_;
};
