/*
 * Keeps finished images under a byte limit in three structures that change together under lock_:
 * recency_ owns the entries in order of use, entries_ finds them by key, and keys_ lists the keys
 * of each tab. A caller takes the generation and epoch from lookup() before drawing and hands them
 * to insert(), which stores nothing once trim() or removeAll() has moved either on. evict()
 * removes one entry from all three and from the total cost.
 */
#include "preview/ImageCache.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace {

bool usablePixels(double pixels) { return std::isfinite(pixels) && pixels > 0; }

size_t slot(WorkbenchTab tab) { return static_cast<size_t>(WorkbenchTabs::position(tab)); }

} // namespace

ImageCache::Key::Key(WorkbenchTab owner, ThumbnailNamespace ns, int index, double pixels, int variant)
    : owner(owner), ns(std::move(ns)), index(index), pixels(pixels == 0 ? 0.0 : pixels), variant(variant)
{
}

bool ImageCache::Key::operator==(const Key& other) const
{
    return owner == other.owner && index == other.index && pixels == other.pixels && variant == other.variant &&
           ns == other.ns;
}

size_t ImageCache::Key::hash() const
{
    size_t seed = qHash(WorkbenchTabs::rawValue(owner));
    // Zero is normalised here too because pixels is a public field: keys that compare equal must
    // hash equal, and −0 equals 0.
    seed = qHashMulti(seed, ns.hash(), index, pixels == 0 ? 0.0 : pixels, variant);
    return seed;
}

std::int64_t ImageCache::costLimit(std::uint64_t physicalMemory)
{
    constexpr std::uint64_t lower = 256ull << 20;
    constexpr std::uint64_t upper = 4ull << 30;
    // 16 GiB gives about 2.7 GiB; 1 GiB is raised to 256 MiB, and so is the 0 that
    // physicalMemory() returns on failure.
    return static_cast<std::int64_t>(std::clamp(physicalMemory / 6, lower, upper));
}

std::uint64_t ImageCache::physicalMemory()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0)
        return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
}

ImageCache::ImageCache(std::optional<std::uint64_t> memory) : limit_(costLimit(memory ? *memory : physicalMemory())) {}

ImageCache::Lookup ImageCache::lookup(const Key& key) const
{
    std::lock_guard guard(lock_);
    Lookup result{std::nullopt, generation_, epochs_[slot(key.owner)]};
    if (!usablePixels(key.pixels))
        return result;
    const auto found = entries_.find(key);
    if (found != entries_.end()) {
        // Splicing moves the node to the recently used end without copying it, so the iterators
        // held in entries_ stay valid.
        recency_.splice(recency_.end(), recency_, found->second);
        result.image = found->second->image;
    }
    return result;
}

void ImageCache::insert(const QImage& image, const Key& key, std::uint64_t generation, std::uint64_t epoch, bool cancelled)
{
    if (image.isNull() || !usablePixels(key.pixels) || cancelled)
        return;
    const std::int64_t cost = static_cast<std::int64_t>(image.bytesPerLine()) * image.height();
    std::lock_guard guard(lock_);
    if (generation != generation_ || epoch != epochs_[slot(key.owner)] || cost > limit_)
        return;
    // An entry with the same key goes first, or its cost would stay in the total.
    if (const auto found = entries_.find(key); found != entries_.end())
        evict(found->second);
    recency_.push_back(Entry{key, image, cost});
    entries_.emplace(key, std::prev(recency_.end()));
    keys_[slot(key.owner)].insert(key);
    cost_ += cost;
    // The new entry sits at the back and costs no more than the limit, so the loop stops before
    // reaching it.
    while (cost_ > limit_ && !recency_.empty())
        evict(recency_.begin());
}

// The caller holds lock_. The list node is erased last because both key erasures read the key
// stored in it.
void ImageCache::evict(Recency::iterator entry)
{
    keys_[slot(entry->key.owner)].erase(entry->key);
    entries_.erase(entry->key);
    cost_ -= entry->cost;
    recency_.erase(entry);
}

void ImageCache::trim(std::optional<WorkbenchTab> owner)
{
    std::lock_guard guard(lock_);
    if (!owner) {
        for (const WorkbenchTab tab : WorkbenchTabs::all)
            ++epochs_[slot(tab)];
        entries_.clear();
        recency_.clear();
        for (auto& set : keys_)
            set.clear();
        cost_ = 0;
        return;
    }
    ++epochs_[slot(*owner)];
    // Moved out because evict() erases from the tab's own set, which would invalidate the
    // iteration below.
    auto keys = std::move(keys_[slot(*owner)]);
    keys_[slot(*owner)].clear();
    for (const Key& key : keys)
        if (const auto found = entries_.find(key); found != entries_.end())
            evict(found->second);
}

std::uint64_t ImageCache::removeAll()
{
    std::lock_guard guard(lock_);
    ++generation_;
    entries_.clear();
    recency_.clear();
    for (auto& set : keys_)
        set.clear();
    cost_ = 0;
    return generation_;
}

std::uint64_t ImageCache::generation() const
{
    std::lock_guard guard(lock_);
    return generation_;
}

std::uint64_t ImageCache::epoch(WorkbenchTab owner) const
{
    std::lock_guard guard(lock_);
    return epochs_[slot(owner)];
}

int ImageCache::count() const
{
    std::lock_guard guard(lock_);
    return static_cast<int>(entries_.size());
}

int ImageCache::count(WorkbenchTab owner) const
{
    std::lock_guard guard(lock_);
    return static_cast<int>(keys_[slot(owner)].size());
}

std::int64_t ImageCache::totalCost() const
{
    std::lock_guard guard(lock_);
    return cost_;
}
