#include "platform/fs/detail/OwnedFolderRegistry.h"

#include <map>
#include <mutex>

namespace OwnedFolderRegistry {

namespace {

std::mutex mutex;
// A count, not a set: a removed folder's inode can be reused by a new one before the old entry
// goes.
std::map<FileIdentity, int>& folders()
{
    static std::map<FileIdentity, int> instance;
    return instance;
}

} // namespace

void add(const FileIdentity& folder)
{
    const std::lock_guard lock(mutex);
    ++folders()[folder];
}

void remove(const FileIdentity& folder)
{
    const std::lock_guard lock(mutex);
    auto& map = folders();
    const auto it = map.find(folder);
    if (it != map.end() && --it->second <= 0)
        map.erase(it);
}

bool contains(const FileIdentity& folder)
{
    const std::lock_guard lock(mutex);
    return folders().contains(folder);
}

} // namespace OwnedFolderRegistry
