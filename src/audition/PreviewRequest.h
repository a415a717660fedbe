#pragma once

#include <algorithm>
#include <cstdint>

namespace quarvel
{
/** A single-note preview packed into one word, so it crosses to the audio thread with one
    atomic store. 0 means no request. */
struct PreviewRequest
{
    int pitch = 0, velocity = 1, program = 0, bank = 0;
    bool drums = false;

    std::uint64_t pack() const noexcept
    {
        return 1u
               | ((std::uint64_t) std::clamp (pitch, 0, 127) << 1)
               | ((std::uint64_t) std::clamp (velocity, 1, 127) << 8)
               | ((std::uint64_t) std::clamp (program, 0, 255) << 15)
               | ((std::uint64_t) (drums ? 1 : 0) << 23)
               | ((std::uint64_t) std::clamp (bank, 0, 127) << 24);
    }

    static PreviewRequest unpack (std::uint64_t word) noexcept
    {
        PreviewRequest r;
        r.pitch = (int) ((word >> 1) & 0x7f);
        r.velocity = (int) ((word >> 8) & 0x7f);
        r.program = (int) ((word >> 15) & 0xff);
        r.drums = ((word >> 23) & 1) != 0;
        r.bank = (int) ((word >> 24) & 0x7f);
        return r;
    }
};
} // namespace quarvel
