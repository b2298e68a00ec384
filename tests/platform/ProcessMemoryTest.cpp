#include "platform/ProcessMemory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

long residentKilobytes()
{
    long pages = 0;
    long resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return -1;
    const int read = std::fscanf(statm, "%ld %ld", &pages, &resident);
    std::fclose(statm);
    return read == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

// A large block touched whole and freed: its pointer escapes, so neither goes away.
void useAndFree(std::size_t bytes)
{
    auto* volatile block = static_cast<char*>(std::malloc(bytes));
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, bytes);
    std::free(block);
}

// glibc alone raises its thresholds once the first large block is freed, so a second block of that
// size comes from the heap and stays resident after it is freed; configured, both go back at once.
TEST(ProcessMemory, FreedLargeBlocksLeaveNothingResident)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers bring an allocator of their own";
#endif
    ProcessMemory::configure();
    constexpr std::size_t kBlock = 24u << 20;
    const long before = residentKilobytes();
    ASSERT_GT(before, 0);
    useAndFree(kBlock);
    useAndFree(kBlock);
    const long after = residentKilobytes();
    EXPECT_LT(after - before, 4 * 1024) << "kB still resident after freeing";
}

} // namespace
