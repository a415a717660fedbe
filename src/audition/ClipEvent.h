#pragma once

#include <cstdint>

namespace quarvel
{
/** One note of an audition clip, in beats from the clip's beginning. */
struct ClipEvent
{
    double startBeat = 0.0;
    double endBeat = 0.0;
    std::int32_t pitch = 0, velocity = 0, track = 0, program = 0, bank = 0;
    bool drums = false;
};
} // namespace quarvel
