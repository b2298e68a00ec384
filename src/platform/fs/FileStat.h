#pragma once

#include "platform/fs/FileIdentity.h"

#include <QDateTime>
#include <QString>

#include <compare>
#include <cstdint>
#include <optional>

// What the system compares and shows about a file: size, modification time to the nanosecond
// (st_mtim), whether it is a regular file, and its identity.
struct FileStat {
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;     // seconds since the Unix epoch
    std::int32_t modifiedNanoseconds = 0; // 0 … 999 999 999
    bool isRegularFile = false;
    FileIdentity identity;

    // The modification time in milliseconds precision, as a UTC QDateTime.
    QDateTime modificationDate() const;

    auto operator<=>(const FileStat&) const = default;
};

enum class LinkHandling { follow, noFollow };

// Reads the attributes of `path` (stat, or lstat with noFollow). Nothing when the call fails; the
// errno of the failure is left in errno. Safe on any thread.
std::optional<FileStat> fileStat(const QString& path, LinkHandling links = LinkHandling::follow);
