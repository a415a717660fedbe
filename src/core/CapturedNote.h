#pragma once

#include <cstdint>

namespace quarvel
{
/** One completed note as the audio thread records it: plain data, 32 bytes. */
struct CapturedNote
{
    std::int32_t pitch = 0;
    std::int32_t velocity = 0;
    double start = 0.0; // beats from the first armed block
    double duration = 0.0; // beats, never below minimumNoteBeats
    std::int32_t generation = 0;
};

static_assert (sizeof (CapturedNote) == 32);
} // namespace quarvel
