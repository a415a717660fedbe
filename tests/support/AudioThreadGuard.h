#pragma once

#include <cstdint>

namespace quarvel::test
{
/** Counts heap allocations, frees and mutex locks made on the calling thread while it lives.
    Wrap processBlock in one to prove the audio path neither allocates nor locks.

    The counters replace the global operator new/delete, malloc and pthread_mutex_lock of the
    test process; sanitizer builds own those, so there available() is false and tests skip. */
class AudioThreadGuard
{
public:
    AudioThreadGuard() noexcept;
    ~AudioThreadGuard() noexcept;

    std::int64_t allocations() const noexcept;
    std::int64_t frees() const noexcept;
    std::int64_t locks() const noexcept;

    static bool available() noexcept;

private:
    std::int64_t startAllocations, startFrees, startLocks;
};
} // namespace quarvel::test
