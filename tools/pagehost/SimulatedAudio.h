#pragma once

#include "tools/pagehost/SimulatedPlayHead.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

namespace quarvel::pagehost
{
/** A host's audio device, simulated: a thread that pulls blocks from the processor at real-time
    pace, hands it the MIDI a test queued and keeps the level of the last blocks. The queue and
    the level are the only things shared with the message thread; both are lock-free. */
class SimulatedAudio final : private juce::Thread
{
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;
    /** Blocks the level is measured over: 15 × 512 frames at 48 kHz is 160 ms. */
    static constexpr int levelBlocks = 15;

    SimulatedAudio (juce::AudioProcessor& processorToRun, SimulatedPlayHead& playHead);
    ~SimulatedAudio() override;

    void start();
    void stop();

    /** Message thread. Queues a three-byte MIDI message for the next block; false when full. */
    bool queueMidi (juce::uint8 status, juce::uint8 data1, juce::uint8 data2);

    struct Level
    {
        float peak = 0.0f;
        float rms = 0.0f;
        int blocks = 0;
        juce::int64 blocksRendered = 0;
    };

    /** Any thread. Peak and RMS over the last levelBlocks blocks (both channels). */
    Level readLevel() const;

private:
    void run() override;
    void renderOneBlock();

    juce::AudioProcessor& processor;
    SimulatedPlayHead& head;

    struct QueuedMidi
    {
        juce::uint8 bytes[3] {};
    };
    static constexpr int midiQueueSize = 1024;
    juce::AbstractFifo midiFifo { midiQueueSize };
    std::array<QueuedMidi, midiQueueSize> midiSlots {};

    struct BlockLevel
    {
        std::atomic<float> peak { 0.0f };
        std::atomic<double> sumOfSquares { 0.0 };
        std::atomic<int> samples { 0 };
    };
    static constexpr int levelSlots = 32;
    std::array<BlockLevel, levelSlots> levels {};
    std::atomic<juce::int64> blocksDone { 0 };

    juce::AudioBuffer<float> buffer; // audio thread, sized before it starts
    juce::MidiBuffer midi;

    JUCE_DECLARE_NON_COPYABLE (SimulatedAudio)
};
} // namespace quarvel::pagehost
