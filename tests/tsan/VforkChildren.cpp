// Linked into the test programs of ThreadSanitizer builds only.
//
// QProcess starts a program through clone(CLONE_VM | CLONE_VFORK): the child runs in the parent's
// memory, on the calling thread's stack and thread-local storage, until it execs. The sanitizer's
// clone() interceptor takes every clone for a fork: the child's bookkeeping, done in memory the
// parent shares, turns the calling thread's sanitizer state to "ignore everything" (as after a
// fork of a process with threads). The parent thread then goes on with its locks unseen, and every
// lock it shares with another thread reports a race that is none. A clone that shares memory is
// passed straight to the C library, as the sanitizer already does for posix_spawn; any other clone
// keeps the interceptor.

#include <dlfcn.h>
#include <sched.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

using CloneFunction = int (*)(int (*)(void*), void*, int, void*, ...);

CloneFunction libraryClone(void* from)
{
    auto* found = reinterpret_cast<CloneFunction>(dlsym(from, "clone"));
    if (!found) {
        std::fprintf(stderr, "clone: %s\n", dlerror());
        std::abort();
    }
    return found;
}

} // namespace

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...)
{
    va_list rest;
    va_start(rest, arg);
    // The C library reads these three only when the flags ask for them; they are passed on as given.
    void* parentTid = va_arg(rest, void*);
    void* tls = va_arg(rest, void*);
    void* childTid = va_arg(rest, void*);
    va_end(rest);
    if (flags & CLONE_VM) {
        static const CloneFunction c = libraryClone(dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD));
        return c(fn, stack, flags, arg, parentTid, tls, childTid);
    }
    static const CloneFunction intercepted = libraryClone(RTLD_NEXT);
    return intercepted(fn, stack, flags, arg, parentTid, tls, childTid);
}
