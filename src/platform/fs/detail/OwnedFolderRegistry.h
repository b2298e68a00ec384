#pragma once

#include "platform/fs/FileIdentity.h"

// The owned folders alive in this process. On NFS flock is emulated with POSIX locks, which never
// conflict inside one process, so a clean-up's probe would win the lock of a live folder of its
// own process: every clean-up skips the folders listed here. Thread-safe.
namespace OwnedFolderRegistry {

void add(const FileIdentity& folder);
void remove(const FileIdentity& folder);
bool contains(const FileIdentity& folder);

} // namespace OwnedFolderRegistry
