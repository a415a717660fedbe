/*
 * Tests the clip player through a real processor that loads a small generated bank from a
 * temporary application-data folder and renders fixed-size blocks. ClipRig builds that bank and
 * processor; the helper functions read voices back from the audition engine. Each test follows the
 * same order: load a clip, call playFrom, then run blocks and check audibility, voice states or
 * reported beats. Most timings use 375-sample blocks at 48 kHz and 120 bpm, which are exactly 1/64
 * beat, so beats map to whole block numbers. The last tests drive requests from a second thread
 * and count allocations and locks on the audio thread.
 */
#include "TestSoundFont.h"
#include "EngineFixture.h"
#include "core/QuarvelProcessor.h"
#include "support/BlockRunner.h"
#include "support/AudioThreadGuard.h"
#include "support/TempDataHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

using namespace quarvel;
using test::TestSoundFont;

namespace
{
/** A processor whose bank (found in the application-data folder) sounds at full level from
    the first sample of a note and falls silent on the first sample after its release. */
struct ClipRig
{
    // Gives the processor its own application-data folder, where the bank file is written before
    // the processor is built.
    test::TempDataHome home;
    std::unique_ptr<QuarvelProcessor> processor;
    std::unique_ptr<test::BlockRunner> blocks;

    // The bank is written before the processor is constructed because the constructor loads it
    // from the application-data folder, which the two expectations check. A constant 48000-frame
    // sample at pitch 60 with a loop from 1000 to 47000 keeps any held note at a steady non-zero
    // level. The extra preset at program 0, bank 128 reuses instrument 0, which is what lets the
    // drum-note test sound. Mono rigs switch the first output bus to mono before the block runner
    // is built, so the runner's channel count matches the layout.
    explicit ClipRig (int channels = 2, double rate = 48000.0)
    {
        TestSoundFont::Sample sample;
        sample.frames.assign (48000, 8000);
        sample.sampleRate = 48000;
        sample.originalPitch = 60;
        sample.loopStart = 1000;
        sample.loopEnd = 47000;
        auto sf = TestSoundFont::simple ({ TestSoundFont::gen (34, -12000), TestSoundFont::gen (38, -12000), TestSoundFont::gen (54, 1) }, sample);
        sf.presets.push_back ({ 0, 128, { { { TestSoundFont::instrument (0) } } } });
        sf.writeTo (home.appData().getChildFile (SoundFontBank::bankFileName));

        processor = std::make_unique<QuarvelProcessor>();
        EXPECT_TRUE (processor->getBank().isLoaded());
        EXPECT_EQ (processor->getBank().getPath(), home.appData().getChildFile (SoundFontBank::bankFileName).getFullPathName());
        if (channels == 1)
        {
            auto layout = processor->getBusesLayout();
            layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
            EXPECT_TRUE (processor->setBusesLayout (layout));
        }
        blocks = std::make_unique<test::BlockRunner> (*processor, rate, 4096, channels);
    }

    /** Runs one block and says whether anything sounded in it. */
    bool runAudible (int n)
    {
        // Magnitude is read from channel 0 only, over the n samples just rendered; that channel
        // exists in both mono and stereo rigs.
        blocks->run (n);
        return blocks->buffer.getMagnitude (0, n) > 0.0f;
    }

    const AuditionEngine& engine() const { return processor->getAuditionEngine(); }
};

// Flags a payload that fails to parse into an object but still returns it, so the test keeps going
// and loadClip sees the bad value.
juce::var clip (const juce::String& json)
{
    auto parsed = juce::JSON::parse (json);
    EXPECT_TRUE (parsed.isObject()) << json;
    return parsed;
}

// Counts every non-idle voice on the pitch, releasing voices included, so a doubled note reads as
// 2.
int soundingNotes (const AuditionEngine& engine, int pitch)
{
    int count = 0;
    for (int v = 0; v < AuditionEngine::numVoices; ++v)
        count += engine.getVoice (v).state != Voice::Idle && engine.getVoice (v).note == pitch ? 1 : 0;
    return count;
}

// Returns the lowest-numbered non-idle voice on the pitch, or nullptr when none is found.
const Voice* voiceFor (const AuditionEngine& engine, int pitch)
{
    for (int v = 0; v < AuditionEngine::numVoices; ++v)
        if (engine.getVoice (v).state != Voice::Idle && engine.getVoice (v).note == pitch)
            return &engine.getVoice (v);
    return nullptr;
}
} // namespace

TEST (ClipPlayer, ANoteStartsAndEndsOnTheBlocksItsBeatsFallIn)
{
    // Runs once in stereo and once in mono so the timing does not depend on the output layout.
    for (const int channels : { 2, 1 })
    {
        ClipRig rig (channels);
        // 375 samples at 48 kHz and 120 bpm are exactly 1/64 beat.
        rig.processor->loadClip (clip (R"({"tempo": 120, "notes": [{"start": 1.0, "duration": 1.0, "pitch": 60, "velocity": 127}]})"));
        rig.processor->playFrom (0.0);

        std::vector<int> audibleBlocks;
        for (int b = 0; b < 200; ++b)
            if (rig.runAudible (375))
                audibleBlocks.push_back (b);

        ASSERT_FALSE (audibleBlocks.empty()) << channels;
        // Beat 1.0 is 64 blocks of 1/64 beat, so the note's first audible block is block 64; it
        // then sounds in 63 consecutive blocks up to 126.
        EXPECT_EQ (audibleBlocks.front(), 64) << channels;
        EXPECT_EQ (audibleBlocks.back(), 126) << channels;
        EXPECT_EQ (audibleBlocks.size(), 63u) << channels;
    }
}

TEST (ClipPlayer, MonoOutputCarriesTheSumOfBothSides)
{
    // Both rigs render the same clip from the same beat, so their first 256 samples can be
    // compared sample by sample.
    ClipRig stereo (2), mono (1);
    for (auto* rig : { &stereo, &mono })
    {
        rig->processor->loadClip (clip (R"({"notes": [{"start": 0, "duration": 4, "pitch": 60, "velocity": 40}]})"));
        rig->processor->playFrom (0.0);
        rig->blocks->run (256);
    }
    for (int s = 0; s < 256; ++s)
        ASSERT_NEAR (mono.blocks->buffer.getSample (0, s),
                     stereo.blocks->buffer.getSample (0, s) + stereo.blocks->buffer.getSample (1, s), 1e-6);
    // Guards against both rigs being silent, which would pass the sum check trivially.
    EXPECT_GT (mono.blocks->buffer.getMagnitude (0, 256), 0.0f);
}

TEST (ClipPlayer, ALoadFollowedAtOnceByAPlayPlaysTheNewClipFromTheRequestedBeat)
{
    ClipRig rig;
    rig.processor->loadClip (clip (R"({"notes": [{"start": 0, "duration": 8, "pitch": 50, "velocity": 100}]})"));
    rig.processor->playFrom (0.0);
    rig.blocks->run (480);
    ASSERT_EQ (soundingNotes (rig.engine(), 50), 1);

    // The second load arrives while pitch 50 is still sounding; playFrom(2.0) follows at once,
    // before any block runs.
    rig.processor->loadClip (clip (R"({"notes": [
        {"start": 1.5, "duration": 2, "pitch": 61, "velocity": 100},
        {"start": 2.0, "duration": 1, "pitch": 62, "velocity": 100},
        {"start": 0.5, "duration": 9, "pitch": 63, "velocity": 100}]})"));
    rig.processor->playFrom (2.0);
    auto state = rig.processor->getAuditionState();
    // The reported state already shows the requested beat before the audio thread has rendered
    // anything.
    EXPECT_TRUE ((bool) state["playing"]);
    EXPECT_DOUBLE_EQ ((double) state["beat"], 2.0);

    rig.blocks->run (480);
    // Only pitch 62, which starts exactly at beat 2.0, starts; 61 and 63 began before beat 2 and
    // are not caught up mid-note.
    EXPECT_EQ (soundingNotes (rig.engine(), 62), 1);
    EXPECT_EQ (soundingNotes (rig.engine(), 61), 0);
    EXPECT_EQ (soundingNotes (rig.engine(), 63), 0);
    EXPECT_NE (rig.engine().getVoice (0).state, Voice::Release); // the old note was released and is gone
    EXPECT_EQ (soundingNotes (rig.engine(), 50), 0);
}

TEST (ClipPlayer, TheBeatAdvancesWithTheClipTempoAndPlaybackStopsTwoBeatsAfterTheEnd)
{
    ClipRig rig;
    rig.processor->loadClip (clip (R"({"tempo": 120, "lengthBeats": 4, "notes": []})"));
    rig.processor->playFrom (0.0);
    rig.blocks->run (480);
    // 480 samples at 48 kHz are 0.01 s, which at 120 bpm (2 beats per second) is 0.02 beat.
    EXPECT_NEAR ((double) rig.processor->getAuditionState()["beat"], 0.02, 1e-12);

    // Blocks of 375 samples are exactly 1/64 beat, so 6 beats end exactly with block 384.
    rig.processor->playFrom (0.0);
    // The count stops at 1000 so a player that never stops fails the check instead of hanging.
    int blocks = 0;
    while (rig.engine().isPlaying() && blocks < 1000)
    {
        rig.blocks->run (375);
        ++blocks;
    }
    // Four beats of clip plus two beats after its end are six beats, and 6 × 64 = 384 blocks.
    EXPECT_EQ (blocks, 384);
    EXPECT_FALSE ((bool) rig.processor->getAuditionState()["playing"]);
}

TEST (ClipPlayer, ALoopingClipStartsAgainAtItsLengthWithoutAGapEndsHeldNotesThereAndStopsOnceLoopingIsOff)
{
    ClipRig rig;
    // Two beats at 120 bpm; blocks of 375 samples are exactly 1/64 beat, so a pass is 128 blocks.
    rig.processor->loadClip (clip (R"({"tempo": 120, "lengthBeats": 2, "notes": [
        {"start": 0, "duration": 0.5, "pitch": 60, "velocity": 100},
        {"start": 1.75, "duration": 1, "pitch": 62, "velocity": 100}]})"));
    rig.processor->setLooping (true);
    rig.processor->playFrom (0.0);

    // A releasing voice counts as ended, so only notes still held register as sounding.
    auto sounding = [&] (int pitch) {
        const auto* v = voiceFor (rig.engine(), pitch);
        return v != nullptr && v->state != Voice::Release;
    };
    std::vector<int> downbeats, heldOverTheEnd;
    bool wasSounding = false;
    // Three full passes of 128 blocks each.
    for (int b = 0; b < 3 * 128; ++b)
    {
        rig.blocks->run (375);
        const auto now = sounding (60);
        // A rising edge of pitch 60 marks the start of a pass; it lasts half a beat, so there is
        // one edge per pass.
        if (now && ! wasSounding)
            downbeats.push_back (b);
        wasSounding = now;
        // Pitch 62 starts at beat 1.75, block 112 of each pass, and would run a beat past the
        // clip's end. Seen sounding in blocks 0–111 of a pass, it would be a note carried across
        // the loop point.
        if (sounding (62) && b % 128 < 112)
            heldOverTheEnd.push_back (b);
        // The loop wraps exactly at beat 2.0, so the reported beat never reaches it.
        ASSERT_LT (rig.engine().getCurrentBeat(), 2.0) << b;
    }
    // Passes start at blocks 0, 128 and 256, with no gap blocks between them.
    EXPECT_EQ (downbeats, (std::vector<int> { 0, 128, 256 }));
    EXPECT_TRUE (heldOverTheEnd.empty()) << "first at block " << heldOverTheEnd.front();
    EXPECT_TRUE (rig.engine().isPlaying());

    // Turned off, the pass under way is the last: the clip plays out and stops.
    rig.processor->setLooping (false);
    // Looping is turned off right after block 383, at the start of a fresh pass.
    int more = 0;
    while (rig.engine().isPlaying() && more < 1000)
    {
        rig.blocks->run (375);
        ++more;
    }
    // From beat 0 the pass runs two beats, plus the two beats after the end, which are 4 × 64 =
    // 256 blocks.
    EXPECT_EQ (more, 256) << "two beats and the two beats after the end";
}

TEST (ClipPlayer, AClipWithoutLengthPlaysUntilStopped)
{
    ClipRig rig;
    // The clip has no lengthBeats, and its negative tempo is ignored in favour of 120 bpm, which
    // the next line checks.
    rig.processor->loadClip (clip (R"({"tempo": -3, "notes": [{"start": 0, "duration": 0.5, "pitch": 60, "velocity": 100}]})"));
    EXPECT_DOUBLE_EQ (rig.engine().getClipTempo(), 120.0);
    rig.processor->playFrom (0.0);
    for (int b = 0; b < 1000; ++b)
        rig.blocks->run (480);
    EXPECT_TRUE (rig.engine().isPlaying());
    // 1000 blocks of 0.02 beat each give 20 beats.
    EXPECT_NEAR (rig.engine().getCurrentBeat(), 20.0, 1e-9);

    rig.processor->stopPlayback();
    // After stopPlayback the state reads stopped at once, but the engine itself stops only when
    // the next block is processed.
    EXPECT_FALSE ((bool) rig.processor->getAuditionState()["playing"]);
    rig.blocks->run (480);
    EXPECT_FALSE (rig.engine().isPlaying());
}

TEST (ClipPlayer, PlayingWithoutAClipReadsAsPlayingButNothingMoves)
{
    ClipRig rig;
    // With no clip loaded, playFrom still sets the state; the beat stays at 3.0 over the ten
    // blocks that follow.
    rig.processor->playFrom (3.0);
    for (int b = 0; b < 10; ++b)
        EXPECT_FALSE (rig.runAudible (480));
    EXPECT_TRUE ((bool) rig.processor->getAuditionState()["playing"]);
    EXPECT_DOUBLE_EQ ((double) rig.processor->getAuditionState()["beat"], 3.0);
}

TEST (ClipPlayer, TrackVolumeScalesVelocityAndMutingStopsNewNotes)
{
    // Each case sets a track's volume and mute, then plays one note of velocity 101 on that track
    // and reads the voice's gain.
    struct Case
    {
        int track, volume;
        bool muted;
        int expectedVelocity; // 0: not started
    };
    // The volume scales the velocity by volume/100 and rounds: 101 × 50/100 = 50.5 gives 51, and
    // 101 × 1/100 gives 1. Volume 127 is treated like 100, and volume 0 or muting starts no voice.
    // Tracks 40 and -1 ignore their settings and play at the full 101.
    const Case cases[] = {
        { 3, 100, false, 101 },
        { 3, 50, false, 51 },
        { 3, 0, false, 0 },
        { 3, 127, false, 101 },
        { 3, 100, true, 0 },
        { 40, 0, true, 101 },
        { -1, 10, true, 101 },
        { 3, 1, false, 1 },
    };

    for (const auto& c : cases)
    {
        ClipRig rig;
        // The track settings are made before the clip loads, so they apply to the very first note.
        rig.processor->setTrackVolume (c.track, c.volume);
        rig.processor->setTrackMuted (c.track, c.muted);
        rig.processor->loadClip (clip (R"({"notes": [{"start": 0, "duration": 4, "pitch": 60, "velocity": 101, "track": )"
                                       + juce::String (c.track) + "}]}"));
        rig.processor->playFrom (0.0);
        rig.blocks->run (128);

        const auto* voice = voiceFor (rig.engine(), 60);
        if (c.expectedVelocity == 0)
        {
            EXPECT_EQ (voice, nullptr) << c.track << " " << c.volume << " " << c.muted;
        }
        else
        {
            ASSERT_NE (voice, nullptr) << c.track << " " << c.volume << " " << c.muted;
            // A voice's gain is its effective velocity divided by 127.
            EXPECT_FLOAT_EQ (voice->gain, (float) c.expectedVelocity / 127.0f) << c.track << " " << c.volume;
        }
    }
}

TEST (ClipPlayer, MutingOrReplayingDoesNotCutSoundingNotes)
{
    ClipRig rig;
    rig.processor->loadClip (clip (R"({"notes": [{"start": 0, "duration": 1, "pitch": 60, "velocity": 100, "track": 2},
                                                 {"start": 0.5, "duration": 1, "pitch": 64, "velocity": 100, "track": 2}]})"));
    rig.processor->playFrom (0.0);
    rig.blocks->run (480);
    // Mute and replay come after one block, so pitch 60 (start 0) is already sounding while pitch
    // 64 (start 0.5) is not.
    rig.processor->setTrackMuted (2, true);
    // Replaying from 0.01 lands inside pitch 60's span, which must keep it going rather than
    // restart or cut it.
    rig.processor->playFrom (0.01);
    for (int b = 0; b < 40; ++b)
        rig.blocks->run (480); // up to beat 0.81
    // Pitch 60 is still held at beat 0.81; pitch 64 started after the mute and never starts.
    EXPECT_EQ (soundingNotes (rig.engine(), 60), 1);
    EXPECT_EQ (soundingNotes (rig.engine(), 64), 0);
    for (int b = 0; b < 10; ++b)
        rig.blocks->run (480); // past beat 1
    // By beat 1.01 pitch 60 has reached its end and, with no release, its voice is gone.
    EXPECT_EQ (soundingNotes (rig.engine(), 60), 0);
}

TEST (ClipPlayer, OnlyTheLastOfTwoPreviewsSoundsAndItEndsAfterTheFixedTime)
{
    ClipRig rig;
    // Both previews are sent before any block is rendered, so only the second takes effect.
    rig.processor->previewNote (60, 100, 0, 0, false);
    rig.processor->previewNote (67, 300, 0, 0, false);
    rig.blocks->run (480);
    EXPECT_EQ (soundingNotes (rig.engine(), 60), 0);
    ASSERT_EQ (soundingNotes (rig.engine(), 67), 1);
    // Velocity 300 is clamped, giving a gain of exactly 1.
    EXPECT_FLOAT_EQ (voiceFor (rig.engine(), 67)->gain, 1.0f);
    EXPECT_EQ (rig.engine().getVoiceTrack (0), AuditionEngine::previewTrack);

    // The preview starts with the block whose clock reads 0.01 s and stops at 0.46 s: the 46th
    // block, 45 blocks (0.45 s) of sound later, releases it.
    int blocks = 1;
    // The loop starts at 1 to count the block already run, and it is capped at 200.
    while (soundingNotes (rig.engine(), 67) == 1 && blocks < 200)
    {
        rig.blocks->run (480);
        ++blocks;
    }
    EXPECT_EQ (blocks, 46);
}

TEST (ClipPlayer, ANoteEndingInTheBlockItStartsInIsReleasedBeforeRendering)
{
    ClipRig rig;
    // One note lasts 0.001 beat, far less than a 0.02-beat block; the other has a negative
    // duration.
    rig.processor->loadClip (clip (R"({"notes": [{"start": 0, "duration": 0.001, "pitch": 60, "velocity": 100},
                                                 {"start": 0.1, "duration": -5, "pitch": 61, "velocity": 100}]})"));
    rig.processor->playFrom (0.0);
    // With no attack and no release, a note released before rendering is silent.
    for (int b = 0; b < 20; ++b)
        EXPECT_FALSE (rig.runAudible (480)) << b;
}

TEST (ClipPlayer, DrumNotesPlayFromTheDrumBank)
{
    ClipRig rig;
    // A drum note on program 5; the rig's only drum preset is program 0 in bank 128, yet the note
    // is expected to sound.
    rig.processor->loadClip (clip (R"({"notes": [{"start": 0, "duration": 1, "pitch": 36, "velocity": 100, "isDrums": true, "program": 5}]})"));
    rig.processor->playFrom (0.0);
    EXPECT_TRUE (rig.runAudible (64));
}

TEST (ClipPlayer, AbsurdClipPayloadsNeitherCrashNorStall)
{
    ClipRig rig;
    // Each payload breaks a different rule: wrong types, numbers out of range written as strings,
    // non-object notes, huge or negative values, and a top level that is an array.
    const juce::String payloads[] = {
        R"({"notes": "nope", "tempo": "fast", "lengthBeats": null})",
        R"({"notes": [{"start": "1e4999999999", "duration": "2"}], "tempo": "1e4999999999", "lengthBeats": "-1e4999999999"})",
        R"({"notes": [1, "x", null, [], {}], "tempo": 1e308, "lengthBeats": 1e308})",
        R"({"notes": [{"start": -1e308, "duration": 1e308, "pitch": 1e12, "velocity": -1e12, "track": 1e20, "program": -7, "bank": 9e18}], "tempo": 1e-300})",
        R"({"notes": [{"start": 0, "duration": -100, "pitch": 60, "velocity": 100000, "track": 5, "program": 100000, "bank": -1}]})",
        R"([1, 2, 3])",
    };
    for (const auto& p : payloads)
    {
        rig.processor->loadClip (juce::JSON::parse (p));
        // Playing from -1e300 also checks that an extreme start beat neither crashes nor stalls
        // block processing.
        rig.processor->playFrom (-1.0e300);
        for (int b = 0; b < 5; ++b)
            rig.blocks->run (333);
    }

    // NaN and infinite values cannot be written in JSON; build them directly.
    juce::Array<juce::var> notes;
    // 100000 notes that mix NaN and infinite starts, NaN durations, negative durations and NaN
    // velocities.
    for (int i = 0; i < 100000; ++i)
    {
        auto* note = new juce::DynamicObject();
        const double nan = std::numeric_limits<double>::quiet_NaN();
        note->setProperty ("start", i % 7 == 0 ? nan : (i % 11 == 0 ? std::numeric_limits<double>::infinity() : (double) (i % 100) * 0.01));
        note->setProperty ("duration", i % 5 == 0 ? nan : -1.0);
        note->setProperty ("pitch", i % 128);
        note->setProperty ("velocity", i % 3 == 0 ? nan : 90.0);
        note->setProperty ("track", i % 40);
        note->setProperty ("program", i % 3);
        notes.add (juce::var (note));
    }
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("notes", notes);
    // With NaN tempo and length, the clip should play like one with no length, which the final
    // isPlaying check relies on.
    payload->setProperty ("tempo", std::numeric_limits<double>::quiet_NaN());
    payload->setProperty ("lengthBeats", std::numeric_limits<double>::quiet_NaN());
    rig.processor->loadClip (juce::var (payload));
    rig.processor->playFrom (0.0);
    for (int b = 0; b < 400; ++b)
    {
        rig.blocks->run (128);
        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < 128; ++s)
            {
                const auto x = rig.blocks->buffer.getSample (c, s);
                // Every output sample must be finite and no larger than 0.95 in magnitude,
                // whatever the note data.
                ASSERT_TRUE (std::isfinite (x) && std::abs (x) <= 0.95f);
            }
    }
    EXPECT_TRUE (rig.engine().isPlaying());
}

TEST (ClipPlayer, TheAudioThreadNeitherAllocatesNorLocksWhileRequestsArriveFromAnotherThread)
{
    ClipRig rig;
    std::atomic<bool> done { false };
    std::atomic<int> requests { 0 };
    std::atomic<std::int64_t> allocations { 0 }, frees { 0 }, locks { 0 };
    std::atomic<int> sounding { 0 };

    // The audio thread: blocks of odd sizes, each counted by the guard.
    std::thread audio ([&] {
        juce::Random sizes (3);
        for (int block = 0; block < 6000; ++block)
        {
            const auto n = 1 + sizes.nextInt (512);
            // The resize happens outside the guard and asks to avoid reallocating, so only
            // processBlock is counted.
            rig.blocks->buffer.setSize (2, n, false, false, true);
            {
                // The guard counts allocations, frees and locks made on this thread while it is in
                // scope.
                test::AudioThreadGuard guard;
                rig.processor->processBlock (rig.blocks->buffer, rig.blocks->midi);
                allocations += guard.allocations();
                frees += guard.frees();
                locks += guard.locks();
            }
            // Blocks that sound are counted to show the requests actually produced audio.
            sounding += rig.blocks->buffer.getMagnitude (0, n) > 0.0f ? 1 : 0;
            // Pace the blocks a little, as a host does, so requests land between and during them.
            std::this_thread::sleep_for (std::chrono::microseconds (100));
        }
        done.store (true);
    });

    // The message thread: loads, plays, stops, previews, mutes and sets volumes without pause.
    juce::Random random (11);
    // The main thread plays the message thread, sending random requests until the audio thread
    // finishes its 6000 blocks.
    while (! done.load())
    {
        switch (random.nextInt (7))
        {
            case 0:
            {
                // Clips at 400 bpm and 3 beats long, with 80 random notes on tracks 0–33 and a mix
                // of drum and non-drum notes.
                juce::String json = R"({"tempo": 400, "lengthBeats": 3, "notes": [)";
                for (int i = 0; i < 80; ++i)
                    json << (i > 0 ? "," : "") << R"({"start": )" << random.nextDouble() * 3.0 << R"(, "duration": 0.3, "pitch": )"
                         << 30 + random.nextInt (60) << R"(, "velocity": 90, "track": )" << random.nextInt (34)
                         << R"(, "isDrums": )" << (random.nextBool() ? "true" : "false") << "}";
                json << "]}";
                rig.processor->loadClip (juce::JSON::parse (json));
                break;
            }
            case 1:
                rig.processor->playFrom (random.nextDouble() * 2.0);
                break;
            case 2:
                rig.processor->stopPlayback();
                break;
            case 3:
                rig.processor->previewNote (random.nextInt (128), random.nextInt (128), 0, 0, random.nextBool());
                break;
            case 4:
                rig.processor->setTrackMuted (random.nextInt (32), random.nextBool());
                break;
            case 5:
                rig.processor->setTrackVolume (random.nextInt (32), random.nextInt (128));
                break;
            default:
                (void) rig.processor->getAuditionState();
                break;
        }
        requests.fetch_add (1);
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
    audio.join();

    // The counts are still collected in sanitizer builds, but they are only checked where the
    // guard can count.
    if (! test::AudioThreadGuard::available())
        GTEST_SKIP() << "sanitizer build: the counters are not available";

    EXPECT_GT (requests.load(), 100);
    EXPECT_GT (sounding.load(), 100);
    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (frees.load(), 0);
    EXPECT_EQ (locks.load(), 0);
}

TEST (ClipPlayer, PreparingAgainStopsPlaybackAndReleasesEveryVoice)
{
    ClipRig rig;
    rig.processor->loadClip (clip (R"({"notes": [{"start": 0, "duration": 8, "pitch": 60, "velocity": 100}]})"));
    rig.processor->playFrom (0.0);
    rig.blocks->run (256);
    ASSERT_TRUE (rig.engine().isPlaying());
    ASSERT_EQ (rig.engine().getVoice (0).state, Voice::Sustain);

    // The playing state and voices are taken from a running clip, so a second prepare must reset
    // both.
    rig.processor->prepareToPlay (0.0, 512); // a rate of 0 is taken as 44100
    EXPECT_FALSE (rig.engine().isPlaying());
    // Voice 0 goes into release rather than being cut, and with no release time the next block is
    // already silent.
    EXPECT_EQ (rig.engine().getVoice (0).state, Voice::Release);
    EXPECT_DOUBLE_EQ (rig.engine().getSampleRate(), 44100.0);
    EXPECT_FALSE (rig.runAudible (256));
}
