/*
 * Fixes two of glibc's malloc thresholds at 1 << 20 = 1,048,576 bytes.
 */
#include "platform/ProcessMemory.h"

#include <malloc.h>

namespace ProcessMemory {

void configure()
{
    constexpr int kMegabyte = 1 << 20;
    ::mallopt(M_MMAP_THRESHOLD, kMegabyte);
    ::mallopt(M_TRIM_THRESHOLD, kMegabyte);
}

} // namespace ProcessMemory
