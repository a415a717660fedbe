#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace quarvel::pagehost
{
/** The host transport a test sets: tempo, meter and play state, with a position that moves on
    while playing. The control side (message thread) writes single atomics; the audio thread
    reads them and advances the position once per block. */
class SimulatedPlayHead final : public juce::AudioPlayHead
{
public:
    void setTempo (double bpm) noexcept { tempo.store (bpm); }
    void setTimeSignature (int numerator, int denominator) noexcept
    {
        sigNumerator.store (numerator);
        sigDenominator.store (denominator);
    }
    void setPlaying (bool shouldPlay) noexcept { playing.store (shouldPlay); }

    /** Audio thread: after a block of numFrames at sampleRate. */
    void advance (int numFrames, double sampleRate) noexcept
    {
        if (! playing.load())
            return;
        samplesPlayed += numFrames;
        beats += (double) numFrames / sampleRate * tempo.load() / 60.0;
    }

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (tempo.load());
        info.setTimeSignature (TimeSignature { sigNumerator.load(), sigDenominator.load() });
        info.setIsPlaying (playing.load());
        info.setTimeInSamples (samplesPlayed);
        info.setPpqPosition (beats);
        return info;
    }

private:
    std::atomic<double> tempo { 120.0 };
    std::atomic<int> sigNumerator { 4 }, sigDenominator { 4 };
    std::atomic<bool> playing { false };
    juce::int64 samplesPlayed = 0; // audio thread only
    double beats = 0.0; // audio thread only
};
} // namespace quarvel::pagehost
