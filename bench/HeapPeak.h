/*
 * Replaces the C allocation functions with wrappers that call glibc's __libc_ entry points and
 * keep a running byte count in liveBytes. Sizes come from malloc_usable_size, so the count is what
 * the allocator handed out, which may exceed what was asked.
 */
#pragma once

// Counts the heap a benchmark holds, by wrapping the C library's allocator: include in exactly
// one source file of a benchmark program. heapInUse() is what is allocated now; heapPeak() the
// most since resetHeapPeak().

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <malloc.h>

namespace quarvel::bench
{
inline std::atomic<std::int64_t> liveBytes { 0 };
inline std::atomic<std::int64_t> peakBytes { 0 };

inline std::int64_t heapInUse() { return liveBytes.load(); }
inline std::int64_t heapPeak() { return peakBytes.load(); }
// The peak restarts from what is live now, so a later peak never reads below the heap already
// held.
inline void resetHeapPeak() { peakBytes = liveBytes.load(); }

inline void noteAllocation (void* p) noexcept
{
    if (p == nullptr)
        return;

    const auto size = (std::int64_t) malloc_usable_size (p);
    const auto now = liveBytes.fetch_add (size) + size;
    auto peak = peakBytes.load();

    // On failure compare_exchange_weak reloads peak, so the loop ends once the stored peak is at
    // least now, even while other threads raise it.
    while (now > peak && ! peakBytes.compare_exchange_weak (peak, now)) {}
}

inline void noteFree (void* p) noexcept
{
    if (p != nullptr)
        liveBytes.fetch_sub ((std::int64_t) malloc_usable_size (p));
}
} // namespace quarvel::bench

extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);

void* malloc (size_t size)
{
    auto* p = __libc_malloc (size);
    quarvel::bench::noteAllocation (p);
    return p;
}
void* calloc (size_t n, size_t size)
{
    auto* p = __libc_calloc (n, size);
    quarvel::bench::noteAllocation (p);
    return p;
}
void free (void* p)
{
    quarvel::bench::noteFree (p);
    __libc_free (p);
}
void* memalign (size_t alignment, size_t size)
{
    auto* p = __libc_memalign (alignment, size);
    quarvel::bench::noteAllocation (p);
    return p;
}
void* aligned_alloc (size_t alignment, size_t size) { return memalign (alignment, size); }

void* realloc (void* old, size_t size)
{
    // The old block is measured before __libc_realloc may release it.
    quarvel::bench::noteFree (old);
    auto* p = __libc_realloc (old, size);
    // A failed realloc with nonzero size leaves old in place, so its size is counted back; a null
    // result for size 0 counts nothing.
    quarvel::bench::noteAllocation (p != nullptr ? p : (size == 0 ? nullptr : old));
    return p;
}

int posix_memalign (void** out, size_t alignment, size_t size)
{
    auto* p = memalign (alignment, size);
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}
}
