#pragma once

#include "core/CapturedNote.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

namespace quarvel
{
/** Records the notes played into the plug-in while capture is armed.

    The audio thread calls recordBlock(); the message thread arms, disarms and collects.
    The two meet only through the armed flag, the generation counter and a lock-free
    single-producer single-consumer FIFO of completed notes. */
class CaptureRecorder
{
public:
    static constexpr int fifoCapacity = 4096; // one slot always stays free
    static constexpr double minimumNoteBeats = 0.0625;

    CaptureRecorder();

    // Message thread -------------------------------------------------------------------
    /** Arms (a new take: new generation, waiting notes discarded) or disarms capture. */
    void setArmed (bool shouldBeArmed);

    bool isArmed() const noexcept { return armed.load (std::memory_order_acquire); }

    /** Removes every waiting note and gives those of the current take, in the order they ended. */
    juce::Array<CapturedNote> collect();

    int getNumWaiting() const noexcept { return fifo.getNumReady(); }

    // Audio thread (or the message thread while audio is stopped) -------------------------
    void setSampleRate (double newRate) noexcept { sampleRate = newRate; }

    /** Records one block's note events; call only while armed. bpm is the tempo of the
        block before (not above 0 means 120). */
    void recordBlock (const juce::MidiBuffer& midi, int numSamples, double bpm) noexcept;

private:
    void discardWaiting() noexcept;
    void push (const CapturedNote& note) noexcept;

    std::atomic<bool> armed { false };
    std::atomic<std::int32_t> captureGeneration { 0 };

    juce::AbstractFifo fifo { fifoCapacity };
    std::array<CapturedNote, fifoCapacity> slots {};

    // Audio thread only.
    std::int32_t lastGeneration = 0;
    std::array<double, 128> heldStart;
    std::array<std::int32_t, 128> heldVelocity;
    double captureBeat = 0.0;
    double sampleRate = 44100.0;

    JUCE_DECLARE_NON_COPYABLE (CaptureRecorder)
};
} // namespace quarvel
