#pragma once

#include <cstdint>
#include <vector>

namespace quarvel
{
/** One "shdr" record of the bank. Offsets are frames, or byte offsets into the sample data in
    a compressed bank. The frames are only filled where the bank's own data cannot be played in
    place: copied by SoundFontBank::preparePreset in a misaligned bank, decoded by the bank's
    decoding thread in a compressed one. */
struct SampleHeader
{
    std::uint32_t start = 0, end = 0, loopStart = 0, loopEnd = 0;
    int sampleRate = 44100;
    int originalPitch = 60;
    int pitchCorrection = 0;
    bool compressed = false;
    std::vector<std::int16_t> data;
};
} // namespace quarvel
