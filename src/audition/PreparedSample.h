#pragma once

#include <cstdint>

namespace quarvel
{
/** A sample ready for the audio thread: its 16-bit frames, read in place from the mapped bank
    (or decoded once for a compressed bank), with its loop and tuning. Written once before the
    sample's prepared mark is set; never changed afterwards. A compressed sample's frames may
    still be arriving then: SoundFontBank::getFramesReady says how many are there. */
struct PreparedSample
{
    const std::int16_t* data = nullptr; // full scale is 32768
    int length = 0;
    int loopStart = 0, loopEnd = 0; // frames from the data's start
    double sampleRate = 44100.0;
    int rootKey = 60;
    int pitchCorrection = 0; // cents
};
} // namespace quarvel
