/*
 * Drives a processor on its own high-priority thread at real-time pace, as a host's audio device
 * would. start sizes the buffers, hands over the play head and prepares the processor before the
 * thread runs; stop joins the thread, then releases resources. The message thread queues MIDI
 * through a lock-free fifo that each block drains, and each block's peak and sum of squares go
 * into a ring of slots that readLevel combines over the latest blocks.
 */
#include "tools/pagehost/SimulatedAudio.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace quarvel::pagehost
{
SimulatedAudio::SimulatedAudio (juce::AudioProcessor& processorToRun, SimulatedPlayHead& playHead)
    : juce::Thread ("pagehost audio"),
      processor (processorToRun),
      head (playHead)
{
}

SimulatedAudio::~SimulatedAudio()
{
    stop();
}

void SimulatedAudio::start()
{
    // At least two channels even when the processor reports fewer.
    const auto channels = std::max (2, processor.getTotalNumOutputChannels());
    buffer.setSize (channels, blockSize);
    // Space is reserved before the thread starts, three bytes for each queue slot.
    midi.ensureSize (3 * midiQueueSize);

    processor.setPlayHead (&head);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    startThread (juce::Thread::Priority::high);
}

void SimulatedAudio::stop()
{
    if (isThreadRunning())
    {
        // run sleeps at most 5 ms between exit checks, so it normally stops well inside this wait;
        // a second stop does nothing.
        stopThread (5000);
        processor.releaseResources();
    }
}

bool SimulatedAudio::queueMidi (juce::uint8 status, juce::uint8 data1, juce::uint8 data2)
{
    const auto scope = midiFifo.write (1);
    // A full fifo gives zero sizes and the message is dropped.
    if (scope.blockSize1 + scope.blockSize2 < 1)
        return false;
    // The one slot lies in either the first or the wrapped range; the scope commits the write when
    // it ends, after the bytes are set.
    auto& slot = midiSlots[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)];
    slot.bytes[0] = status;
    slot.bytes[1] = data1;
    slot.bytes[2] = data2;
    return true;
}

SimulatedAudio::Level SimulatedAudio::readLevel() const
{
    Level level;
    level.blocksRendered = blocksDone.load();
    // Early on fewer blocks exist: after 4 blocks, count is 4.
    const auto count = (int) std::min<juce::int64> (levelBlocks, level.blocksRendered);

    double sum = 0.0;
    int samples = 0;
    for (int i = 1; i <= count; ++i)
    {
        // Walks back from the newest block: with 40 rendered, i = 1 reads slot 39 % 32 = 7.
        const auto& slot = levels[(size_t) ((level.blocksRendered - i) % levelSlots)];
        level.peak = std::max (level.peak, slot.peak.load());
        sum += slot.sumOfSquares.load();
        samples += slot.samples.load();
    }

    level.blocks = count;
    // Zero before any block has rendered.
    level.rms = samples > 0 ? (float) std::sqrt (sum / samples) : 0.0f;
    return level;
}

void SimulatedAudio::run()
{
    // The clock is simulated: block n is due n block-lengths after the start, so the pace is
    // real time on average even when one block comes late.
    using clock = std::chrono::steady_clock;
    const auto blockLength = std::chrono::duration<double> (blockSize / sampleRate);
    const auto started = clock::now();
    juce::int64 blockNumber = 0;

    while (! threadShouldExit())
    {
        // Block 10 is due 10 × 512 / 48000 ≈ 106.7 ms after the start.
        const auto due = started + std::chrono::duration_cast<clock::duration> (blockLength * (double) blockNumber);
        const auto now = clock::now();
        if (due > now)
        {
            // Short sleeps, so a stop request is seen within a few milliseconds.
            std::this_thread::sleep_for (std::min<clock::duration> (due - now, std::chrono::milliseconds (5)));
            continue;
        }

        renderOneBlock();
        ++blockNumber;
    }
}

void SimulatedAudio::renderOneBlock()
{
    midi.clear();
    {
        // Every queued message goes into this block at sample 0.
        const auto scope = midiFifo.read (midiFifo.getNumReady());
        const auto add = [this] (int start, int size) {
            for (int i = start; i < start + size; ++i)
                midi.addEvent (midiSlots[(size_t) i].bytes, 3, 0);
        };
        add (scope.startIndex1, scope.blockSize1);
        add (scope.startIndex2, scope.blockSize2);
    }

    processor.processBlock (buffer, midi);
    // Advancing after processBlock lets the processor see the position at the block's start.
    head.advance (blockSize, sampleRate);

    float peak = 0.0f;
    double sum = 0.0;
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        const auto* samples = buffer.getReadPointer (channel);
        for (int i = 0; i < blockSize; ++i)
        {
            peak = std::max (peak, std::abs (samples[i]));
            sum += (double) samples[i] * samples[i];
        }
    }

    const auto done = blocksDone.load();
    auto& slot = levels[(size_t) (done % levelSlots)];
    slot.peak.store (peak);
    slot.sumOfSquares.store (sum);
    slot.samples.store (blockSize * buffer.getNumChannels());
    // Raised only after the slot is written, so readers index a finished block.
    blocksDone.store (done + 1);
}
} // namespace quarvel::pagehost
