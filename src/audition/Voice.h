#pragma once

#include <atomic>
#include <cstdint>

namespace quarvel
{
/** One sample-playback voice of the audition engine. Audio thread only. */
struct Voice
{
    enum State : std::int32_t
    {
        Idle = 0,
        Attack = 1,
        Hold = 2,
        Decay = 3,
        Sustain = 4,
        Release = 5,
        Waiting = 6 // holds a note whose sample is still being decoded; renders nothing
    };

    std::int32_t state = Idle;
    std::int32_t note = -1;
    const std::int16_t* data = nullptr; // 16-bit frames, full scale 32768
    std::int32_t length = 0;
    // While the sample is still being decoded: how many of its frames are there so far.
    const std::atomic<std::int32_t>* framesReady = nullptr;
    std::int32_t loopStart = 0, loopEnd = 0;
    bool looping = false;
    double position = 0.0;
    double increment = 0.0;
    float gain = 0.0f;
    float leftGain = 0.0f, rightGain = 0.0f;
    float level = 0.0f;
    float attackStep = 0.0f;
    float decayRate = 0.0f;
    float sustain = 0.0f;
    float releaseStep = 0.0f;
    std::int32_t holdSamples = 0;

    /** Lets the level fall from wherever it is; a note still waiting for its sample is dropped. */
    void release() noexcept
    {
        if (state == Waiting)
            state = Idle;
        else if (state != Idle)
            state = Release;
    }
};
} // namespace quarvel
