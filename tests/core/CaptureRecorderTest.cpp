/*
 * Tests how QuarvelProcessor records a take of MIDI notes while capture is armed and hands the
 * take out through collectCapturedNotes. The Capture fixture runs 480-sample blocks at 48 kHz
 * against a play head at 120 bpm. Each block therefore spans 0.01 s, or 0.02 beats, and note times
 * are given as sample offsets within a block. Beat positions count from the moment capture is
 * armed. The tests cover timing, note pairing rules, re-arming and stopping, a full FIFO, the
 * fallback tempo, random MIDI and a collector on another thread.
 */
#include "core/QuarvelProcessor.h"
#include "support/BlockRunner.h"
#include "support/TempDataHome.h"
#include "support/TestPlayHead.h"

#include <gtest/gtest.h>
#include <thread>

using namespace quarvel;

namespace
{
struct Capture : testing::Test
{
    test::TempDataHome home;
    QuarvelProcessor processor;
    test::TestPlayHead playHead;
    test::BlockRunner blocks { processor, 48000.0, 480 };

    Capture()
    {
        // 120 bpm and playing; every captured beat value below is derived from this tempo.
        playHead.position = test::TestPlayHead::at (120.0, true);
        processor.setPlayHead (&playHead);
    }

    void noteOn (int pitch, int velocity, int offset, int channel = 1)
    {
        blocks.midi.addEvent (juce::MidiMessage::noteOn (channel, pitch, (juce::uint8) velocity), offset);
    }
    void noteOff (int pitch, int offset, int channel = 1)
    {
        blocks.midi.addEvent (juce::MidiMessage::noteOff (channel, pitch), offset);
    }

    // Returns the object with capturing, notes and tempo; the tests expect each call to hand over
    // a note only once.
    juce::var collect() { return processor.collectCapturedNotes(); }
};
} // namespace

TEST_F (Capture, ANoteOnInTheThirdBlockAt120BpmAnd48kHzStartsAtBeatFiveHundredths)
{
    processor.setCaptureArmed (true);
    blocks.run (480);
    blocks.run (480);
    // Two whole blocks (960 samples) plus 240 give 1200 samples, or 0.025 s, which at 2 beats a
    // second is beat 0.05.
    noteOn (60, 100, 240);
    blocks.run (480);
    for (int i = 0; i < 4; ++i)
        blocks.run (480);
    noteOff (60, 0); // the eighth block starts at beat 0.14
    blocks.run (480);

    const auto notes = collect()["notes"];
    ASSERT_EQ (notes.size(), 1);
    EXPECT_DOUBLE_EQ ((double) notes[0]["start"], 0.05);
    // The note-off comes at 7 × 480 = 3360 samples, beat 0.14, so the duration is 0.14 − 0.05 =
    // 0.09 beats; the check allows for floating-point rounding.
    EXPECT_NEAR ((double) notes[0]["duration"], 0.09, 1e-12);
    EXPECT_EQ ((int) notes[0]["pitch"], 60);
    EXPECT_EQ ((int) notes[0]["velocity"], 100);
}

TEST_F (Capture, TheCollectedObjectListsCapturingNotesAndTempoInOrder)
{
    processor.setCaptureArmed (true);
    noteOn (64, 90, 0);
    noteOff (64, 479);
    blocks.run (480);
    const auto json = juce::JSON::toString (collect(), true);
    // Keys come in a fixed order, and a note-on at offset 0 of the first armed block starts at
    // beat 0.
    EXPECT_TRUE (json.startsWith ("{\"capturing\": true, \"notes\": [{\"pitch\": 64, \"velocity\": 90, \"start\": 0"))
        << json;
    EXPECT_TRUE (json.endsWith ("\"tempo\": 120.0}")) << json;
}

TEST_F (Capture, NoteRulesForShortOverlappingAndVelocityZeroNotes)
{
    processor.setCaptureArmed (true);
    blocks.run (480); // the host's tempo is known from here on

    noteOn (60, 80, 0);
    // One sample is 1/24000 of a beat at this rate, and the duration is raised to
    // CaptureRecorder::minimumNoteBeats.
    noteOff (60, 1); // far below 1/16 beat
    noteOn (62, 70, 10);
    blocks.midi.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 0), 20); // velocity 0 ends it
    noteOn (64, 50, 30, 1);
    noteOn (64, 60, 40, 2); // same pitch, other channel: restarts the note
    // Pairing goes by pitch alone: this channel-1 note-off ends the note restarted on channel 2,
    // and the kept note has the restart's start and its velocity of 60.
    noteOff (64, 50, 1); // the first note-off ends it
    noteOff (64, 60, 2); // stray: nothing held any more
    noteOff (65, 70); // never held
    blocks.run (480);

    const auto notes = collect()["notes"];
    ASSERT_EQ (notes.size(), 3);
    EXPECT_DOUBLE_EQ ((double) notes[0]["duration"], CaptureRecorder::minimumNoteBeats);
    EXPECT_EQ ((int) notes[1]["pitch"], 62);
    EXPECT_EQ ((int) notes[2]["pitch"], 64);
    EXPECT_EQ ((int) notes[2]["velocity"], 60);
    // The second block starts at 0.02 beats, and offset 40 adds 40 samples × 2/48000 beats.
    EXPECT_DOUBLE_EQ ((double) notes[2]["start"], 0.02 + 40 * (2.0 / 48000.0));
}

TEST_F (Capture, RearmingDiscardsWaitingNotesAndRestartsTheBeatCount)
{
    processor.setCaptureArmed (true);
    noteOn (60, 100, 0);
    noteOff (60, 100);
    blocks.run (480);
    noteOn (61, 100, 0); // held across the re-arming: never recorded
    blocks.run (480);

    // Re-arming throws away the finished, uncollected note 60 and forgets the held note 61.
    processor.setCaptureArmed (true);
    EXPECT_EQ (collect()["notes"].size(), 0);

    noteOff (61, 0);
    noteOn (62, 100, 48);
    noteOff (62, 96);
    blocks.run (480);
    const auto notes = collect()["notes"];
    ASSERT_EQ (notes.size(), 1);
    EXPECT_EQ ((int) notes[0]["pitch"], 62);
    // 48 samples into the first block after re-arming give 48 × 2/48000 = 0.002 beats, so the
    // count restarted from zero.
    EXPECT_DOUBLE_EQ ((double) notes[0]["start"], 0.002);
}

TEST_F (Capture, StoppingKeepsTheTakeForOneCollectionAndLogsTheWaitingCount)
{
    processor.setCaptureArmed (true);
    for (int i = 0; i < 3; ++i)
    {
        noteOn (60 + i, 100, 0);
        noteOff (60 + i, 100);
    }
    blocks.run (480);
    // The three finished notes stay waiting after disarming.
    processor.setCaptureArmed (false);

    noteOn (70, 100, 0); // disarmed: nothing recorded
    noteOff (70, 10);
    blocks.run (480);

    const auto first = collect();
    EXPECT_FALSE ((bool) first["capturing"]);
    EXPECT_EQ (first["notes"].size(), 3);
    // The take is given out once, so a second collection finds nothing.
    EXPECT_EQ (collect()["notes"].size(), 0);

    const auto logText = test::readLog();
    // Log lines carry a two-space indent and the level before the message, and the stop line
    // reports the 3 waiting notes.
    EXPECT_TRUE (logText.contains ("  info   capture: armed\n"));
    EXPECT_TRUE (logText.contains ("  info   capture: stopped, 3 note(s)\n"));
}

TEST_F (Capture, AFullFifoKeeps4095NotesAndDropsTheRest)
{
    processor.setCaptureArmed (true);
    // 50 blocks of 100 one-sample notes offer 5000 notes, more than the FIFO takes; only
    // fifoCapacity − 1 of them are kept.
    for (int block = 0; block < 50; ++block)
    {
        for (int i = 0; i < 100; ++i)
        {
            noteOn (i, 100, i * 2);
            noteOff (i, i * 2 + 1);
        }
        blocks.run (480);
    }
    EXPECT_EQ (collect()["notes"].size(), CaptureRecorder::fifoCapacity - 1);
}

TEST_F (Capture, WithoutAHostTempoTheClockRunsAt120Bpm)
{
    // No bpm is given and the host is not playing, yet capture still runs and timing uses 120 bpm.
    playHead.position = test::TestPlayHead::at ({}, false);
    QuarvelProcessor fresh;
    fresh.setPlayHead (&playHead);
    // 441 samples at 44100 Hz last 0.01 s, which is again 0.02 beats a block at 120 bpm.
    test::BlockRunner freshBlocks (fresh, 0.0, 441); // rate 0 means 44100
    fresh.setCaptureArmed (true);
    freshBlocks.run (441);
    freshBlocks.midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 1), 0);
    freshBlocks.run (441);
    for (int i = 0; i < 4; ++i)
        freshBlocks.run (441);
    freshBlocks.midi.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
    freshBlocks.run (441);
    const auto notes = fresh.collectCapturedNotes()["notes"];
    ASSERT_EQ (notes.size(), 1);
    EXPECT_DOUBLE_EQ ((double) notes[0]["start"], 0.02);
    // The note-off falls at the start of the seventh block, beat 0.12, and 0.12 minus the start of
    // 0.02 gives 0.10.
    EXPECT_NEAR ((double) notes[0]["duration"], 0.10, 1e-12);
}

TEST_F (Capture, ArbitraryMidiNeverBreaksCapture)
{
    processor.setCaptureArmed (true);
    juce::Random random (1234);
    for (int block = 0; block < 400; ++block)
    {
        for (int e = 0; e < 20; ++e)
        {
            juce::uint8 bytes[16];
            const auto size = 1 + random.nextInt (16);
            for (int i = 0; i < size; ++i)
                bytes[i] = (juce::uint8) random.nextInt (256);
            if (random.nextBool())
                bytes[0] = (juce::uint8) (0x80 | random.nextInt (0x30)); // mostly notes
            blocks.midi.addEvent (bytes, size, random.nextInt (480));
        }
        const juce::uint8 sysex[] = { 0xf0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xf7 };
        blocks.midi.addEvent (sysex, (int) sizeof (sysex), 5);
        // Block lengths vary from 1 to 480 samples, while events keep offsets of up to 479.
        blocks.run (1 + random.nextInt (480));
    }

    const auto notes = collect()["notes"];
    // Every recorded note must be valid: pitch 0 to 127, velocity at least 1, and at least the
    // minimum duration.
    for (int i = 0; i < notes.size(); ++i)
    {
        EXPECT_GE ((int) notes[i]["pitch"], 0);
        EXPECT_LE ((int) notes[i]["pitch"], 127);
        EXPECT_GE ((int) notes[i]["velocity"], 1);
        EXPECT_GE ((double) notes[i]["duration"], CaptureRecorder::minimumNoteBeats);
    }
}

TEST_F (Capture, TheMessageThreadCollectsWhileTheAudioThreadRecords)
{
    processor.setCaptureArmed (true);
    std::atomic<bool> done { false };
    int collected = 0;

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        // Reserved up front so that adding the two events each block does not grow the buffer on
        // the audio thread.
        midi.ensureSize (1024);
        for (int block = 0; block < 20000; ++block)
        {
            midi.clear();
            // The pitch cycles with the block index, which lets the checker tell which block a
            // note came from.
            midi.addEvent (juce::MidiMessage::noteOn (1, block % 128, (juce::uint8) 100), 0);
            midi.addEvent (juce::MidiMessage::noteOff (1, block % 128), 32);
            processor.processBlock (buffer, midi);
        }
        done = true;
    });

    // Every delivered note is whole (its pitch matches the block it was played in) and
    // notes arrive in the order they ended. Notes may be dropped only if the FIFO filled.
    const double blockBeats = 64 * 2.0 / 48000.0;
    // Kept across collections, so starts must also increase from one collection to the next.
    double lastStart = -1.0;
    const auto check = [&] (const juce::var& notes) {
        for (int i = 0; i < notes.size(); ++i)
        {
            const double start = notes[i]["start"];
            EXPECT_GT (start, lastStart);
            // Block k starts at k × 64 samples, that is at k × blockBeats; dividing back gives k,
            // and k mod 128 is the pitch played in it.
            EXPECT_EQ ((int) notes[i]["pitch"], juce::roundToInt (start / blockBeats) % 128);
            EXPECT_EQ ((int) notes[i]["velocity"], 100);
            lastStart = start;
        }
        collected += notes.size();
    };

    // Collects repeatedly while the audio thread runs, then once more after join to take what
    // remained.
    while (! done)
        check (collect()["notes"]);
    audio.join();
    check (collect()["notes"]);
    EXPECT_GT (collected, 0);
    // At most one note per block can be recorded, and fewer if the FIFO filled.
    EXPECT_LE (collected, 20000);
}
