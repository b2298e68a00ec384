#pragma once

#include <compare>
#include <cstdint>

// Which file an entry is, independent of its name: the (st_dev, st_ino) pair. Two paths with the
// same identity name the same file (hard links, links followed, renames).
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    auto operator<=>(const FileIdentity&) const = default;
};
