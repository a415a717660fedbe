#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace quarvel::test
{
/** A host play head whose answer the test sets; an empty position means "none given". */
struct TestPlayHead final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> position;

    juce::Optional<PositionInfo> getPosition() const override { return position; }

    static PositionInfo at (juce::Optional<double> bpm, bool playing,
                            juce::Optional<TimeSignature> sig = {})
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setIsPlaying (playing);
        info.setTimeSignature (sig);
        return info;
    }
};
} // namespace quarvel::test
