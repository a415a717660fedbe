#pragma once

#include <cmath>

namespace quarvel
{
/** What the editor last told the page about the host: a tempo change of 0.01 BPM or more, or a
    change of play state, is news. Starts at 0 BPM and stopped, so the first check always is.
    Message thread (the editor's timer). */
class HostChangeCheck
{
public:
    /** True, and remembers the new values, when they differ from the last ones reported. */
    bool update (double bpm, bool playing) noexcept
    {
        if (std::abs (bpm - lastBpm) < 0.01 && playing == lastPlaying)
            return false;
        lastBpm = bpm;
        lastPlaying = playing;
        return true;
    }

private:
    double lastBpm = 0.0;
    bool lastPlaying = false;
};
} // namespace quarvel
