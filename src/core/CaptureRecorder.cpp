/*
 * Turns the note events in each audio block into completed notes timed in beats and passes them to
 * the message thread. recordBlock pairs each note's end with the start held for its pitch and
 * pushes the note into the FIFO's slots, and collect drains them. Arming bumps a shared generation
 * counter. The audio thread resets its held notes and beat clock when it sees the new value, and
 * collect keeps only notes stamped with the current generation.
 */
#include "core/CaptureRecorder.h"
#include "services/Log.h"

namespace quarvel
{
CaptureRecorder::CaptureRecorder()
{
    heldStart.fill (-1.0);
    heldVelocity.fill (0);
}

void CaptureRecorder::setArmed (bool shouldBeArmed)
{
    if (shouldBeArmed)
    {
        // The counter is bumped before the waiting notes are discarded, so a note the audio thread
        // pushes afterwards with the old generation is still filtered out by collect.
        captureGeneration.fetch_add (1, std::memory_order_acq_rel);
        discardWaiting();
        log ("info", "capture: armed");
        armed.store (true, std::memory_order_release);
    }
    else
    {
        const auto waiting = fifo.getNumReady();
        log ("info", "capture: stopped, " + juce::String (waiting) + " note(s)");
        armed.store (false, std::memory_order_release);
    }
}

void CaptureRecorder::discardWaiting() noexcept
{
    fifo.finishedRead (fifo.getNumReady());
}

juce::Array<CapturedNote> CaptureRecorder::collect()
{
    juce::Array<CapturedNote> notes;
    const auto generation = captureGeneration.load (std::memory_order_acquire);
    const auto ready = fifo.getNumReady();

    int start1, size1, start2, size2;
    fifo.prepareToRead (ready, start1, size1, start2, size2);

    const auto take = [&] (int start, int size) {
        for (int i = start; i < start + size; ++i)
            if (slots[(size_t) i].generation == generation)
                notes.add (slots[(size_t) i]);
    };

    take (start1, size1);
    take (start2, size2);
    fifo.finishedRead (size1 + size2);
    return notes;
}

void CaptureRecorder::push (const CapturedNote& note) noexcept
{
    // A full FIFO drops the note without a report until the page collects.
    if (fifo.getFreeSpace() < 1)
        return;

    int start1, size1, start2, size2;
    fifo.prepareToWrite (1, start1, size1, start2, size2);
    slots[(size_t) (size1 > 0 ? start1 : start2)] = note;
    fifo.finishedWrite (1);
}

void CaptureRecorder::recordBlock (const juce::MidiBuffer& midi, int numSamples, double bpm) noexcept
{
    const auto generation = captureGeneration.load (std::memory_order_acquire);

    // A new take forgets all held notes and restarts the clock, so note starts count from this
    // block.
    if (generation != lastGeneration)
    {
        lastGeneration = generation;
        heldStart.fill (-1.0);
        heldVelocity.fill (0);
        captureBeat = 0.0;
    }

    // At 120 BPM and 48000 Hz this gives 2 beats per second and 1/24000 beat per sample, so an
    // event at sample 12000 lies half a beat past captureBeat.
    const auto beatsPerSecond = bpm > 0.0 ? bpm / 60.0 : 2.0;
    const auto beatsPerSample = beatsPerSecond / sampleRate;

    for (const auto metadata : midi)
    {
        // Raw bytes straight from the buffer: no MidiMessage, so even sysex costs no allocation.
        if (metadata.numBytes < 3 || metadata.data == nullptr)
            continue;

        const auto status = metadata.data[0];
        // The channel nibble is dropped, so the same pitch on any channel shares one held slot.
        const auto kind = status & 0xf0;
        const auto pitch = metadata.data[1] & 0x7f;
        const auto velocity = metadata.data[2] & 0x7f;
        const auto beat = captureBeat + metadata.samplePosition * beatsPerSample;

        // A note-on with velocity 0 falls to the next branch and ends the note. A repeated note-on
        // for a held pitch restarts it.
        if (kind == 0x90 && velocity != 0)
        {
            heldStart[(size_t) pitch] = beat;
            heldVelocity[(size_t) pitch] = velocity;
        }
        else if (kind == 0x80 || kind == 0x90)
        {
            const auto start = heldStart[(size_t) pitch];
            if (start < 0.0)
                continue;

            heldStart[(size_t) pitch] = -1.0;
            push ({ pitch, heldVelocity[(size_t) pitch], start,
                    juce::jmax (beat - start, minimumNoteBeats), lastGeneration });
        }
    }

    captureBeat += numSamples * beatsPerSample;
}
} // namespace quarvel
