/*
 * Checks that QuarvelProcessor::processBlock neither allocates, frees nor takes a lock, using
 * AudioThreadGuard to count these on the calling thread. The first test proves the guard sees one
 * of each kind. The second feeds thousands of blocks of mixed MIDI with capture armed and sums the
 * counts over the guarded calls only. Both skip when the guard is not available.
 */
#include "core/QuarvelProcessor.h"
#include "support/AudioThreadGuard.h"
#include "support/BlockRunner.h"
#include "support/TempDataHome.h"
#include "support/TestPlayHead.h"

#include <gtest/gtest.h>

using namespace quarvel;

TEST (AudioThread, TheGuardSeesAnAllocationAndALock)
{
    if (! test::AudioThreadGuard::available())
        GTEST_SKIP() << "sanitizer build";

    test::AudioThreadGuard guard;
    void* p = ::operator new (4);
    ::operator delete (p);
    std::mutex m;
    m.lock();
    m.unlock();
    // One new, one delete and one mutex lock give exactly one count each.
    EXPECT_EQ (guard.allocations(), 1);
    EXPECT_EQ (guard.frees(), 1);
    EXPECT_EQ (guard.locks(), 1);
}

TEST (AudioThread, ProcessBlockNeitherAllocatesNorLocksWhileCapturingEveryKindOfMidi)
{
    if (! test::AudioThreadGuard::available())
        GTEST_SKIP() << "sanitizer build";

    test::TempDataHome home;
    QuarvelProcessor processor;
    test::TestPlayHead playHead;
    playHead.position = test::TestPlayHead::at (133.0, true, juce::AudioPlayHead::TimeSignature { 7, 8 });
    processor.setPlayHead (&playHead);
    test::BlockRunner blocks (processor, 48000.0, 1024);
    processor.setCaptureArmed (true);

    juce::Random random (5);
    const juce::uint8 sysex[] = { 0xf0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xf7 };
    std::int64_t allocations = 0, locks = 0, frees = 0;

    for (int block = 0; block < 3000; ++block)
    {
        // Every seventh block, starting with block 0, has zero samples, so its events sit at
        // position 0; the other blocks have 1 to 1024 samples.
        const auto n = block % 7 == 0 ? 0 : 1 + random.nextInt (1024);
        // The last argument keeps the existing allocation when the size shrinks.
        blocks.buffer.setSize (2, n, false, false, true);
        for (int e = 0; e < 8; ++e)
        {
            const auto pos = n > 0 ? random.nextInt (n) : 0;
            // Random channel, pitch and velocity; a velocity of 0 makes some note-ons act as
            // note-offs.
            blocks.midi.addEvent (juce::MidiMessage::noteOn (1 + random.nextInt (16), random.nextInt (128), (juce::uint8) random.nextInt (128)), pos);
            blocks.midi.addEvent (juce::MidiMessage::noteOff (1 + random.nextInt (16), random.nextInt (128)), pos);
        }
        blocks.midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 0);
        blocks.midi.addEvent (juce::MidiMessage::pitchWheel (1, 9000), 0);
        blocks.midi.addEvent (sysex, (int) sizeof (sysex), 0);

        {
            // Only processBlock runs inside the guard; filling and clearing the MIDI buffer and
            // collecting notes are not counted.
            test::AudioThreadGuard guard;
            processor.processBlock (blocks.buffer, blocks.midi);
            allocations += guard.allocations();
            frees += guard.frees();
            locks += guard.locks();
        }
        blocks.midi.clear();
        // Collects the captured notes every 500 blocks, outside the guard.
        if (block % 500 == 0)
            (void) processor.collectCapturedNotes();
    }

    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (frees, 0);
    EXPECT_EQ (locks, 0);
}
