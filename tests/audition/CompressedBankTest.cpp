// A compressed (sf3) bank's samples are decoded on the bank's own thread while "audition.load"
// returns at once; the audio thread starts a note when its sample's first frames are there and
// never waits for them.
#include "EngineFixture.h"
#include "audition/AuditionEngine.h"
#include "support/AudioThreadGuard.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

using namespace quarvel;
using test::TestSoundFont;

namespace
{
// All tests here render at 48 kHz.
constexpr double rate = 48000.0;
// Used as the timeout for every waitUntilDecoded call.
constexpr int decodeLimitMs = 600000; // a bound for sanitizer builds; decoding takes seconds

/** Debian's compressed General MIDI bank (MuseScore_General.sf3 and default-GM.sf3 point to it). */
const juce::File museScoreBank ("/usr/share/sounds/sf3/MuseScore_General_Lite.sf3");

// One clip note: its start beat, pitch, program and whether it plays from the drum bank.
struct Note
{
    double start;
    int pitch, program;
    bool drums;
};

// Every note lasts one beat at velocity 100. Tracks cycle through 0–15 in list order. The clip is
// fixed at 120 bpm and four beats long.
juce::var clipOf (const std::vector<Note>& notes)
{
    juce::Array<juce::var> list;
    for (const auto& n : notes)
    {
        auto* note = new juce::DynamicObject();
        note->setProperty ("start", n.start);
        note->setProperty ("duration", 1.0);
        note->setProperty ("pitch", n.pitch);
        note->setProperty ("velocity", 100);
        note->setProperty ("track", list.size() % 16);
        note->setProperty ("program", n.program);
        note->setProperty ("isDrums", n.drums);
        list.add (juce::var (note));
    }
    auto* clip = new juce::DynamicObject();
    clip->setProperty ("notes", list);
    clip->setProperty ("tempo", 120.0);
    clip->setProperty ("lengthBeats", 4.0);
    return juce::var (clip);
}

/** Plays from beat 0 and renders n samples in blocks of odd sizes, left and right interleaved. */
std::vector<float> play (AuditionEngine& engine, int n)
{
    // Each call restarts from beat 0, so two engines given the same clip render matching spans.
    engine.playFrom (0.0);
    std::vector<float> out;
    // Odd block sizes move the block boundaries away from note onsets. The last block is cut short
    // so exactly n frames are rendered.
    const int sizes[] = { 37, 512, 129, 64, 250 };
    for (int done = 0, i = 0; done < n; ++i)
    {
        const auto k = std::min (sizes[i % 5], n - done);
        std::vector<float> l ((size_t) k, 0.0f), r ((size_t) k, 0.0f);
        // Each block starts from zeroed buffers; the interleaved output holds 2 × n floats.
        engine.processBlock (l.data(), r.data(), k);
        for (int s = 0; s < k; ++s)
        {
            out.push_back (l[(size_t) s]);
            out.push_back (r[(size_t) s]);
        }
        done += k;
    }
    return out;
}

// Largest absolute value in the buffer, or 0 for an empty one.
float peakOf (const std::vector<float>& x)
{
    float peak = 0.0f;
    for (const auto v : x)
        peak = std::max (peak, std::abs (v));
    return peak;
}

/** A one-zone compressed bank whose sample is a FLAC stream of a 441 Hz sine. */
TestSoundFont flacBank()
{
    // Half a second at 44.1 kHz. At 441 Hz each period is exactly 100 frames, so the stream holds
    // 220.5 periods.
    constexpr int frames = 22050;
    juce::AudioBuffer<float> audio (1, frames);
    for (int i = 0; i < frames; ++i)
        audio.setSample (0, i, 0.5f * std::sin (2.0f * juce::MathConstants<float>::pi * 441.0f * (float) i / 44100.0f));

    juce::MemoryBlock encoded;
    {
        // The writer is destroyed at the end of this scope, which finishes the FLAC stream in
        // `encoded` before the sample takes it.
        juce::FlacAudioFormat flac;
        auto* stream = new juce::MemoryOutputStream (encoded, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (stream, 44100.0, 1, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, frames);
    }

    TestSoundFont::Sample sample;
    sample.encoded = encoded;
    // Original pitch 69 matches the pitch the tests play, so the sample plays at its own rate.
    sample.originalPitch = 69;
    auto sf = TestSoundFont::simple (test::instantEnvelope(), sample);
    // Major version 3 marks the bank as the compressed kind, so its sample is decoded on the
    // bank's thread.
    sf.majorVersion = 3;
    return sf;
}

bool loadMuseScore (SoundFontBank& bank)
{
    // Returns false when the system bank file is missing as well as when loading fails; callers
    // report the path in either case.
    return museScoreBank.existsAsFile() && bank.load (museScoreBank);
}
} // namespace

TEST (CompressedBank, LoadReturnsBeforeDecodingAndANoteStartsWhenItsSampleComesWithinTheGraceElseItIsDropped)
{
    struct Case
    {
        const char* name;
        int pausedSamples; // audio rendered while the decoder is held
        bool sounds;
    };
    // The wait in seconds converted to samples at the test rate; the two cases sit at half of it
    // and 1024 samples past it.
    const int grace = (int) (AuditionEngine::sampleWaitSeconds * rate);
    for (const auto& c : { Case { "decoded within the grace", grace / 2, true }, Case { "decoded after the grace", grace + 1024, false } })
    {
        SCOPED_TRACE (c.name);
        // A fresh bank and engine for each case, so nothing decoded in the first case carries
        // over.
        const auto bytes = flacBank().build();
        SoundFontBank bank;
        ASSERT_TRUE (bank.loadFromMemory (bytes.getData(), bytes.getSize())) << bank.getLastError();
        AuditionEngine engine;
        engine.setBank (&bank);
        engine.prepare (rate);

        // Decoding is held before the clip loads, so the sample cannot arrive during the checks
        // that follow.
        bank.setDecodingPaused (true);
        engine.loadClip (clipOf ({ { 0.0, 69, 0, false } }));
        // loadClip has returned with nothing decoded yet, while the sample is marked as on its
        // way.
        EXPECT_EQ (bank.getNumPreparedSamples(), 0);
        EXPECT_EQ (bank.getPreparedSample (0), nullptr);
        EXPECT_TRUE (bank.isSampleComing (0));

        const auto waiting = play (engine, c.pausedSamples);
        EXPECT_EQ (peakOf (waiting), 0.0f);
        EXPECT_EQ (engine.countSoundingVoices(), 0);
        // Within the grace the voice stays Waiting and silent; past it the note is dropped and the
        // voice goes back to Idle.
        EXPECT_EQ (engine.getVoice (0).state, c.sounds ? (int) Voice::Waiting : (int) Voice::Idle);

        bank.setDecodingPaused (false);
        // Unpaused, the decoder must finish within the limit before the final block is rendered.
        ASSERT_TRUE (bank.waitUntilDecoded (decodeLimitMs));
        EXPECT_EQ (bank.getNumPreparedSamples(), 1);
        EXPECT_FALSE (bank.isSampleComing (0));

        std::vector<float> l (64, 0.0f), r (64, 0.0f);
        engine.processBlock (l.data(), r.data(), 64);
        // Only the waiting voice starts once the sample is there; a dropped note is not started
        // again.
        EXPECT_EQ (engine.countSoundingVoices(), c.sounds ? 1 : 0);
        EXPECT_EQ (peakOf (l) > 0.1f, c.sounds);
    }
}

TEST (CompressedBank, APreviewWaitsForItsSampleLikeAClipNote)
{
    const auto bytes = flacBank().build();
    SoundFontBank bank;
    ASSERT_TRUE (bank.loadFromMemory (bytes.getData(), bytes.getSize()));
    AuditionEngine engine;
    engine.setBank (&bank);
    engine.prepare (rate);

    // Held like the clip case, so the preview must wait rather than sound or fail.
    bank.setDecodingPaused (true);
    engine.previewNote (69, 100, 0, 0, false);
    std::vector<float> l (256, 0.0f), r (256, 0.0f);
    engine.processBlock (l.data(), r.data(), 256);
    EXPECT_EQ (engine.getVoice (0).state, (int) Voice::Waiting);
    EXPECT_EQ (peakOf (l), 0.0f);

    bank.setDecodingPaused (false);
    ASSERT_TRUE (bank.waitUntilDecoded (decodeLimitMs));
    // After decoding, the next block of the same preview sounds above 0.1, with no new request.
    engine.processBlock (l.data(), r.data(), 256);
    EXPECT_GT (peakOf (l), 0.1f);
}

TEST (CompressedBank, AClipDecodedInTheBackgroundSoundsAsItDoesWithItsPresetsDecodedAhead)
{
    // The piano (a chord over several key zones), the standard kit and the strings, on the real
    // bank: once the background decoding is done, the clip is bit for bit what it is when every
    // preset was decoded whole before the load, and each sample's frames are what a single
    // decoding of its Ogg Vorbis stream gives.
    const auto clip = clipOf ({ { 0.0, 60, 0, false },
                                { 0.0, 64, 0, false },
                                { 0.0, 67, 0, false },
                                { 0.0, 36, 0, true },
                                { 0.5, 38, 0, true },
                                { 1.0, 72, 48, false },
                                { 1.5, 42, 0, true } });

    // Two banks load the same file: one decodes lazily after the clip load, the other has the
    // clip's three presets decoded before it.
    SoundFontBank background, ahead;
    ASSERT_TRUE (loadMuseScore (background) && loadMuseScore (ahead)) << museScoreBank.getFullPathName() << " is missing: run scripts/install-deps.sh";
    ASSERT_TRUE (background.isCompressed());

    AuditionEngine lazy, eager;
    lazy.setBank (&background);
    lazy.prepare (rate);
    eager.setBank (&ahead);
    eager.prepare (rate);

    lazy.loadClip (clip);
    // All background decoding must finish before playback, so the lazy render is compared with
    // complete samples.
    ASSERT_TRUE (background.waitUntilDecoded (decodeLimitMs));
    for (const auto& [program, drums] : { std::pair { 0, false }, std::pair { 0, true }, std::pair { 48, false } })
        ahead.preparePreset (program, 0, drums);
    eager.loadClip (clip);

    // 1.2 seconds covers every onset, since the last one, beat 1.5, falls at 0.75 s.
    const auto n = (int) (rate * 1.2);
    const auto heard = play (lazy, n);
    const auto expected = play (eager, n);
    EXPECT_GT (peakOf (heard), 0.05f);
    ASSERT_EQ (heard.size(), expected.size());
    // Exact float equality: the two renders must match bit for bit.
    for (size_t i = 0; i < heard.size(); ++i)
        ASSERT_EQ (heard[i], expected[i]) << "sample " << i / 2;

    // The clip's own samples, decoded a piece at a time, against one whole decoding.
    const auto* piano = background.findPreset (0, 0, false);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (museScoreBank.loadFileAsData (bytes));
    const auto* data = static_cast<const std::uint8_t*> (bytes.getData());
    // Skips the 4-byte chunk id and 4-byte size after the first "smpl" found, giving the start of
    // the sample data; each header's start and end are byte offsets from there.
    const auto* smpl = std::search (data, data + bytes.getSize(), "smpl", "smpl" + 4) + 8;
    int compared = 0;
    for (const auto& z : piano->zones)
    {
        // Only zones that play key 60 at velocity 100 are checked, the ones the clip's piano notes
        // use.
        if (60 < z.keyLow || 60 > z.keyHigh || 100 < z.velocityLow || 100 > z.velocityHigh)
            continue;
        const auto* p = background.getPreparedSample (z.sampleIndex);
        ASSERT_NE (p, nullptr);
        const auto& h = background.getSampleHeaders()[(size_t) z.sampleIndex];
        juce::OggVorbisAudioFormat ogg;
        // Each sample's bytes are decoded as one Ogg Vorbis stream; the reader owns the memory
        // stream it is given.
        std::unique_ptr<juce::AudioFormatReader> reader (ogg.createReaderFor (new juce::MemoryInputStream (smpl + h.start, h.end - h.start, false), true));
        ASSERT_NE (reader, nullptr);
        ASSERT_EQ (p->length, (int) reader->lengthInSamples);
        juce::AudioBuffer<float> whole (1, p->length);
        reader->read (&whole, 0, p->length, 0, true, false);
        for (int i = 0; i < p->length; ++i)
        {
            // The reference frame is the float scaled by 32768, rounded and clamped to the 16-bit
            // range. For example, a float of 1.0 gives 32768, which clamps to 32767.
            const auto frame = (std::int16_t) std::clamp (std::round ((double) whole.getSample (0, i) * 32768.0), -32768.0, 32767.0);
            ASSERT_EQ (p->data[i], frame) << "sample " << z.sampleIndex << " frame " << i;
        }
        ++compared;
    }
    // At least one zone must have been compared, or the loop checked nothing.
    EXPECT_GT (compared, 0);
}

TEST (CompressedBank, ADamagedSampleStaysSilentAndTheRestOfThePresetPlays)
{
    juce::MemoryBlock bytes;
    ASSERT_TRUE (museScoreBank.loadFileAsData (bytes)) << museScoreBank.getFullPathName() << " is missing: run scripts/install-deps.sh";

    // Find the samples the piano plays for C4, then wipe the first one's stream in a copy.
    int damaged = -1;
    {
        // A throwaway bank finds the first piano zone for key 60 at velocity 100, before the copy
        // is damaged.
        SoundFontBank probe;
        ASSERT_TRUE (probe.loadFromMemory (bytes.getData(), bytes.getSize()));
        for (const auto& z : probe.findPreset (0, 0, false)->zones)
            if (60 >= z.keyLow && 60 <= z.keyHigh && 100 >= z.velocityLow && 100 <= z.velocityHigh)
            {
                damaged = z.sampleIndex;
                break;
            }
        ASSERT_GE (damaged, 0);
        const auto& h = probe.getSampleHeaders()[(size_t) damaged];
        auto* data = static_cast<char*> (bytes.getData());
        auto* smpl = std::search (data, data + bytes.getSize(), "smpl", "smpl" + 4) + 8;
        // Zeroes that sample's stream in the copied bytes; the headers stay as they were.
        std::fill (smpl + h.start, smpl + h.end, 0);
    }

    SoundFontBank bank;
    ASSERT_TRUE (bank.loadFromMemory (bytes.getData(), bytes.getSize()));
    AuditionEngine engine;
    engine.setBank (&bank);
    engine.prepare (rate);
    // C4 hits the damaged zone; C6 should use zones with samples that are still intact.
    engine.loadClip (clipOf ({ { 0.0, 60, 0, false }, { 0.0, 84, 0, false } }));
    ASSERT_TRUE (bank.waitUntilDecoded (decodeLimitMs));

    // The damaged sample ends with no prepared data and is no longer marked as coming, so nothing
    // waits on it.
    EXPECT_EQ (bank.getPreparedSample (damaged), nullptr);
    EXPECT_FALSE (bank.isSampleComing (damaged));
    int others = 0;
    // Every other piano zone's sample must still be prepared.
    for (const auto& z : bank.findPreset (0, 0, false)->zones)
        if (z.sampleIndex != damaged)
        {
            EXPECT_NE (bank.getPreparedSample (z.sampleIndex), nullptr) << z.sampleIndex;
            ++others;
        }
    EXPECT_GT (others, 0);

    // C6 sounds; C4 starts no voice on its damaged zone.
    const auto out = play (engine, 4096);
    EXPECT_GT (peakOf (out), 0.0f);
    // The voice count is worked out from the bank's own zones: C4 zones other than the damaged
    // one, plus every C6 zone, at velocity 100.
    int matchingC4 = 0, matchingC6 = 0;
    for (const auto& z : bank.findPreset (0, 0, false)->zones)
        if (100 >= z.velocityLow && 100 <= z.velocityHigh)
        {
            matchingC4 += 60 >= z.keyLow && 60 <= z.keyHigh && z.sampleIndex != damaged ? 1 : 0;
            matchingC6 += 84 >= z.keyLow && 84 <= z.keyHigh ? 1 : 0;
        }
    EXPECT_EQ (engine.countSoundingVoices(), matchingC4 + matchingC6);
}

TEST (CompressedBank, TheEngineAndBankCanGoWhileSamplesAreStillDecoding)
{
    struct Case
    {
        const char* name;
        bool paused, reload;
    };
    // Programs 0, 5, …, 125 on middle C plus one drum note, so many presets start decoding at
    // once.
    std::vector<Note> notes;
    for (int program = 0; program < 128; program += 5)
        notes.push_back ({ 0.0, 60, program, false });
    notes.push_back ({ 0.0, 38, 0, true });
    const auto clip = clipOf (notes);

    // Tear-down runs with decoding under way, with decoding held, and after a second load over the
    // same bank.
    for (const auto& c : { Case { "decoding", false, false }, Case { "held", true, false }, Case { "another bank loaded over it", false, true } })
    {
        SCOPED_TRACE (c.name);
        auto bank = std::make_unique<SoundFontBank>();
        ASSERT_TRUE (loadMuseScore (*bank)) << museScoreBank.getFullPathName() << " is missing: run scripts/install-deps.sh";
        auto engine = std::make_unique<AuditionEngine>();
        engine->setBank (bank.get());
        engine->prepare (rate);

        // Held decoding still leaves samples waiting when the engine and bank are destroyed.
        bank->setDecodingPaused (c.paused);
        engine->loadClip (clip);
        play (*engine, 2048);
        // The engine is destroyed before the bank, while samples may still be arriving.
        engine.reset();
        if (c.reload)
        {
            // A reload drops all prepared samples and leaves none marked as coming.
            ASSERT_TRUE (loadMuseScore (*bank));
            EXPECT_EQ (bank->getNumPreparedSamples(), 0);
            EXPECT_FALSE (bank->isSampleComing (0));
        }
        bank.reset();
    }
}

TEST (CompressedBank, TheAudioThreadNeitherWaitsNorAllocatesWhileClipsDecode)
{
    SoundFontBank bank;
    ASSERT_TRUE (loadMuseScore (bank)) << museScoreBank.getFullPathName() << " is missing: run scripts/install-deps.sh";
    AuditionEngine engine;
    engine.setBank (&bank);
    engine.prepare (rate);

    // The audio thread runs until told to stop, since the decode time is not known.
    std::atomic<bool> stop { false };
    std::atomic<std::int64_t> allocations { 0 }, frees { 0 }, locks { 0 };
    std::atomic<int> sounding { 0 };
    std::thread audio ([&] {
        std::vector<float> l (512), r (512);
        juce::Random sizes (5);
        while (! stop.load())
        {
            const auto n = 1 + sizes.nextInt (512);
            std::fill (l.begin(), l.end(), 0.0f);
            std::fill (r.begin(), r.end(), 0.0f);
            {
                test::AudioThreadGuard guard;
                // The buffers are sized for the largest block and zeroed outside the guard, so
                // only processBlock is counted.
                engine.processBlock (l.data(), r.data(), n);
                allocations += guard.allocations();
                frees += guard.frees();
                locks += guard.locks();
            }
            sounding += peakOf (l) > 0.0f ? 1 : 0;
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    });

    // Clips of new presets arrive while earlier ones still decode; the last one plays on.
    juce::Random random (7);
    // Four loads of random presets, 30 ms apart, so new decoding requests arrive while earlier
    // ones are still running.
    for (int load = 0; load < 4; ++load)
    {
        std::vector<Note> notes;
        for (int i = 0; i < 8; ++i)
            notes.push_back ({ i * 0.05, 40 + random.nextInt (40), random.nextInt (128), random.nextInt (6) == 0 });
        engine.loadClip (clipOf (notes));
        engine.playFrom (0.0);
        // A preview goes with each load, on programs 0, 20, 40 and 60.
        engine.previewNote (60 + load, 100, load * 20, 0, false);
        std::this_thread::sleep_for (std::chrono::milliseconds (30));
    }
    // The result is checked only after the audio thread has stopped, so a timeout cannot leave the
    // thread running.
    const bool decoded = bank.waitUntilDecoded (decodeLimitMs);
    // Once decoded, the last clip sounds in the blocks that follow (bounded).
    engine.setLooping (true);
    engine.playFrom (0.0);
    const auto soundingBefore = sounding.load();
    // Waits up to 2000 × 5 ms = 10 s for ten more sounding blocks, and stops as soon as they come.
    for (int i = 0; i < 2000 && sounding.load() < soundingBefore + 10; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    stop.store (true);
    audio.join();

    EXPECT_TRUE (decoded);
    EXPECT_GE (sounding.load(), soundingBefore + 10);
    if (! test::AudioThreadGuard::available())
        GTEST_SKIP() << "sanitizer build: the counters are not available";
    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (frees.load(), 0);
    EXPECT_EQ (locks.load(), 0);
}
