/*
 * Exercises the thumbnail cache's cost limit, eviction order, key comparison and refusal of
 * outdated inserts. A lookup returns the image, if there is one, along with the cache's generation
 * and the tab's epoch; an insert hands both numbers back and is refused if either has moved on
 * since. Trimming raises epochs and emptying raises the generation, so an image rendered from an
 * older lookup cannot reappear afterwards. The tests build grayscale images of known byte cost,
 * which lets them hit the limit exactly.
 */
#include "preview/ImageCache.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Key = ImageCache::Key;

// A one-byte-per-pixel image whose cost (bytes per row × height) is `bytesPerRow` × `rows`;
// `bytesPerRow` must be a multiple of 4 (rows are padded to 4 bytes).
QImage imageOfCost(int bytesPerRow, int rows)
{
    QImage image(bytesPerRow, rows, QImage::Format_Grayscale8);
    image.fill(0);
    return image;
}

// Costs 64 bytes, far below the smallest limit, so tests using it never evict by accident.
QImage small() { return imageOfCost(64, 1); }

Key key(WorkbenchTab owner, int index, double pixels = 256)
{
    return Key(owner, ThumbnailNamespace(QStringLiteral("doc")), index, pixels, 0);
}

// Looks up first because the insert needs the current generation and epoch; taken together here,
// they cannot be stale. The last argument says the work was not cancelled.
void store(ImageCache& cache, const Key& k, const QImage& image = small())
{
    const auto found = cache.lookup(k);
    cache.insert(image, k, found.generation, found.epoch, false);
}

TEST(ImageCache, CostLimitFollowsPhysicalMemory)
{
    // The limit is a sixth of memory, rounded down and kept between 268,435,456 and 4,294,967,296
    // bytes. 1 GiB would give 178,956,970 and is raised to the floor; 1,610,612,742 / 6 is one
    // byte above it; 24 GiB reaches the ceiling exactly.
    const struct {
        std::uint64_t memory;
        std::int64_t limit;
    } cases[] = {
        {1ull << 30, 268'435'456},
        {1'610'612'736, 268'435'456},
        {1'610'612'742, 268'435'457},
        {2ull << 30, 357'913'941},
        {8ull << 30, 1'431'655'765},
        {24ull << 30, 4'294'967'296},
        {64ull << 30, 4'294'967'296},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ImageCache::costLimit(c.memory), c.limit) << c.memory;
        EXPECT_EQ(ImageCache(c.memory).totalCostLimit(), c.limit) << c.memory;
    }
}

TEST(ImageCache, StoresAnImageCostingTheWholeLimitButNotOneByteMore)
{
    // 20 × 13,421,773 = 268,435,460 bytes, just above the floor, so the limit can be set through
    // the memory size both to this cost and to one byte less.
    const QImage image = imageOfCost(20, 13'421'773);
    const std::int64_t cost = 268'435'460;
    ASSERT_EQ(image.sizeInBytes(), cost);

    ImageCache atLimit(6 * static_cast<std::uint64_t>(cost));
    ASSERT_EQ(atLimit.totalCostLimit(), cost);
    store(atLimit, key(WorkbenchTab::merge, 0), image);
    EXPECT_TRUE(atLimit.lookup(key(WorkbenchTab::merge, 0)).image);
    EXPECT_EQ(atLimit.totalCost(), cost);

    // Six times 268,435,459 gives a limit one byte short of the image, still above the floor. The
    // image must be refused outright and leave no cost behind.
    ImageCache belowLimit(6 * static_cast<std::uint64_t>(cost - 1));
    ASSERT_EQ(belowLimit.totalCostLimit(), cost - 1);
    store(belowLimit, key(WorkbenchTab::merge, 0), image);
    EXPECT_FALSE(belowLimit.lookup(key(WorkbenchTab::merge, 0)).image) << "cost = limit + 1";
    EXPECT_EQ(belowLimit.totalCost(), 0);
}

TEST(ImageCache, EvictsLeastRecentlyUsedAndForgetsTheTabKeys)
{
    ImageCache cache(1ull << 30);
    // At this memory size the limit is 268,435,456, giving 87,381 rows. Three images cost
    // 268,434,432 bytes and fit with 1,024 to spare, so a fourth must push out exactly one.
    const int rows = static_cast<int>(cache.totalCostLimit() / 3 / 1024); // a third of the limit each
    store(cache, key(WorkbenchTab::merge, 0), imageOfCost(1024, rows));
    store(cache, key(WorkbenchTab::split, 1), imageOfCost(1024, rows));
    store(cache, key(WorkbenchTab::merge, 2), imageOfCost(1024, rows));
    // A lookup counts as a use: it moves the oldest entry to the front and leaves the split image
    // next in line for eviction.
    EXPECT_TRUE(cache.lookup(key(WorkbenchTab::merge, 0)).image); // now the most recent
    store(cache, key(WorkbenchTab::watermark, 3), imageOfCost(1024, rows));

    EXPECT_FALSE(cache.lookup(key(WorkbenchTab::split, 1)).image) << "least recently used goes first";
    EXPECT_EQ(cache.count(WorkbenchTab::split), 0) << "the eviction also left the tab's key set";
    EXPECT_EQ(cache.count(WorkbenchTab::merge), 2);
    EXPECT_EQ(cache.count(), 3);
}

TEST(ImageCache, RefusesStaleGenerationEpochAndCancelledInserts)
{
    ImageCache cache(8ull << 30);
    const Key merge = key(WorkbenchTab::merge, 0);
    // Taken before the trim, like a render that starts now and delivers its image later.
    const auto before = cache.lookup(merge);
    EXPECT_EQ(before.generation, 0u);
    EXPECT_EQ(before.epoch, 0u) << "a tab never trimmed";

    cache.trim(WorkbenchTab::merge);
    EXPECT_EQ(cache.lookup(merge).epoch, 1u);
    cache.insert(small(), merge, before.generation, before.epoch, false);
    EXPECT_FALSE(cache.lookup(merge).image) << "stale epoch";

    // A fresh snapshot carries the raised epoch, so the next refusal can only come from the
    // generation.
    const auto afterTrim = cache.lookup(merge);
    EXPECT_EQ(cache.removeAll(), 1u);
    cache.insert(small(), merge, afterTrim.generation, afterTrim.epoch, false);
    EXPECT_FALSE(cache.lookup(merge).image) << "stale generation";
    EXPECT_EQ(cache.epoch(WorkbenchTab::merge), 1u) << "emptying keeps the epochs";

    const auto current = cache.lookup(merge);
    cache.insert(small(), merge, current.generation, current.epoch, true);
    EXPECT_FALSE(cache.lookup(merge).image) << "cancelled";
    // The same snapshot is accepted once the cancelled flag is off, which shows that the flag
    // alone caused the refusal above.
    cache.insert(small(), merge, current.generation, current.epoch, false);
    EXPECT_TRUE(cache.lookup(merge).image);
}

TEST(ImageCache, TrimmingOneTabKeepsTheOthersAndTrimmingAllRaisesEveryEpoch)
{
    ImageCache cache(8ull << 30);
    store(cache, key(WorkbenchTab::merge, 0));
    store(cache, key(WorkbenchTab::merge, 1));
    store(cache, key(WorkbenchTab::split, 0));

    cache.trim(WorkbenchTab::merge);
    EXPECT_FALSE(cache.lookup(key(WorkbenchTab::merge, 0)).image);
    EXPECT_FALSE(cache.lookup(key(WorkbenchTab::merge, 1)).image);
    EXPECT_TRUE(cache.lookup(key(WorkbenchTab::split, 0)).image);
    EXPECT_EQ(cache.epoch(WorkbenchTab::split), 0u);

    // No tab given means all of them, including labels and watermark, which never held an image.
    // Merge reaches 2 because it was already trimmed once; the generation stays 0, since only
    // emptying moves it.
    cache.trim(std::nullopt);
    EXPECT_EQ(cache.count(), 0);
    EXPECT_EQ(cache.totalCost(), 0);
    EXPECT_EQ(cache.epoch(WorkbenchTab::labels), 1u);
    EXPECT_EQ(cache.epoch(WorkbenchTab::merge), 2u);
    EXPECT_EQ(cache.epoch(WorkbenchTab::split), 1u);
    EXPECT_EQ(cache.epoch(WorkbenchTab::watermark), 1u);
    EXPECT_EQ(cache.generation(), 0u);
}

TEST(ImageCache, ComparesWholeKeys)
{
    ImageCache cache(8ull << 30);
    store(cache, Key(WorkbenchTab::merge, ThumbnailNamespace(QStringLiteral("a")), 2, 256, 0));
    // One entry is stored, and each miss below differs from it in a single part, so a part left
    // out of the comparison would show up as a false hit.
    const struct {
        const char* what;
        Key key;
        bool hit;
    } cases[] = {
        {"same key", Key(WorkbenchTab::merge, ThumbnailNamespace(QStringLiteral("a")), 2, 256, 0), true},
        {"other owner", Key(WorkbenchTab::split, ThumbnailNamespace(QStringLiteral("a")), 2, 256, 0), false},
        {"other namespace", Key(WorkbenchTab::merge, ThumbnailNamespace(QStringLiteral("b")), 2, 256, 0), false},
        {"same text, other type", Key(WorkbenchTab::merge, ThumbnailNamespace(QByteArray("a")), 2, 256, 0), false},
        {"other index", Key(WorkbenchTab::merge, ThumbnailNamespace(QStringLiteral("a")), 3, 256, 0), false},
        {"other size", Key(WorkbenchTab::merge, ThumbnailNamespace(QStringLiteral("a")), 2, 288, 0), false},
        {"other variant", Key(WorkbenchTab::merge, ThumbnailNamespace(QStringLiteral("a")), 2, 256, 1), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cache.lookup(c.key).image.has_value(), c.hit) << c.what;

    // An int namespace 1 is not the text "1".
    store(cache, Key(WorkbenchTab::merge, ThumbnailNamespace(1), 0, 256, 0));
    EXPECT_FALSE(cache.lookup(Key(WorkbenchTab::merge, ThumbnailNamespace(QStringLiteral("1")), 0, 256, 0)).image);
}

TEST(ImageCache, NegativeZeroIsZeroAndUnusablePixelSizesNeverHit)
{
    ImageCache cache(8ull << 30);
    const Key zero(WorkbenchTab::merge, ThumbnailNamespace(7), 0, 0.0, 0);
    const Key negativeZero(WorkbenchTab::merge, ThumbnailNamespace(7), 0, -0.0, 0);
    // The two zeros compare equal but differ in their sign bit, so a hash over the raw bits would
    // send equal keys to different buckets.
    EXPECT_TRUE(zero == negativeZero);
    EXPECT_EQ(zero.hash(), negativeZero.hash());

    // NaN is not equal even to itself, so an entry kept under it could never be found again and
    // would only take up room.
    for (const double pixels : {0.0, -0.0, -32.0, std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity()}) {
        const Key k(WorkbenchTab::merge, ThumbnailNamespace(7), 0, pixels, 0);
        store(cache, k);
        EXPECT_FALSE(cache.lookup(k).image) << pixels;
    }
    // The lookups alone would also miss if entries were kept but unreachable; a count of 0 shows
    // that nothing was stored.
    EXPECT_EQ(cache.count(), 0);
}

} // namespace
