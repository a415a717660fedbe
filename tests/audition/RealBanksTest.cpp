#include "EngineFixture.h"
#include "audition/AuditionEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace quarvel;

namespace
{
constexpr double rate = 48000.0;

/** The General MIDI banks Debian packages (installed by scripts/install-deps.sh). */
const char* const bankPaths[] = {
    "/usr/share/sounds/sf2/TimGM6mb.sf2",
    "/usr/share/sounds/sf2/FluidR3_GM.sf2",
    "/usr/share/sounds/sf3/MuseScore_General_Lite.sf3",
};

struct RealBank : ::testing::TestWithParam<const char*>
{
    SoundFontBank bank;
    AuditionEngine engine;

    void SetUp() override
    {
        const juce::File file (GetParam());
        ASSERT_TRUE (file.existsAsFile()) << GetParam() << " is missing: run scripts/install-deps.sh";
        ASSERT_TRUE (bank.load (file)) << bank.getLastError();
        engine.setBank (&bank);
        engine.prepare (rate);
    }

    /** Renders n samples of one note through the engine and the limiter, in blocks of 512. */
    std::vector<float> render (int program, bool drums, int pitch, int n, std::vector<float>* right = nullptr)
    {
        bank.preparePreset (program, 0, drums);
        engine.startNote (0, pitch, 100, program, 0, drums, 0, 1.0e300, 0.0);
        std::vector<float> l ((size_t) n, 0.0f), r ((size_t) n, 0.0f);
        for (int done = 0; done < n; done += 512)
        {
            const auto k = std::min (512, n - done);
            engine.renderVoices (l.data() + done, r.data() + done, k);
            float* channels[] = { l.data() + done, r.data() + done };
            AuditionEngine::limitOutput (channels, 2, k);
        }
        engine.releaseAllVoices();
        std::vector<float> scratch (48000);
        engine.renderVoices (scratch.data(), scratch.data(), 48000); // let the release finish
        if (right != nullptr)
            *right = r;
        return l;
    }
};

/** The fundamental near expected, by normalised autocorrelation at a lag of twenty periods with
    parabolic refinement (the long lag divides the sub-sample error by twenty). */
double measureFrequency (const std::vector<float>& x, size_t from, size_t length, double expected)
{
    constexpr int periods = 20;
    const double expectedLag = periods * rate / expected;
    const auto correlation = [&] (int lag) {
        double sum = 0.0, e0 = 0.0, e1 = 0.0;
        for (size_t i = from; i < from + length; ++i)
        {
            sum += (double) x[i] * x[i + (size_t) lag];
            e0 += (double) x[i] * x[i];
            e1 += (double) x[i + (size_t) lag] * x[i + (size_t) lag];
        }
        return sum / std::sqrt (e0 * e1 + 1e-30);
    };

    int best = 0;
    double bestValue = -2.0;
    for (int lag = (int) (expectedLag * 0.985); lag <= (int) (expectedLag * 1.015) + 1; ++lag)
        if (const auto c = correlation (lag); c > bestValue)
        {
            bestValue = c;
            best = lag;
        }

    const auto a = correlation (best - 1), b = bestValue, c = correlation (best + 1);
    const auto offset = 0.5 * (a - c) / (a - 2.0 * b + c);
    return periods * rate / (best + offset);
}
} // namespace

TEST (PitchMeasurement, APureToneMeasuresItsOwnFrequency)
{
    for (const double f : { 440.0, 437.0, 443.5 })
    {
        std::vector<float> x (48000);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * f * (double) i / rate) + 0.2 * std::sin (6.0 * juce::MathConstants<double>::pi * f * (double) i / rate));
        EXPECT_NEAR (1200.0 * std::log2 (measureFrequency (x, 8000, 24000, 440.0) / f), 0.0, 0.2) << f;
    }
}

TEST (PitchMeasurement, ALoopedSampleSoundsAtItsPitchAfterResampling)
{
    // 441 Hz at 44100 Hz is exactly 100 frames a period; an octave up at 48000 Hz it is 882 Hz.
    auto sample = test::TestSoundFont::sine (441.0, 44100, 44100, 57);
    sample.loopStart = 10000;
    sample.loopEnd = 30000;
    test::EngineFixture f (test::TestSoundFont::simple ({ test::TestSoundFont::gen (54, 1) }, sample), rate);
    f.start (0, 69);
    std::vector<float> l (48000), r (48000);
    f.engine.renderVoices (l.data(), r.data(), 48000);
    EXPECT_NEAR (1200.0 * std::log2 (measureFrequency (l, 8000, 24000, 882.0) / 882.0), 0.0, 0.2);
}

TEST_P (RealBank, EveryGeneralMidiProgramAndTheStandardKitHaveAPreset)
{
    for (int program = 0; program < 128; ++program)
    {
        const auto* preset = bank.findPreset (program, 0, false);
        ASSERT_NE (preset, nullptr) << program;
        EXPECT_EQ (preset->program, program);
        EXPECT_EQ (preset->bank, 0);
    }
    const auto* kit = bank.findPreset (0, 0, true);
    ASSERT_NE (kit, nullptr);
    EXPECT_EQ (kit->bank, 128);
    EXPECT_EQ (kit->program, 0);
}

TEST_P (RealBank, EveryProgramSoundsFiniteAndUnderTheCeiling)
{
    struct Note
    {
        int program;
        bool drums;
        int pitch;
    };
    std::vector<Note> notes;
    for (int program = 0; program < 128; ++program)
    {
        // E4 where the program reaches it, else the middle of its first zone (a contrabass).
        const auto& zones = bank.findPreset (program, 0, false)->zones;
        int pitch = (zones.front().keyLow + zones.front().keyHigh) / 2;
        for (const auto& z : zones)
            if (64 >= z.keyLow && 64 <= z.keyHigh)
                pitch = 64;
        notes.push_back ({ program, false, pitch });
    }
    for (const int pitch : { 36, 38, 42, 49 })
        notes.push_back ({ 0, true, pitch });

    int clearlyAudible = 0;
    for (const auto& note : notes)
    {
        std::vector<float> right;
        const auto left = render (note.program, note.drums, note.pitch, 24000, &right);
        float peak = 0.0f;
        for (size_t i = 0; i < left.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (left[i]) && std::isfinite (right[i])) << note.program << " at " << i;
            peak = std::max ({ peak, std::abs (left[i]), std::abs (right[i]) });
        }
        EXPECT_GT (peak, 0.0f) << "program " << note.program << (note.drums ? " (drums)" : "") << " is silent";
        EXPECT_LE (peak, 0.95f) << note.program;
        clearlyAudible += peak > 0.01f ? 1 : 0;
    }

    // Attenuation is read as the SoundFont standard has it (amount ÷ 10 dB). A few voices of
    // the MuseScore bank are attenuated by 60 dB or more (tuned for FluidSynth's 0.4 scaling),
    // so they sound, but faintly; every other program is clearly above -40 dBFS.
    EXPECT_GE (clearlyAudible, 125) << "of " << notes.size();
}

TEST_P (RealBank, AClipSoundsInTheFirstBlockAfterItsLoadWhateverItsPresets)
{
    // Each clip's presets are ready by the time "audition.load" returns (a compressed bank's
    // once its background decoding is done, see CompressedBankTest): the first block after the
    // play sounds, in odd block sizes, for single programs, the kit and a clip of many.
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, bool>> presets; // program, drums
    };
    std::vector<std::pair<int, bool>> many;
    for (int program = 0; program < 128; program += 9)
        many.push_back ({ program, false });
    many.push_back ({ 0, true });

    for (const auto& c : { Case { "piano", { { 0, false } } }, Case { "kit", { { 0, true } } },
                           Case { "strings", { { 48, false } } }, Case { "sixteen presets", many } })
    {
        SCOPED_TRACE (c.name);
        SoundFontBank fresh; // nothing prepared yet
        ASSERT_TRUE (fresh.load (juce::File (GetParam())));
        AuditionEngine player;
        player.setBank (&fresh);
        player.prepare (rate);

        juce::Array<juce::var> notes;
        for (const auto& [program, drums] : c.presets)
        {
            auto* note = new juce::DynamicObject();
            note->setProperty ("start", 0.0);
            note->setProperty ("duration", 1.0);
            note->setProperty ("pitch", drums ? 38 : 60);
            note->setProperty ("velocity", 100);
            note->setProperty ("track", notes.size());
            note->setProperty ("program", program);
            note->setProperty ("isDrums", drums);
            notes.add (juce::var (note));
        }
        auto* clip = new juce::DynamicObject();
        clip->setProperty ("notes", notes);
        clip->setProperty ("lengthBeats", 4.0);
        player.loadClip (juce::var (clip));
        if (fresh.isCompressed())
        {
            ASSERT_TRUE (fresh.waitUntilDecoded (600000));
        }
        player.playFrom (0.0);

        // A sample may open with a few frames of silence, so the sound is looked for over the
        // first three blocks; the voices must be sounding from the first.
        float peak = 0.0f;
        for (const int block : { 37, 129, 64 })
        {
            std::vector<float> l ((size_t) block, 0.0f), r ((size_t) block, 0.0f);
            player.processBlock (l.data(), r.data(), block);
            for (int i = 0; i < block; ++i)
                peak = std::max ({ peak, std::abs (l[(size_t) i]), std::abs (r[(size_t) i]) });
            EXPECT_GE (player.countSoundingVoices(), (int) c.presets.size()) << "after a block of " << block;
        }
        EXPECT_GT (peak, 0.0f);
    }
}

TEST_P (RealBank, ASustainedA4MeasuresFourHundredForty)
{
    // The drawbar organ: a steady tone without vibrato. The banks' own samples are tuned to a
    // few cents (FluidSynth measures the same), so the bound is 5 cents.
    const auto left = render (16, false, 69, 48000);
    const auto frequency = measureFrequency (left, 8000, 24000, 440.0);
    const auto cents = 1200.0 * std::log2 (frequency / 440.0);
    EXPECT_NEAR (cents, 0.0, 5.0) << frequency << " Hz";
}

TEST_P (RealBank, AttackAndReleaseLastAsTheirTimesSay)
{
    // The string ensemble fades in; find the zone the note plays and check its times.
    for (const int program : { 48, 49, 89 })
    {
        bank.preparePreset (program, 0, false);
        const auto* preset = bank.findPreset (program, 0, false);
        ASSERT_NE (preset, nullptr);
        const BankZone* zone = nullptr;
        for (const auto& z : preset->zones)
            if (69 >= z.keyLow && 69 <= z.keyHigh && 100 >= z.velocityLow && 100 <= z.velocityHigh)
            {
                zone = &z;
                break;
            }
        ASSERT_NE (zone, nullptr);
        if (zone->attack < 0.01f)
            continue;

        const auto attackSamples = (int) std::lround (zone->attack * rate);
        std::vector<float> l ((size_t) attackSamples + 10000), r (l.size());

        engine.startNote (0, 69, 100, program, 0, false, 0, 1.0e300, 0.0);
        if (engine.getVoice (0).state != Voice::Attack)
            continue; // the sample itself is shorter than the attack
        engine.renderVoices (l.data(), r.data(), attackSamples - 2);
        EXPECT_EQ (engine.getVoice (0).state, Voice::Attack) << program;
        engine.renderVoices (l.data(), r.data(), 4);
        EXPECT_NE (engine.getVoice (0).state, Voice::Attack) << program;
        EXPECT_FLOAT_EQ (engine.getVoice (0).level, 1.0f) << program;

        // A melodic release is capped at 0.1 s from full level.
        const auto releaseSamples = (int) std::lround (std::min (0.1f, zone->release) * rate * engine.getVoice (0).level);
        engine.releaseAllVoices();
        engine.renderVoices (l.data(), r.data(), releaseSamples - 2);
        EXPECT_EQ (engine.getVoice (0).state, Voice::Release) << program;
        engine.renderVoices (l.data(), r.data(), 4);
        EXPECT_EQ (engine.getVoice (0).state, Voice::Idle) << program;
        return;
    }
    GTEST_SKIP() << "no slow-attack zone found";
}

INSTANTIATE_TEST_SUITE_P (DebianBanks, RealBank, ::testing::ValuesIn (bankPaths),
                          [] (const auto& paramInfo) { return juce::File (paramInfo.param).getFileNameWithoutExtension().removeCharacters ("_-").toStdString(); });
