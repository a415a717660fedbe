#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace quarvel::test
{
/** Feeds a processor block by block, the way a host does. */
struct BlockRunner
{
    juce::AudioProcessor& processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;

    BlockRunner (juce::AudioProcessor& p, double rate, int maxBlock, int channels = 2)
        : processor (p), buffer (channels, maxBlock)
    {
        midi.ensureSize (4096);
        processor.setRateAndBufferSizeDetails (rate, maxBlock);
        processor.prepareToPlay (rate, maxBlock);
    }

    /** Runs one block of n samples with the events queued in midi, then clears them. */
    void run (int n)
    {
        buffer.setSize (buffer.getNumChannels(), n, false, false, true);
        processor.processBlock (buffer, midi);
        midi.clear();
    }
};
} // namespace quarvel::test
