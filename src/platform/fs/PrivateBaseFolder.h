#pragma once

#include <QDir>
#include <QString>

#include <optional>

// The per-user folder for private working copies: "quillmark-<uid>" inside the shared temporary
// directory, where other users can plant folders. Created 0700 when missing; an existing one is
// used only when, opened without following a link, it is a directory owned by this user with no
// group or other permission bits. An unusable one is never repaired. Safe on any thread.
namespace PrivateBaseFolder {

// The folder's path inside `temporaryRoot` when it is (or has just been made) usable; nothing
// otherwise.
std::optional<QString> path(const QString& temporaryRoot = QDir::tempPath());

} // namespace PrivateBaseFolder
