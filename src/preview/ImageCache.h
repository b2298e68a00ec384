#pragma once

#include "preview/ThumbnailNamespace.h"
#include "pdfservices/WorkbenchTab.h"

#include <QImage>

#include <array>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

// The memory-bounded cache of finished thumbnails, one for the whole process, partitioned by the
// tab that owns each image. Two counters guard it against stale renders: the generation (raised
// when the cache is emptied whole, when the window closes) and one epoch per tab (raised when that
// tab is trimmed). A render remembers both from its lookup and is stored only if neither moved on.
// Every operation takes one internal lock briefly and never waits for anything else, so any thread
// may call it, the GUI thread included.
class ImageCache {
public:
    // The identity of one cached image. `pixels` is the size it was drawn for; −0 counts as 0.
    struct Key {
        WorkbenchTab owner = WorkbenchTab::merge;
        ThumbnailNamespace ns;
        int index = 0;
        double pixels = 0;
        int variant = 0;

        Key(WorkbenchTab owner, ThumbnailNamespace ns, int index, double pixels, int variant);
        bool operator==(const Key& other) const;
        size_t hash() const;
    };

    struct Lookup {
        std::optional<QImage> image;
        std::uint64_t generation = 0;
        std::uint64_t epoch = 0;
    };

    // A sixth of `physicalMemory` bytes, within 256 MiB to 4 GiB.
    static std::int64_t costLimit(std::uint64_t physicalMemory);
    // The machine's physical memory in bytes (sysconf).
    static std::uint64_t physicalMemory();

    // The limit follows `physicalMemory` (the machine's when absent).
    explicit ImageCache(std::optional<std::uint64_t> physicalMemory = std::nullopt);

    std::int64_t totalCostLimit() const { return limit_; }

    // The cached image for `key` (absent for a pixel size that is not finite and positive), the
    // current generation and the owner tab's epoch, read under one hold of the lock.
    Lookup lookup(const Key& key) const;

    // Stores `image` unless the generation or the owner's epoch moved on since the lookup that gave
    // them, its cost (bytes per row × height) is above the whole limit, `cancelled` is true, the
    // image is null or the key's pixel size is not finite and positive. Silent either way. Stored
    // entries beyond the limit are evicted, least recently used first.
    void insert(const QImage& image, const Key& key, std::uint64_t generation, std::uint64_t epoch, bool cancelled);

    // Raises the epoch of `owner` (of every tab, in tab order, when absent) and drops its images.
    // The generation stays.
    void trim(std::optional<WorkbenchTab> owner);

    // Empties the cache whole and returns the new generation; the epochs stay.
    std::uint64_t removeAll();

    std::uint64_t generation() const;
    std::uint64_t epoch(WorkbenchTab owner) const;
    int count() const;
    int count(WorkbenchTab owner) const;
    std::int64_t totalCost() const;

private:
    struct KeyHash {
        size_t operator()(const Key& key) const { return key.hash(); }
    };
    struct Entry {
        Key key;
        QImage image;
        std::int64_t cost;
    };
    using Recency = std::list<Entry>; // least recently used at the front

    void evict(Recency::iterator entry);

    mutable std::mutex lock_;
    std::int64_t limit_;
    std::int64_t cost_ = 0;
    std::uint64_t generation_ = 0;
    std::array<std::uint64_t, 4> epochs_{};
    mutable Recency recency_;
    std::unordered_map<Key, Recency::iterator, KeyHash> entries_;
    // Exactly the keys each tab holds now: eviction removes a key from its tab's set as well.
    std::array<std::unordered_set<Key, KeyHash>, 4> keys_;
};
