/*
 * Tests the audition engine's voices: envelope stages, pan and gain, release times, looping, pitch
 * increment, voice limits, the output limiter and the packed preview request. referenceRender
 * advances a copy of a started Voice one sample at a time, and the engine's block renderer must
 * match it for every block size. samplesUntilIdle turns a render into a count of audible samples,
 * and constant supplies a flat sample so every sounding sample is nonzero. EngineFixture builds
 * the bank and engine from a TestSoundFont, and start takes the voice index first.
 */
#include "EngineFixture.h"

#include <cmath>
#include <vector>

using namespace quarvel;
using test::EngineFixture;
using test::TestSoundFont;

namespace
{
/** The voice algorithm written sample by sample, with the level and position kept in double:
    the engine's closed-form runs must agree with it. */
void referenceRender (Voice& v, float* left, float* right, int n)
{
    if (v.state == Voice::Idle || v.data == nullptr)
        return;

    // Level and position are carried in double and written back only at the end, so any drift in
    // the engine's float closed form shows up against this.
    double level = v.level, position = v.position;
    for (int s = 0; s < n; ++s)
    {
        // The envelope steps before the sample is read, so on the sample where a release reaches
        // zero nothing is written, which is why samplesUntilIdle adds one.
        switch (v.state)
        {
            case Voice::Attack:
                level += v.attackStep;
                if (level >= 1.0)
                {
                    level = 1.0;
                    v.state = Voice::Hold;
                }
                break;
            case Voice::Hold:
            {
                // holdSamples is compared before it is decremented: a hold of 1 goes to Decay on
                // its first sample, and 0 or less does so at once.
                const auto before = v.holdSamples--;
                if (before < 2)
                    v.state = Voice::Decay;
                break;
            }
            case Voice::Decay:
                // Decay moves a fixed fraction of the distance from full level to sustain each
                // sample, then clamps at sustain so it never undershoots.
                level -= (1.0 - v.sustain) * v.decayRate;
                if (level <= v.sustain)
                {
                    level = v.sustain;
                    v.state = Voice::Sustain;
                }
                break;
            case Voice::Release:
                level -= v.releaseStep;
                if (level <= 0.0)
                {
                    v.state = Voice::Idle;
                    v.note = -1;
                    return;
                }
                break;
            default:
                break;
        }

        // Interpolation needs frame i + 1, so reaching the last frame (i = length - 1) ends a
        // one-shot or wraps a loop.
        auto i = (int) position;
        if (i >= v.length - 1)
        {
            if (! v.looping)
            {
                v.state = Voice::Idle;
                v.note = -1;
                return;
            }
            // The fractional part is kept and only the whole part moves to loopStart, so the read
            // phase stays continuous across the wrap.
            position = position - i + v.loopStart;
            i = (int) position;
        }

        // Frames are 16-bit integers scaled to ±1 and linearly interpolated; for example, position
        // 3.25 gives a + 0.25 × (b - a) from frames 3 and 4.
        const double a = v.data[i] / 32768.0, b = v.data[i + 1] / 32768.0;
        const double value = (a + (b - a) * (position - i)) * level * v.gain;
        // Output is added rather than stored, so callers must clear the buffers before each block.
        left[s] += (float) (value * v.leftGain);
        right[s] += (float) (value * v.rightGain);

        position += v.increment;
        // A position past loopEnd is pulled back by the loop's length, so 1100.4 on a 1000–1100
        // loop becomes 1000.4.
        if (v.looping && position >= v.loopEnd)
            position -= (v.loopEnd - v.loopStart);
    }
    v.level = (float) level;
    v.position = position;
}

/** Renders in one run and counts the samples until the voice fell silent, including the one on
    which it became idle: a voice on a constant sample is audible exactly while it sounds. */
int samplesUntilIdle (AuditionEngine& engine, int v, int limit)
{
    // Everything is rendered in one call, so the count is exact only if the voice goes idle within
    // limit; otherwise -1 tells the caller it never did.
    std::vector<float> l ((size_t) limit), r ((size_t) limit);
    engine.renderVoices (l.data(), r.data(), limit);
    if (engine.getVoice (v).state != Voice::Idle)
        return -1;
    int audible = 0;
    while (audible < limit && (l[(size_t) audible] != 0.0f || r[(size_t) audible] != 0.0f))
        ++audible;
    return audible + 1;
}

// Every frame is 8000, so the voice is audible on each sample until it goes idle, and the loop
// sits 100 frames in from each end.
TestSoundFont::Sample constant (int frames, std::uint32_t rate)
{
    TestSoundFont::Sample s;
    s.frames.assign ((size_t) frames, 8000);
    s.sampleRate = rate;
    s.originalPitch = 69;
    s.loopStart = 100;
    s.loopEnd = (std::uint32_t) frames - 100;
    return s;
}
} // namespace

TEST (VoiceEngine, FullVelocityAtCentreGivesUnityGainAndEqualPowerSides)
{
    EngineFixture f (TestSoundFont::simple());
    f.start (0);
    const auto& v = f.engine.getVoice (0);
    // Full velocity with no attenuation gives gain 1, and a centred pan splits equal power: each
    // side gets √0.5 ≈ 0.7071.
    EXPECT_FLOAT_EQ (v.gain, 1.0f);
    EXPECT_NEAR (v.leftGain, 0.70710677f, 1e-6);
    EXPECT_NEAR (v.rightGain, 0.70710677f, 1e-6);
    EXPECT_EQ (v.note, 69);
    EXPECT_EQ (v.state, Voice::Attack);
}

TEST (VoiceEngine, HardLeftPanSendsEverythingLeft)
{
    EngineFixture f (TestSoundFont::simple ({ TestSoundFont::gen (17, -500), TestSoundFont::gen (48, 60) }));
    f.start (0, 69, 64);
    const auto& v = f.engine.getVoice (0);
    EXPECT_FLOAT_EQ (v.leftGain, 1.0f);
    EXPECT_NEAR (v.rightGain, 0.0f, 1e-7);
    // Pan -500 puts everything left, and 60 on generator 48 is 6 dB of attenuation, so the gain is
    // 64/127 × 10^(-6/20) ≈ 0.2526.
    EXPECT_NEAR (v.gain, 64.0 / 127.0 * std::pow (10.0, -6.0 / 20.0), 1e-6);
}

TEST (VoiceEngine, AZoneWithoutAttackStartsAtFullLevelInHold)
{
    EngineFixture f (TestSoundFont::simple (test::instantEnvelope()));
    f.start (0);
    EXPECT_EQ (f.engine.getVoice (0).state, Voice::Hold);
    EXPECT_FLOAT_EQ (f.engine.getVoice (0).level, 1.0f);
}

TEST (VoiceEngine, MelodicNotesReleaseWithinATenthOfASecondAndDrumsTakeTheirOwnRelease)
{
    // Release 1200 timecents is 2^(1200/1200) = 2 s, so the drum note takes 96000 samples at 48
    // kHz, while a melodic note is cut to 0.1 s, which is 4800 samples.
    auto sf = TestSoundFont::simple ({ TestSoundFont::gen (34, -12000), TestSoundFont::gen (38, 1200), TestSoundFont::gen (54, 1) },
                                     constant (48000, 48000));
    // A preset in bank 128 gives the engine a drum kit to use when start is called with drums set.
    sf.presets.push_back ({ 0, 128, { { { TestSoundFont::instrument (0) } } } });
    EngineFixture f (sf, 48000.0);

    f.start (0);
    f.engine.releaseAllVoices();
    EXPECT_NEAR (samplesUntilIdle (f.engine, 0, 100000), 4800, 1);

    f.start (1, 69, 127, true);
    f.engine.releaseAllVoices();
    EXPECT_NEAR (samplesUntilIdle (f.engine, 1, 200000), 96000, 1);
}

TEST (VoiceEngine, AReleaseFromHalfLevelEndsInHalfTheReleaseTime)
{
    // Attack of one second: after half a second the level is 0.5; release 0.1 s at 48 kHz.
    auto sf = TestSoundFont::simple ({ TestSoundFont::gen (34, 0), TestSoundFont::gen (38, -3986), TestSoundFont::gen (54, 1) },
                                     constant (48000, 48000));
    EngineFixture f (sf, 48000.0);
    f.start (0);
    std::vector<float> l (24000), r (24000);
    f.engine.renderVoices (l.data(), r.data(), 24000);
    // A linear attack of one second reaches 0.5 after 24000 samples at 48 kHz.
    EXPECT_NEAR (f.engine.getVoice (0).level, 0.5f, 1e-4);

    f.engine.releaseAllVoices();
    const auto n = samplesUntilIdle (f.engine, 0, 10000);
    // The release step is sized from full level (1/4800 per sample), so starting from 0.5 it takes
    // 2400 samples.
    EXPECT_NEAR (n, 2400, 1);
}

TEST (VoiceEngine, ShortLoopsAreNotLoopedAndTheSamplePlaysToItsEnd)
{
    auto sample = constant (200, 44100);
    sample.loopStart = 50;
    sample.loopEnd = 66; // 16 frames
    EngineFixture f (TestSoundFont::simple ({ TestSoundFont::gen (54, 1) }, sample), 44100.0);
    f.start (0);
    // A 16-frame loop is too short to be used, so the voice plays as a one-shot; with increment 1
    // it reads frames 0 to 198 and stops at frame 199.
    EXPECT_FALSE (f.engine.getVoice (0).looping);
    // 199 samples read positions 0…198; the next one finds the last frame and stops.
    EXPECT_EQ (samplesUntilIdle (f.engine, 0, 1000), 200);

    sample.loopEnd = 67; // 17 frames loop
    EngineFixture g (TestSoundFont::simple ({ TestSoundFont::gen (54, 1) }, sample), 44100.0);
    g.start (0);
    EXPECT_TRUE (g.engine.getVoice (0).looping);
    // At 17 frames the loop is used, so the voice never goes idle and samplesUntilIdle gives -1.
    EXPECT_EQ (samplesUntilIdle (g.engine, 0, 5000), -1);
}

TEST (VoiceEngine, AnOctaveUpOnAHalfRateSampleReadsOneFramePerSample)
{
    EngineFixture f (TestSoundFont::simple ({}, TestSoundFont::sine (441, 1000, 22050, 60)), 44100.0);
    f.start (0, 72);
    // Twelve semitones doubles the rate and the half-rate sample halves it: 2 × 22050 / 44100 =
    // 1.0.
    EXPECT_DOUBLE_EQ (f.engine.getVoice (0).increment, 1.0);
}

TEST (VoiceEngine, ANoteMatchedByTwentyZonesStartsAtMostSixteenVoices)
{
    TestSoundFont sf;
    sf.samples.push_back (TestSoundFont::sine (441, 1000, 44100, 69));
    TestSoundFont::Instrument instrument;
    for (int i = 0; i < 20; ++i)
        instrument.zones.push_back ({ { TestSoundFont::sampleId (0) } });
    sf.instruments.push_back (instrument);
    sf.presets.push_back ({ 0, 0, { { { TestSoundFont::instrument (0) } } } });

    EngineFixture f (sf);
    f.start (5);
    // Twenty matching zones are capped at 16 voices: the requested voice 5 and the lowest others.
    EXPECT_EQ (f.engine.countSoundingVoices(), 16);
    EXPECT_NE (f.engine.getVoice (5).state, Voice::Idle);
    for (int v = 0; v < 15; ++v)
        EXPECT_NE (f.engine.getVoice (v).state, Voice::Idle) << v;
}

TEST (VoiceEngine, WithEveryVoiceBusyALayeredNoteSoundsOnlyItsFirstZoneOnTheChosenVoice)
{
    TestSoundFont sf;
    sf.samples.push_back (TestSoundFont::sine (441, 1000, 44100, 69));
    sf.samples.push_back (TestSoundFont::sine (882, 1000, 44100, 81));
    sf.instruments.push_back ({ { { { TestSoundFont::sampleId (0) } }, { { TestSoundFont::sampleId (1) } } } });
    sf.presets.push_back ({ 0, 0, { { { TestSoundFont::instrument (0) } } } });
    EngineFixture f (sf);

    for (int v = 0; v < AuditionEngine::numVoices; ++v)
        f.start (v, 40);
    ASSERT_EQ (f.engine.countSoundingVoices(), 64);

    // With all 64 voices sounding, the layered note takes only voice 9 and plays its first zone's
    // sample, not both zones.
    f.start (9, 50);
    int notes50 = 0;
    for (int v = 0; v < AuditionEngine::numVoices; ++v)
        notes50 += f.engine.getVoice (v).note == 50 ? 1 : 0;
    EXPECT_EQ (notes50, 1);
    EXPECT_EQ (f.engine.getVoice (9).note, 50);
    EXPECT_EQ (f.engine.getVoice (9).data, f.bank.getPreparedSample (0)->data);
}

TEST (VoiceEngine, NotesWithoutBankPresetOrPreparedSampleStaySilent)
{
    AuditionEngine noBank;
    // None of these sounds: there is no bank, the bank's samples were never prepared, or a drum
    // note is asked for with no drum kit.
    noBank.startNote (0, 60, 100, 0, 0, false, 0, 1.0, 0.0);
    EXPECT_EQ (noBank.countSoundingVoices(), 0);

    SoundFontBank bank;
    const auto bytes = TestSoundFont::simple().build();
    ASSERT_TRUE (bank.loadFromMemory (bytes.getData(), bytes.getSize()));
    AuditionEngine engine;
    engine.setBank (&bank);
    engine.startNote (0, 60, 100, 0, 0, false, 0, 1.0, 0.0); // not prepared
    engine.startNote (64, 60, 100, 0, 0, false, 0, 1.0, 0.0);
    engine.startNote (0, 60, 100, 0, 0, true, 0, 1.0, 0.0); // no drum kit
    EXPECT_EQ (engine.countSoundingVoices(), 0);
}

TEST (VoiceEngine, TheAuditionStateTellsWhetherABankIsThereToPlay)
{
    AuditionEngine noBank;
    const auto state = noBank.getAuditionState();
    ASSERT_TRUE (state.hasProperty ("bankLoaded"));
    EXPECT_FALSE ((bool) state["bankLoaded"]);
    // Appended last: the fields the page already reads keep their places.
    EXPECT_EQ (state.getDynamicObject()->getProperties().getName (2).toString(), "bankLoaded");

    EngineFixture f (TestSoundFont::simple());
    EXPECT_TRUE ((bool) f.engine.getAuditionState()["bankLoaded"]);
}

TEST (VoiceEngine, RunsOfSamplesMatchTheSampleBySampleAlgorithm)
{
    auto looped = TestSoundFont::sine (441, 3000, 44100, 60);
    looped.loopStart = 1000;
    looped.loopEnd = 1100;
    auto oneShot = TestSoundFont::sine (300, 2500, 32000, 55);

    struct Case
    {
        const char* what;
        std::vector<TestSoundFont::Generator> generators;
        TestSoundFont::Sample sample;
        int pitch;
    };
    const Case cases[] = {
        { "attack, hold, decay, sustain over a loop", { TestSoundFont::gen (34, -4000), TestSoundFont::gen (35, -5000), TestSoundFont::gen (36, -3000), TestSoundFont::gen (37, 60), TestSoundFont::gen (54, 1) }, looped, 67 },
        { "one-shot running off its end", { TestSoundFont::gen (34, -12000), TestSoundFont::gen (52, 37) }, oneShot, 62 },
        { "slow attack, fast pitch", { TestSoundFont::gen (34, 0), TestSoundFont::gen (54, 3) }, looped, 100 },
        { "no hold, instant decay to silence", { TestSoundFont::gen (34, -8000), TestSoundFont::gen (37, 1000), TestSoundFont::gen (54, 1) }, looped, 60 },
        { "very low pitch", { TestSoundFont::gen (54, 1), TestSoundFont::gen (17, 300) }, looped, 2 },
    };

    for (const auto& c : cases)
    {
        for (const int block : { 1, 7, 64, 333, 512 })
        {
            for (const bool mono : { false, true })
            {
                // Each case, block size and channel layout gets a fresh engine, so one run's state
                // cannot leak into the next.
                EngineFixture f (TestSoundFont::simple (c.generators, c.sample), 44100.0);
                f.start (0, c.pitch, 100);
                // The reference copies the voice as start left it, so both begin from the same
                // gain, increment and envelope.
                Voice reference = f.engine.getVoice (0);

                std::vector<float> l (block), r (block), refL (block), refR (block);
                for (int b = 0, total = 0; total < 30000; ++b, total += block)
                {
                    // The release falls on the first block starting at or after sample 12000; for
                    // blocks of 333 that is 37 × 333 = 12321, and both sides release there.
                    if (total >= 12000 && total - block < 12000)
                    {
                        f.engine.releaseAllVoices();
                        reference.release();
                    }
                    std::fill (l.begin(), l.end(), 0.0f);
                    std::fill (r.begin(), r.end(), 0.0f);
                    std::fill (refL.begin(), refL.end(), 0.0f);
                    std::fill (refR.begin(), refR.end(), 0.0f);
                    // In mono both channels are rendered into one buffer, so the expected value is
                    // the sum of the reference's two sides.
                    f.engine.renderVoices (l.data(), mono ? l.data() : r.data(), block);
                    referenceRender (reference, refL.data(), refR.data(), block);

                    for (int s = 0; s < block; ++s)
                    {
                        const float expectedLeft = mono ? refL[(size_t) s] + refR[(size_t) s] : refL[(size_t) s];
                        ASSERT_NEAR (l[(size_t) s], expectedLeft, 2e-4) << c.what << ", block " << block << (mono ? " mono" : "") << ", sample " << total + s;
                        if (! mono)
                        {
                            ASSERT_NEAR (r[(size_t) s], refR[(size_t) s], 2e-4) << c.what << ", block " << block << ", sample " << total + s;
                        }
                    }
                }
                // After 30000 samples the envelope stage must also agree, not only the audio.
                EXPECT_EQ (f.engine.getVoice (0).state, reference.state) << c.what;
            }
        }
    }
}

TEST (VoiceEngine, TheLimiterScalesABlockWhosePeakPassesTheCeiling)
{
    std::vector<float> left { 0.1f, -1.9f, 0.5f }, right { 1.0f, 0.2f, -0.3f };
    float* channels[] = { left.data(), right.data() };
    AuditionEngine::limitOutput (channels, 2, 3);
    // The peak 1.9 is over the 0.95 ceiling, so every sample in every channel is scaled by 0.95 /
    // 1.9 = 0.5.
    EXPECT_FLOAT_EQ (left[1], -0.95f);
    EXPECT_FLOAT_EQ (left[0], 0.05f);
    EXPECT_FLOAT_EQ (right[0], 0.5f);

    std::vector<float> quiet { 0.9f, -0.95f };
    float* quietChannels[] = { quiet.data() };
    AuditionEngine::limitOutput (quietChannels, 1, 2);
    // A peak of exactly 0.95 is not over the ceiling, so the block is left as it was.
    EXPECT_FLOAT_EQ (quiet[0], 0.9f);
    EXPECT_FLOAT_EQ (quiet[1], -0.95f);
}

TEST (PreviewRequest, PacksClampedFieldsIntoOneWord)
{
    // Each field is clamped into its range: pitch to 127, velocity up to 1, program to 255 and
    // bank to 127.
    const auto word = PreviewRequest { 200, 0, 300, 128, true }.pack();
    EXPECT_EQ (word & 1u, 1u);
    const auto r = PreviewRequest::unpack (word);
    EXPECT_EQ (r.pitch, 127);
    EXPECT_EQ (r.velocity, 1);
    EXPECT_EQ (r.program, 255);
    EXPECT_EQ (r.bank, 127);
    EXPECT_TRUE (r.drums);

    const auto back = PreviewRequest::unpack (PreviewRequest { 60, 100, 33, 8, false }.pack());
    EXPECT_EQ (back.pitch, 60);
    EXPECT_EQ (back.velocity, 100);
    EXPECT_EQ (back.program, 33);
    EXPECT_EQ (back.bank, 8);
    EXPECT_FALSE (back.drums);
    const auto clamped = PreviewRequest { -5, 500, -1, -1, false }.pack();
    // Bit 0 is set even with drums off and everything else at its minimum, and velocity 500 clamps
    // to 127 in bits 8 to 15, while a negative pitch, program or bank packs as 0.
    EXPECT_EQ (clamped, 1u | (127u << 8));
}
