// Audition synthesizer speed: voice rendering per voice-sample, bank loading, sample preparation
// and clip scheduling, on Debian's FluidR3_GM bank, and the compressed MuseScore bank's decoding.
#include "audition/AuditionEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

using namespace quarvel;

namespace
{
const juce::File fluidBank ("/usr/share/sounds/sf2/FluidR3_GM.sf2");

SoundFontBank& sharedBank()
{
    static SoundFontBank bank;
    static const bool loaded = [] { return bank.load (fluidBank); }();
    juce::ignoreUnused (loaded);
    return bank;
}

/** 64 voices sounding at once: sustained organ and strings plus piano, spread over the keys. */
void startDenseVoices (AuditionEngine& engine)
{
    const int programs[] = { 19, 48, 0, 52 };
    for (int v = 0; v < AuditionEngine::numVoices; ++v)
        engine.startNote (v, 36 + (v * 7) % 48, 90, programs[v % 4], 0, false, 0, 1.0e300, 0.0);
}

void renderVoices (benchmark::State& state)
{
    auto& bank = sharedBank();
    if (! bank.isLoaded())
    {
        state.SkipWithError ("FluidR3_GM.sf2 is missing: run scripts/install-deps.sh");
        return;
    }
    for (const int program : { 19, 48, 0, 52 })
        bank.preparePreset (program, 0, false);

    AuditionEngine engine;
    engine.setBank (&bank);
    engine.prepare (48000.0);

    const auto block = (int) state.range (0);
    std::vector<float> left ((size_t) block), right ((size_t) block);
    std::int64_t voiceSamples = 0;
    int sinceRestart = 0;
    startDenseVoices (engine);

    for (auto _ : state)
    {
        engine.renderVoices (left.data(), right.data(), block);
        voiceSamples += (std::int64_t) engine.countSoundingVoices() * block;
        benchmark::DoNotOptimize (left.data());
        benchmark::ClobberMemory();

        // Keep the voices sounding: restart them every second of audio (the piano decays).
        sinceRestart += block;
        if (sinceRestart >= 48000)
        {
            startDenseVoices (engine);
            sinceRestart = 0;
        }
    }

    state.counters["voices"] = benchmark::Counter ((double) voiceSamples / (double) block, benchmark::Counter::kAvgIterations);
    state.counters["ns_per_voice_sample"] = benchmark::Counter ((double) voiceSamples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (renderVoices)->Arg (64)->Arg (128)->Arg (512);

void loadFluidR3 (benchmark::State& state)
{
    for (auto _ : state)
    {
        SoundFontBank bank;
        if (! bank.load (fluidBank))
        {
            state.SkipWithError ("FluidR3_GM.sf2 did not load");
            return;
        }
        benchmark::DoNotOptimize (bank.getPresets().data());
    }
}
BENCHMARK (loadFluidR3)->Unit (benchmark::kMillisecond);

void preparePreset (benchmark::State& state)
{
    const auto program = (int) state.range (0);
    const bool drums = state.range (1) != 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        SoundFontBank bank;
        bank.load (fluidBank);
        state.ResumeTiming();
        bank.preparePreset (program, 0, drums);
        state.counters["samples"] = bank.getNumPreparedSamples();
    }
}
BENCHMARK (preparePreset)->ArgNames ({ "program", "drums" })->Args ({ 0, 0 })->Args ({ 0, 1 })->Unit (benchmark::kMillisecond);

juce::var clipOf (int notes)
{
    juce::Array<juce::var> list;
    juce::Random random (1);
    for (int i = 0; i < notes; ++i)
    {
        auto* note = new juce::DynamicObject();
        note->setProperty ("start", i * 0.01);
        note->setProperty ("duration", 0.25);
        note->setProperty ("pitch", 36 + random.nextInt (60));
        note->setProperty ("velocity", 40 + random.nextInt (80));
        note->setProperty ("track", i % 16);
        note->setProperty ("program", (i % 16) * 8);
        note->setProperty ("isDrums", i % 16 == 9);
        list.add (juce::var (note));
    }
    auto* clip = new juce::DynamicObject();
    clip->setProperty ("notes", list);
    clip->setProperty ("tempo", 120.0);
    return juce::var (clip);
}

/** The audio thread's share of a 100,000-note clip: every block's hand-over, requests, starts
    and releases, without rendering. */
void scheduleClip (benchmark::State& state)
{
    auto& bank = sharedBank();
    const auto clip = clipOf (100000);
    AuditionEngine engine;
    engine.setBank (&bank);
    engine.prepare (48000.0);
    engine.loadClip (clip);

    for (auto _ : state)
    {
        engine.playFrom (0.0);
        // 100,000 notes 0.01 beat apart last 1000 beats: 500 s at 120 bpm, 46,875 blocks of 512.
        for (int block = 0; block < 46900; ++block)
            engine.runClipStep (512);
    }
    state.counters["ns_per_event"] = benchmark::Counter (100000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK (scheduleClip)->Unit (benchmark::kMillisecond);

/** The worst block a page can cause: 100,000 notes due at the same beat start one after another
    in the first block (each start overwrites a voice, so only the last ones sound). */
void scheduleClipAllAtOnce (benchmark::State& state)
{
    auto& bank = sharedBank();
    auto clip = clipOf (100000);
    for (auto& note : *clip["notes"].getArray())
        note.getDynamicObject()->setProperty ("start", 0.0);
    AuditionEngine engine;
    engine.setBank (&bank);
    engine.prepare (48000.0);
    engine.loadClip (clip);

    for (auto _ : state)
    {
        engine.playFrom (0.0);
        engine.runClipStep (512);
    }
}
BENCHMARK (scheduleClipAllAtOnce)->Unit (benchmark::kMillisecond);

/** The message thread's share: building, sorting and preparing a 100,000-note clip. */
void loadClip (benchmark::State& state)
{
    auto& bank = sharedBank();
    const auto clip = clipOf (100000);
    AuditionEngine engine;
    engine.setBank (&bank);
    engine.loadClip (clip); // samples prepared once
    for (auto _ : state)
    {
        engine.loadClip (clip);
        engine.runClipStep (64); // hand the clip over, so the next load can free it
    }
}
BENCHMARK (loadClip)->Unit (benchmark::kMillisecond);

/** From "audition.load" of a clip whose presets nothing has prepared yet (a freshly loaded bank)
    to the end of the first block that sounds, with "audition.play" right after the load: one
    note each of the first argument's programs (spread over the General MIDI set), plus the
    standard kit when the second argument is 1. Wall time, blocks of 512 at 48 kHz. */
void loadToFirstAudibleBlock (benchmark::State& state)
{
    const auto programs = (int) state.range (0);
    const bool kit = state.range (1) != 0;
    juce::Array<juce::var> notes;
    for (int i = 0; i < programs + (kit ? 1 : 0); ++i)
    {
        auto* note = new juce::DynamicObject();
        note->setProperty ("start", 0.0);
        note->setProperty ("duration", 1.0);
        note->setProperty ("pitch", i < programs ? 60 : 38);
        note->setProperty ("velocity", 100);
        note->setProperty ("track", i);
        note->setProperty ("program", i < programs ? i * 128 / programs : 0);
        note->setProperty ("isDrums", i >= programs);
        notes.add (juce::var (note));
    }
    auto* object = new juce::DynamicObject();
    object->setProperty ("notes", notes);
    object->setProperty ("lengthBeats", 4.0);
    const juce::var clip (object);

    std::vector<float> left (512), right (512);
    double blocks = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto bank = std::make_unique<SoundFontBank>();
        bank->load (fluidBank);
        AuditionEngine engine;
        engine.setBank (bank.get());
        engine.prepare (48000.0);
        state.ResumeTiming();

        engine.loadClip (clip);
        engine.playFrom (0.0);
        for (int block = 0; block < 100; ++block)
        {
            std::fill (left.begin(), left.end(), 0.0f);
            std::fill (right.begin(), right.end(), 0.0f);
            engine.processBlock (left.data(), right.data(), 512);
            blocks += 1.0;
            if (std::any_of (left.begin(), left.end(), [] (float x) { return x != 0.0f; }))
                break;
        }

        state.PauseTiming();
        bank.reset();
        state.ResumeTiming();
    }
    state.counters["blocks"] = benchmark::Counter (blocks, benchmark::Counter::kAvgIterations);
}
BENCHMARK (loadToFirstAudibleBlock)->ArgNames ({ "programs", "kit" })->Args ({ 1, 0 })->Args ({ 0, 1 })->Args ({ 4, 0 })->Args ({ 16, 1 })->Args ({ 128, 1 })->Unit (benchmark::kMillisecond)->UseRealTime();

//==============================================================================
// The compressed bank Debian ships (MuseScore_General.sf3 and default-GM.sf3 point to it).
const juce::File museScoreBank ("/usr/share/sounds/sf3/MuseScore_General_Lite.sf3");

/** The presets of the compressed-bank cases: the piano, the standard kit, the dense clip's four
    (piano, church organ, strings, choir), sixteen programs and the kit, all 128 and the kit. */
std::vector<std::pair<int, bool>> compressedCase (int which)
{
    std::vector<std::pair<int, bool>> presets;
    switch (which)
    {
        case 0:
            presets = { { 0, false } };
            break;
        case 1:
            presets = { { 0, true } };
            break;
        case 2:
            presets = { { 0, false }, { 19, false }, { 48, false }, { 52, false } };
            break;
        default:
        {
            const int count = which == 3 ? 16 : 128;
            for (int i = 0; i < count; ++i)
                presets.push_back ({ i * 128 / count, false });
            presets.push_back ({ 0, true });
            break;
        }
    }
    return presets;
}

/** Every sample of a preset of the compressed bank made playable: whole-preset decoding, as a
    tool or test asks for it. Wall time; cpu_ms is the process's CPU time, every thread's. */
void preparePresetCompressed (benchmark::State& state)
{
    const auto presets = compressedCase ((int) state.range (0));
    double cpuMs = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        SoundFontBank bank;
        if (! bank.load (museScoreBank))
        {
            state.SkipWithError ("MuseScore_General_Lite.sf3 is missing: run scripts/install-deps.sh");
            return;
        }
        const auto cpuStart = std::clock();
        state.ResumeTiming();
        for (const auto& [program, drums] : presets)
            bank.preparePreset (program, 0, drums);
        cpuMs += (double) (std::clock() - cpuStart) * 1000.0 / CLOCKS_PER_SEC;
        state.counters["samples"] = bank.getNumPreparedSamples();
    }
    state.counters["cpu_ms"] = benchmark::Counter (cpuMs, benchmark::Counter::kAvgIterations);
}
BENCHMARK (preparePresetCompressed)->ArgName ("case")->DenseRange (0, 2)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);

/** "audition.load" of a clip on the compressed bank, nothing decoded yet, then "audition.play":
    blocks of 512 at 48 kHz are fed at the pace an audio device would ask for them (one every
    10.7 ms) until one sounds. The wall time runs to the end of that block; load_ms is the
    message thread's share ("audition.load" alone). One note (C4, or the snare) per preset. */
void loadToFirstAudibleBlockCompressed (benchmark::State& state)
{
    const auto presets = compressedCase ((int) state.range (0));
    juce::Array<juce::var> notes;
    for (const auto& [program, drums] : presets)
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
    auto* object = new juce::DynamicObject();
    object->setProperty ("notes", notes);
    object->setProperty ("lengthBeats", 4.0);
    const juce::var clip (object);

    constexpr double blockMs = 512.0 / 48000.0 * 1000.0;
    std::vector<float> left (512), right (512);
    double blocks = 0.0, loadMs = 0.0, heard = 0.0, voices = 0.0, matched = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto bank = std::make_unique<SoundFontBank>();
        if (! bank->load (museScoreBank))
        {
            state.SkipWithError ("MuseScore_General_Lite.sf3 is missing: run scripts/install-deps.sh");
            return;
        }
        auto engine = std::make_unique<AuditionEngine>();
        engine->setBank (bank.get());
        engine->prepare (48000.0);
        state.ResumeTiming();

        const auto start = juce::Time::getMillisecondCounterHiRes();
        engine->loadClip (clip);
        loadMs += juce::Time::getMillisecondCounterHiRes() - start;
        engine->playFrom (0.0);
        for (int block = 0; block < 200; ++block)
        {
            // The device asks for block k at k blocks' time after the play.
            const auto due = start + block * blockMs;
            while (juce::Time::getMillisecondCounterHiRes() < due)
                juce::Thread::sleep (1);
            std::fill (left.begin(), left.end(), 0.0f);
            std::fill (right.begin(), right.end(), 0.0f);
            engine->processBlock (left.data(), right.data(), 512);
            blocks += 1.0;
            if (std::any_of (left.begin(), left.end(), [] (float x) { return x != 0.0f; }))
            {
                heard += 1.0;
                break;
            }
        }

        // How many of the notes' voices sound once the wait a note is allowed has passed.
        state.PauseTiming();
        while (engine->getClock() < AuditionEngine::sampleWaitSeconds + 0.05)
        {
            while (juce::Time::getMillisecondCounterHiRes() < start + engine->getClock() * 1000.0)
                juce::Thread::sleep (1);
            engine->processBlock (left.data(), right.data(), 512);
        }
        voices += engine->countSoundingVoices();
        if (matched == 0.0)
            for (const auto& [program, drums] : presets)
                for (const auto& z : bank->findPreset (program, 0, drums)->zones)
                    matched += (drums ? 38 : 60) >= z.keyLow && (drums ? 38 : 60) <= z.keyHigh && 100 >= z.velocityLow && 100 <= z.velocityHigh ? 1.0 : 0.0;
        state.ResumeTiming();

        state.PauseTiming();
        engine.reset();
        bank.reset();
        state.ResumeTiming();
    }
    state.counters["blocks"] = benchmark::Counter (blocks, benchmark::Counter::kAvgIterations);
    state.counters["load_ms"] = benchmark::Counter (loadMs, benchmark::Counter::kAvgIterations);
    state.counters["heard"] = benchmark::Counter (heard, benchmark::Counter::kAvgIterations);
    state.counters["voices_150ms"] = benchmark::Counter (voices, benchmark::Counter::kAvgIterations);
    state.counters["zones"] = std::min (matched, (double) AuditionEngine::numVoices);
}
BENCHMARK (loadToFirstAudibleBlockCompressed)->ArgName ("case")->DenseRange (0, 4)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);
} // namespace

BENCHMARK_MAIN();
