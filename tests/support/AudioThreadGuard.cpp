/*
 * Counts the heap allocations, frees and mutex locks that a thread makes while a guard object is
 * alive. It does this by replacing malloc and its relatives, the global operator new/delete and
 * pthread_mutex_lock with versions that bump thread-local counters and then forward to glibc. A
 * guard snapshots the counters when it is built and arms its thread, and its accessors report the
 * growth since then. Sanitized builds compile none of these replacements.
 */
#include "support/AudioThreadGuard.h"

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <pthread.h>

namespace
{
// initial-exec TLS needs no allocation on first use, which matters inside malloc itself.
__attribute__ ((tls_model ("initial-exec"))) thread_local bool armed = false;
// The counters are never reset and only grow for the life of the thread, so guards measure
// differences from their start snapshot.
__attribute__ ((tls_model ("initial-exec"))) thread_local std::int64_t allocationCount = 0;
__attribute__ ((tls_model ("initial-exec"))) thread_local std::int64_t freeCount = 0;
__attribute__ ((tls_model ("initial-exec"))) thread_local std::int64_t lockCount = 0;

// Unused in sanitized builds, whose allocator is not replaced here.
[[maybe_unused]] inline void countAllocation() noexcept
{
    if (armed) ++allocationCount;
}
[[maybe_unused]] inline void countFree (void* p) noexcept
{
    // Freeing null is not counted, because free and delete do nothing with it.
    if (armed && p != nullptr) ++freeCount;
}
} // namespace

namespace quarvel::test
{
// The snapshots are taken before arming, so the guard's own construction adds nothing to its
// counts.
AudioThreadGuard::AudioThreadGuard() noexcept
    : startAllocations (allocationCount), startFrees (freeCount), startLocks (lockCount)
{
    armed = true;
}

AudioThreadGuard::~AudioThreadGuard() noexcept { armed = false; }

// For example, a counter that was 5 at construction and is 8 now gives 3.
std::int64_t AudioThreadGuard::allocations() const noexcept { return allocationCount - startAllocations; }
std::int64_t AudioThreadGuard::frees() const noexcept { return freeCount - startFrees; }
std::int64_t AudioThreadGuard::locks() const noexcept { return lockCount - startLocks; }

bool AudioThreadGuard::available() noexcept
{
#if QUARVEL_SANITIZED_BUILD
    return false;
#else
    return true;
#endif
}
} // namespace quarvel::test

#if ! QUARVEL_SANITIZED_BUILD

extern "C"
{
// These are glibc's internal entry points; forwarding to them keeps the replacements from calling
// themselves recursively.
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);

void* malloc (size_t size)
{
    countAllocation();
    return __libc_malloc (size);
}
void* calloc (size_t n, size_t size)
{
    countAllocation();
    return __libc_calloc (n, size);
}
void* realloc (void* p, size_t size)
{
    countAllocation();
    return __libc_realloc (p, size);
}
void free (void* p)
{
    countFree (p);
    __libc_free (p);
}

void* aligned_alloc (size_t alignment, size_t size)
{
    countAllocation();
    return __libc_memalign (alignment, size);
}
void* memalign (size_t alignment, size_t size)
{
    countAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** out, size_t alignment, size_t size)
{
    countAllocation();
    auto* p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}

using MutexLockFn = int (*) (pthread_mutex_t*);

static MutexLockFn realMutexLock()
{
    // RTLD_NEXT finds the next definition in lookup order after this one, which is the real lock.
    // The function-local static resolves it only once.
    static MutexLockFn fn = reinterpret_cast<MutexLockFn> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
    return fn;
}

int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    if (armed)
        ++lockCount;
    return realMutexLock() (mutex);
}
}

// Resolve the real lock before any test arms a guard (dlsym itself may allocate).
static const bool mutexResolved = (realMutexLock() != nullptr);

// A zero-size request gets one byte so that each call returns a distinct non-null pointer; on
// failure this throws rather than returning null.
void* operator new (size_t size)
{
    countAllocation();
    if (auto* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// Array new forwards to scalar new, so each array allocation is counted once.
void* operator new[] (size_t size) { return operator new (size); }
void* operator new (size_t size, const std::nothrow_t&) noexcept
{
    countAllocation();
    return __libc_malloc (size == 0 ? 1 : size);
}
void* operator new[] (size_t size, const std::nothrow_t&) noexcept
{
    countAllocation();
    return __libc_malloc (size == 0 ? 1 : size);
}
void operator delete (void* p) noexcept
{
    countFree (p);
    __libc_free (p);
}
void operator delete[] (void* p) noexcept
{
    countFree (p);
    __libc_free (p);
}
// The sized forms ignore the size and free exactly like the unsized ones.
void operator delete (void* p, size_t) noexcept
{
    countFree (p);
    __libc_free (p);
}
void operator delete[] (void* p, size_t) noexcept
{
    countFree (p);
    __libc_free (p);
}

#endif
