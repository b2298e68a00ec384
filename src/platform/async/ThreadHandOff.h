#pragma once

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

// Qt's own locks and queues are not built with ThreadSanitizer, so it cannot see that work handed
// to a Qt thread pool or posted to another thread's event loop is ordered after what the sending
// thread did. The two ends of such a hand-over name the same address here; outside ThreadSanitizer
// builds these do nothing.
namespace ThreadHandOff {

// The address work handed to Qt's thread pools and their answers name: a job can name nothing of
// its own before it acquires.
inline const char threadPools = 0;

// Everything the calling thread did so far happens before an acquire() of `key` that follows.
inline void release(const void* key)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(key));
#else
    (void)key;
#endif
}

inline void acquire(const void* key)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(key));
#else
    (void)key;
#endif
}

} // namespace ThreadHandOff
