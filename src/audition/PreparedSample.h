#pragma once

namespace quarvel
{
/** A sample converted to float and ready for the audio thread. Written once on the message
    thread before the sample's prepared mark is set; never changed afterwards. */
struct PreparedSample
{
    const float* data = nullptr;
    int length = 0;
    int loopStart = 0, loopEnd = 0;  // frames from the data's start
    double sampleRate = 44100.0;
    int rootKey = 60;
    int pitchCorrection = 0;  // cents
};
} // namespace quarvel
