#pragma once

#include "audition/ClipEvent.h"

#include <vector>

namespace quarvel
{
/** A clip built on the message thread and read-only once handed to the audio thread. */
struct AuditionClip
{
    std::vector<ClipEvent> events; // sorted by start beat
    std::int32_t eventCount = 0;
    double lengthBeats = 0.0;
};
} // namespace quarvel
