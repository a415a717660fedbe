/*
 * Tests QuarvelProcessor as a host sees it: its name, MIDI and bus setup, start-up log line, saved
 * state, MIDI pass-through, silent output and the host snapshot filled from the play head. Saved
 * state is JSON text followed by a zero byte. savedText strips that byte, and restore sends the
 * text without it. The restore tests check how the session id comes back from good, odd, random
 * and missing data.
 */
#include "core/QuarvelProcessor.h"
#include "support/BlockRunner.h"
#include "support/TempDataHome.h"
#include "support/TestPlayHead.h"

#include <gtest/gtest.h>

using namespace quarvel;

namespace
{
struct Processor : testing::Test
{
    test::TempDataHome home;
    QuarvelProcessor processor;

    juce::String savedText()
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        // The block must end with a zero byte, which is left out of the returned text.
        EXPECT_GT (block.getSize(), 0u);
        EXPECT_EQ (static_cast<const char*> (block.getData())[block.getSize() - 1], 0);
        return juce::String::fromUTF8 (static_cast<const char*> (block.getData()), (int) block.getSize() - 1);
    }

    void restore (const juce::String& text)
    {
        // The byte count leaves out the terminator, unlike SessionIdsSurviveSaveAndRestore, which
        // sends it too.
        processor.setStateInformation (text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
    }
};
} // namespace

TEST_F (Processor, PresentsItselfAsAnInstrumentWithMidiInAndOut)
{
    EXPECT_EQ (processor.getName(), "Quarvel");
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_TRUE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (processor.getNumPrograms(), 1);
    // Any index gives the name of the single program, even index 7.
    EXPECT_EQ (processor.getProgramName (7), "Default");
    EXPECT_EQ (processor.getTotalNumInputChannels(), 0);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
}

TEST_F (Processor, OnlyStereoOrMonoOutputLayoutsAreSupported)
{
    using Set = juce::AudioChannelSet;
    const auto layout = [] (Set out) { juce::AudioProcessor::BusesLayout l; l.outputBuses.add (out); return l; };
    EXPECT_TRUE (processor.checkBusesLayoutSupported (layout (Set::stereo())));
    EXPECT_TRUE (processor.checkBusesLayoutSupported (layout (Set::mono())));
    EXPECT_FALSE (processor.checkBusesLayoutSupported (layout (Set::quadraphonic())));
    EXPECT_FALSE (processor.checkBusesLayoutSupported (layout (Set::disabled())));
    // A layout with no output bus at all is refused too.
    EXPECT_FALSE (processor.isBusesLayoutSupported ({}));
}

TEST_F (Processor, LogsItsStartUpLineWithTheHostDescription)
{
    // With no host, the host description reads Unknown.
    EXPECT_TRUE (test::readLog().contains ("  info   Quarvel 1.1.0 loaded in Unknown\n")) << test::readLog();
}

TEST_F (Processor, AFreshInstanceSavesVersionAndAnEmptySessionId)
{
    const auto parsed = juce::JSON::parse (savedText());
    ASSERT_TRUE (parsed.isObject());
    const auto& props = parsed.getDynamicObject()->getProperties();
    // Exactly two properties are saved, version first and sessionId second.
    ASSERT_EQ (props.size(), 2);
    EXPECT_EQ (props.getName (0).toString(), "version");
    EXPECT_EQ (props.getValueAt (0).toString(), "1.1.0");
    EXPECT_EQ (props.getName (1).toString(), "sessionId");
    EXPECT_EQ (props.getValueAt (1).toString(), "");
}

TEST_F (Processor, SessionIdsSurviveSaveAndRestore)
{
    // Quotes and a two-byte UTF-8 character check escaping in the saved JSON.
    processor.setSessionId ("s-\"quoted\"-\xc3\xa9");
    const auto text = savedText();

    QuarvelProcessor other;
    // The length here also counts the terminating zero byte, and restoring still succeeds.
    other.setStateInformation (text.toRawUTF8(), (int) text.getNumBytesAsUTF8() + 1);
    EXPECT_EQ (other.getSessionId(), processor.getSessionId());
}

TEST_F (Processor, RestoreRulesForOddStates)
{
    struct Case
    {
        juce::String state;
        juce::String expected;
    };
    // Each case restores a state over the id "before". A long id is cut to 128 characters, a
    // number becomes its text, and an unknown version does not block the id. A missing id, text
    // that is not JSON, a JSON array and cut-off JSON each leave an empty id.
    const Case cases[] = {
        { "{\"sessionId\": \"" + juce::String::repeatedString ("a", 200) + "\"}", juce::String::repeatedString ("a", 128) },
        { "{\"sessionId\": 42}", "42" },
        { "{\"version\": \"9.9\", \"sessionId\": \"kept\"}", "kept" },
        { "{}", "" },
        { "not json", "" },
        { "[\"sessionId\"]", "" },
        { "{\"sessionId\": \"x\"", "" },
    };

    for (const auto& c : cases)
    {
        processor.setSessionId ("before");
        restore (c.state);
        EXPECT_EQ (processor.getSessionId(), c.expected) << c.state;
    }

    processor.setSessionId ("before");
    // Null data and zero or negative sizes are ignored entirely, so the id stays "before" instead
    // of being cleared the way bad text clears it.
    processor.setStateInformation (nullptr, 10);
    processor.setStateInformation ("{}", 0);
    processor.setStateInformation ("{}", -3);
    EXPECT_EQ (processor.getSessionId(), "before");
}

TEST_F (Processor, TextAfterTheZeroByteIsIgnored)
{
    // sizeof covers the embedded zero, the text after it and the final terminator; only the text
    // before the first zero is read.
    const char blob[] = "{\"sessionId\": \"a\"}\0garbage";
    processor.setStateInformation (blob, (int) sizeof (blob));
    EXPECT_EQ (processor.getSessionId(), "a");
}

TEST_F (Processor, RandomStateBlobsNeverCrashAndGiveAnEmptyOrCutId)
{
    juce::Random random (77);
    for (int i = 0; i < 3000; ++i)
    {
        juce::MemoryBlock blob ((size_t) random.nextInt (600));
        random.fillBitsRandomly (blob.getData(), blob.getSize());
        if (i % 3 == 0 && blob.getSize() > 20)
            blob.copyFrom ("{\"sessionId\": \"", 0, 15); // reach deeper into the parser
        processor.setSessionId ("before");
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        // Only the length bound is checked; the id may be empty or any cut text.
        EXPECT_LE (processor.getSessionId().length(), QuarvelProcessor::maxSessionIdLength);
    }
}

TEST_F (Processor, MidiPassesThroughUnchangedArmedOrNot)
{
    test::BlockRunner blocks (processor, 48000.0, 256);
    for (bool armed : { false, true })
    {
        processor.setCaptureArmed (armed);
        blocks.midi.addEvent (juce::MidiMessage::noteOn (3, 60, (juce::uint8) 90), 3);
        blocks.midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 10);
        const juce::uint8 sysex[] = { 0xf0, 0x7e, 1, 2, 3, 4, 5, 6, 7, 8, 0xf7 };
        blocks.midi.addEvent (sysex, (int) sizeof (sysex), 200);
        // This copy is compared byte by byte with the buffer after processing.
        const auto before = blocks.midi;

        // With the last argument true, the buffer keeps its allocation.
        blocks.buffer.setSize (2, 256, false, false, true);
        processor.processBlock (blocks.buffer, blocks.midi);

        ASSERT_EQ (blocks.midi.getNumEvents(), before.getNumEvents());
        auto a = before.begin();
        // The events must keep their count, positions, bytes and order, both with capture off and
        // with capture on.
        for (const auto m : blocks.midi)
        {
            const auto o = *a++;
            EXPECT_EQ (m.samplePosition, o.samplePosition);
            ASSERT_EQ (m.numBytes, o.numBytes);
            EXPECT_EQ (std::memcmp (m.data, o.data, (size_t) m.numBytes), 0);
        }
        blocks.midi.clear();
    }
}

TEST_F (Processor, TheOutputIsClearedOfWhateverArrivedInIt)
{
    test::BlockRunner blocks (processor, 44100.0, 64);
    blocks.buffer.setSize (2, 64);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (blocks.buffer.getWritePointer (ch), 0.5f, 64);
    processor.processBlock (blocks.buffer, blocks.midi);
    // The 0.5 values put into both channels come out as silence.
    EXPECT_EQ (blocks.buffer.getMagnitude (0, 64), 0.0f);
}

TEST_F (Processor, ThePlayHeadFillsTheHostSnapshot)
{
    // Before any block, every host field is null or false and hostName reads Unknown.
    const auto before = juce::JSON::toString (processor.getHostSnapshot(), true);
    EXPECT_EQ (before, "{\"bpm\": null, \"timeSig\": null, \"isPlaying\": false, \"hostName\": \"Unknown\"}");

    test::TestPlayHead playHead;
    processor.setPlayHead (&playHead);
    test::BlockRunner blocks (processor, 44100.0, 64);

    blocks.run (64); // no position given: nothing changes
    EXPECT_TRUE (processor.getHostSnapshot()["bpm"].isVoid());

    playHead.position = test::TestPlayHead::at ({}, true, juce::AudioPlayHead::TimeSignature { 6, 8 });
    // A play head with no tempo still gives 120.0 bpm, along with its 6/8 meter and playing state.
    blocks.run (0); // an empty block still reads the play head
    EXPECT_EQ (juce::JSON::toString (processor.getHostSnapshot(), true),
               "{\"bpm\": 120.0, \"timeSig\": [6, 8], \"isPlaying\": true, \"hostName\": \"Unknown\"}");

    playHead.position = test::TestPlayHead::at (98.5, false);
    blocks.run (64);
    // The new tempo and the stopped state are taken, while the 6/8 meter from the previous block
    // is still reported.
    EXPECT_EQ (juce::JSON::toString (processor.getHostSnapshot(), true),
               "{\"bpm\": 98.5, \"timeSig\": [6, 8], \"isPlaying\": false, \"hostName\": \"Unknown\"}");
}
