/*
 * Tests SoundFontBank on banks that TestSoundFont builds in memory or writes to disk. The areas
 * covered are the error message for each kind of damaged file, how SoundFont generators become
 * BankZone values (merging preset and instrument levels, global zones, ranges), the fallback order
 * of findPreset, and sample preparation, including in-place 16-bit data, copies and FLAC decoding.
 * The file ends with the candidate search, which logs each result. Sample data is only read after
 * preparePreset: a freshly loaded bank reports no prepared samples.
 */
#include "TestSoundFont.h"
#include "audition/SoundFontBank.h"
#include "support/TempDataHome.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace quarvel;
using test::TestSoundFont;

namespace
{
// Returns loadFromMemory's result so a caller can ASSERT on it and print getLastError when it
// fails.
bool loadBank (SoundFontBank& bank, const TestSoundFont& sf)
{
    const auto bytes = sf.build();
    return bank.loadFromMemory (bytes.getData(), bytes.getSize());
}

// Uses EXPECT rather than ASSERT because a reference must be returned, so a wrong preset or zone
// count is recorded as a failure and the front zone is still returned.
const BankZone& onlyZone (const SoundFontBank& bank)
{
    EXPECT_EQ (bank.getPresets().size(), 1u);
    EXPECT_EQ (bank.getPresets().front().zones.size(), 1u);
    return bank.getPresets().front().zones.front();
}
} // namespace

TEST (SoundFontBank, EachDamagedFileFailsWithItsOwnMessage)
{
    auto noSamples = TestSoundFont::simple();
    noSamples.withSampleList = false;

    auto onlyTerminalPreset = TestSoundFont::simple();
    onlyTerminalPreset.presets.clear();

    auto sampleOutOfRange = TestSoundFont::simple ({}, TestSoundFont::sine (440, 1000, 44100, 69));
    // The last generator of simple()'s zone is its sample id; pointing it at index 5 when only one
    // sample exists leaves the tables well formed but with no zone that can play.
    sampleOutOfRange.instruments[0].zones[0].generators.back() = TestSoundFont::sampleId (5);

    auto noPresetData = TestSoundFont::simple();
    noPresetData.withPresetList = false;

    // Builds a bare RIFF header whose size field (4) covers only the form tag, so the form is
    // readable but no chunk follows.
    const auto riff = [] (const char* form) {
        juce::MemoryOutputStream out;
        out.write ("RIFF", 4);
        out.writeInt (4);
        out.write (form, 4);
        return out.getMemoryBlock();
    };

    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
        const char* message;
    };
    // Ordered from the least complete file to the most complete, so each message marks one parsing
    // stage: the RIFF form, then the sdta/pdta lists, then the preset tables, then the zones that
    // can play.
    const Case cases[] = {
        { "ten bytes", juce::MemoryBlock ("0123456789", 10), "That file is not a SoundFont bank." },
        { "a WAVE file", riff ("WAVE"), "That file is not a SoundFont bank." },
        { "an sfbk with no lists", riff ("sfbk"), "The bank is missing its sample or preset data." },
        { "no sdta list", noSamples.build(), "The bank is missing its sample or preset data." },
        { "no pdta list", noPresetData.build(), "The bank is missing its sample or preset data." },
        { "only the terminal preset", onlyTerminalPreset.build(), "The bank's preset tables are incomplete." },
        { "zones beyond the samples", sampleOutOfRange.build(), "The bank contains no playable presets." },
    };

    for (const auto& c : cases)
    {
        SoundFontBank bank;
        EXPECT_FALSE (bank.loadFromMemory (c.bytes.getData(), c.bytes.getSize())) << c.what;
        // A failed load must leave the bank unloaded as well as set the error, so a caller can
        // rely on isLoaded alone.
        EXPECT_FALSE (bank.isLoaded()) << c.what;
        EXPECT_EQ (bank.getLastError(), juce::String (c.message)) << c.what;
    }
}

TEST (SoundFontBank, AMissingFileNamesItsPath)
{
    SoundFontBank bank;
    // The name is assumed to be absent from the temp folder; the message must carry the full path
    // so the user can tell which file was expected.
    const auto missing = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("no-such-bank.sf2");
    EXPECT_FALSE (bank.load (missing));
    EXPECT_EQ (bank.getLastError(), "The instrument bank is missing: " + missing.getFullPathName());
}

TEST (SoundFontBank, AValidBankLoadsFromAMappedFile)
{
    test::TempDataHome home;
    const auto file = TestSoundFont::simple().writeTo (home.getFolder().getChildFile ("bank.sf2"));
    SoundFontBank bank;
    ASSERT_TRUE (bank.load (file)) << bank.getLastError();
    EXPECT_EQ (bank.getPath(), file.getFullPathName());
    EXPECT_FALSE (bank.isCompressed());
    EXPECT_EQ (bank.getNumSamples(), 1);
    // Loading only indexes the samples; none is prepared until preparePreset is called, so
    // getPreparedSample returns null here.
    EXPECT_EQ (bank.getPreparedSample (0), nullptr);
}

// Preset and instrument ranges intersect: instrument zone 0 (keys 0–64) with the preset's 60–72
// gives 60–64. Zone 1 (80–90) does not overlap and is dropped. Zone 2 keeps keys 60–72 and its
// velocities 100–127 narrow with 0–110 to 100–110.
TEST (SoundFontBank, PresetKeyRangeNarrowsTheInstrumentZoneAndDisjointZonesAreDropped)
{
    TestSoundFont sf;
    sf.samples.push_back (TestSoundFont::sine (440, 2000, 44100, 69));
    sf.instruments.push_back ({ {
        { { TestSoundFont::keyRange (0, 64), TestSoundFont::sampleId (0) } },
        { { TestSoundFont::keyRange (80, 90), TestSoundFont::sampleId (0) } },
        { { TestSoundFont::velRange (100, 127), TestSoundFont::sampleId (0) } },
    } });
    sf.presets.push_back ({ 0, 0, { { { TestSoundFont::keyRange (60, 72), TestSoundFont::velRange (0, 110), TestSoundFont::instrument (0) } } } });

    SoundFontBank bank;
    ASSERT_TRUE (loadBank (bank, sf)) << bank.getLastError();
    const auto& zones = bank.getPresets().front().zones;
    ASSERT_EQ (zones.size(), 2u);
    EXPECT_EQ (zones[0].keyLow, 60);
    EXPECT_EQ (zones[0].keyHigh, 64);
    EXPECT_EQ (zones[1].keyLow, 60);
    EXPECT_EQ (zones[1].keyHigh, 72);
    EXPECT_EQ (zones[1].velocityLow, 100);
    EXPECT_EQ (zones[1].velocityHigh, 110);
}

// Instrument values replace preset values for envelope times and root key, while attenuation and
// tuning add. Attack 0 timecents gives 2^0 = 1 s, replacing the preset's 0.5 s. Attenuation is 30
// + 60 = 90 centibels = 9 dB. Coarse tune is 2 + 1 = 3 and fine tune is −10 + 30 = 20.
TEST (SoundFontBank, GeneratorsTakeTheirValuesAndInstrumentLevelsReplacePresetLevels)
{
    TestSoundFont sf;
    sf.samples.push_back (TestSoundFont::sine (440, 2000, 44100, 69));
    sf.instruments.push_back ({ { { {
        TestSoundFont::gen (34, 0), // attack 1 s replaces the preset's
        TestSoundFont::gen (37, 200), // sustain 10^-1
        TestSoundFont::gen (48, 30), // +3 dB on top of the preset's 6 dB
        TestSoundFont::gen (51, 2), // coarse adds
        TestSoundFont::gen (52, -10), // fine adds
        TestSoundFont::gen (54, 3), // loop
        TestSoundFont::gen (58, 62), // root key
        TestSoundFont::gen (41, 7), // instrument generator means nothing here
        TestSoundFont::sampleId (0),
    } } } });
    // Preset-only values still reach the zone: decay 1200 timecents is 2^1 = 2 s, release −12000
    // means zero, and pan 250 over 500 gives 0.5.
    sf.presets.push_back ({ 0, 0, { { {
                                      TestSoundFont::gen (34, -1200), // attack 0.5 s
                                      TestSoundFont::gen (36, 1200), // decay 2 s, kept
                                      TestSoundFont::gen (38, -12000), // release 0
                                      TestSoundFont::gen (17, 250), // pan 0.5
                                      TestSoundFont::gen (48, 60),
                                      TestSoundFont::gen (51, 1),
                                      TestSoundFont::gen (52, 30),
                                      TestSoundFont::gen (53, 9), // sampleID means nothing at preset level
                                      TestSoundFont::instrument (0),
                                  } } } });

    SoundFontBank bank;
    ASSERT_TRUE (loadBank (bank, sf)) << bank.getLastError();
    const auto& z = onlyZone (bank);
    EXPECT_EQ (z.sampleIndex, 0);
    EXPECT_FLOAT_EQ (z.attack, 1.0f);
    EXPECT_FLOAT_EQ (z.decay, 2.0f);
    EXPECT_FLOAT_EQ (z.release, 0.0f);
    EXPECT_FLOAT_EQ (z.sustain, 0.1f);
    EXPECT_FLOAT_EQ (z.pan, 0.5f);
    EXPECT_FLOAT_EQ (z.attenuation, 9.0f);
    EXPECT_EQ (z.coarseTune, 3);
    EXPECT_EQ (z.fineTune, 20);
    EXPECT_TRUE (z.loop);
    EXPECT_EQ (z.rootKey, 62);
}

TEST (SoundFontBank, GeneratorValuesFollowTheirFormulas)
{
    struct Case
    {
        int number, amount;
        // A pointer to a member lets one table check different float fields of the zone.
        float BankZone::*field;
        float expected;
    };
    // Pan is amount ÷ 500 clamped to ±1 (1000 → 1, −600 → −1). Times are 2^(amount/1200) s, with
    // −12000 exactly meaning zero. Sustain is 10^(−amount/200): −5 is clamped to 1, and 1000 (100
    // dB down) gives silence.
    const Case cases[] = {
        { 17, 1000, &BankZone::pan, 1.0f },
        { 17, -600, &BankZone::pan, -1.0f },
        { 35, 1200, &BankZone::hold, 2.0f },
        { 38, -11999, &BankZone::release, (float) std::pow (2.0, -11999 / 1200.0) },
        { 38, -12000, &BankZone::release, 0.0f },
        { 37, -5, &BankZone::sustain, 1.0f },
        { 37, 999, &BankZone::sustain, (float) std::pow (10.0, -999 / 200.0) },
        { 37, 1000, &BankZone::sustain, 0.0f },
    };

    for (const auto& c : cases)
    {
        SoundFontBank bank;
        ASSERT_TRUE (loadBank (bank, TestSoundFont::simple ({ TestSoundFont::gen (c.number, c.amount) })));
        EXPECT_FLOAT_EQ (onlyZone (bank).*c.field, c.expected) << c.number << " " << c.amount;
    }

    struct LoopCase
    {
        int mode;
        bool loop;
    };
    // Only the low bit of the sample mode decides looping: 1, 3 and 5 loop, 0 and 2 do not.
    for (const auto& c : { LoopCase { 0, false }, LoopCase { 1, true }, LoopCase { 2, false }, LoopCase { 3, true }, LoopCase { 5, true } })
    {
        SoundFontBank bank;
        ASSERT_TRUE (loadBank (bank, TestSoundFont::simple ({ TestSoundFont::gen (54, c.mode) })));
        EXPECT_EQ (onlyZone (bank).loop, c.loop) << c.mode;
    }

    SoundFontBank bank;
    // A root key of −1 is kept as −1, the same value a zone has with no root-key generator.
    ASSERT_TRUE (loadBank (bank, TestSoundFont::simple ({ TestSoundFont::gen (58, -1) })));
    EXPECT_EQ (onlyZone (bank).rootKey, -1);
}

// With no generators a zone covers every key and velocity and uses the bank's own envelope
// defaults: a 1 ms attack, no hold or decay, full sustain and a 0.1 s release.
TEST (SoundFontBank, DefaultsApplyWhenNoGeneratorSaysOtherwise)
{
    SoundFontBank bank;
    ASSERT_TRUE (loadBank (bank, TestSoundFont::simple()));
    const auto& z = onlyZone (bank);
    EXPECT_EQ (z.keyLow, 0);
    EXPECT_EQ (z.keyHigh, 127);
    EXPECT_EQ (z.velocityLow, 0);
    EXPECT_EQ (z.velocityHigh, 127);
    EXPECT_EQ (z.rootKey, -1);
    EXPECT_FLOAT_EQ (z.attack, 0.001f);
    EXPECT_FLOAT_EQ (z.hold, 0.0f);
    EXPECT_FLOAT_EQ (z.decay, 0.0f);
    EXPECT_FLOAT_EQ (z.sustain, 1.0f);
    EXPECT_FLOAT_EQ (z.release, 0.1f);
    EXPECT_FALSE (z.loop);
}

TEST (SoundFontBank, GlobalZonesGiveStartingValuesToTheZonesAfterThem)
{
    TestSoundFont sf;
    sf.samples.push_back (TestSoundFont::sine (440, 2000, 44100, 69));
    sf.samples.push_back (TestSoundFont::sine (220, 2000, 44100, 57));
    // Only a sample-less first zone is a global; the third zone is sample-less but later, so it
    // sets nothing and is not kept as a zone. The last zone's own release of 0 timecents (1 s)
    // replaces the global 2 s.
    sf.instruments.push_back ({ {
        { { TestSoundFont::gen (38, 1200) } }, // instrument global: release 2 s
        { { TestSoundFont::keyRange (0, 59), TestSoundFont::sampleId (0) } },
        { { TestSoundFont::gen (38, 0) } }, // a second sample-less zone is not a global
        { { TestSoundFont::keyRange (60, 127), TestSoundFont::gen (38, 0), TestSoundFont::sampleId (1) } },
    } });
    // The preset global applies to every instrument zone reached through this preset: pan −500 →
    // −1 and 20 centibels → 2 dB.
    sf.presets.push_back ({ 0, 0, {
                                      { { TestSoundFont::gen (17, -500), TestSoundFont::gen (48, 20) } }, // preset global: pan left, 2 dB
                                      { { TestSoundFont::instrument (0) } },
                                  } });

    SoundFontBank bank;
    ASSERT_TRUE (loadBank (bank, sf)) << bank.getLastError();
    const auto& zones = bank.getPresets().front().zones;
    ASSERT_EQ (zones.size(), 2u);
    EXPECT_FLOAT_EQ (zones[0].release, 2.0f);
    EXPECT_FLOAT_EQ (zones[0].pan, -1.0f);
    EXPECT_FLOAT_EQ (zones[0].attenuation, 2.0f);
    EXPECT_FLOAT_EQ (zones[1].release, 1.0f);
    EXPECT_FLOAT_EQ (zones[1].pan, -1.0f);
}

TEST (SoundFontBank, FindPresetFallsBackToBankZeroAndToTheFirstPreset)
{
    TestSoundFont sf;
    sf.samples.push_back (TestSoundFont::sine (440, 2000, 44100, 69));
    sf.instruments.push_back ({ { { { TestSoundFont::sampleId (0) } } } });
    // Presets by index: 0 is program 5, bank 0; 1 is 0/0; 2 is the kit 0/128; 3 and 4 are both
    // 3/8.
    const TestSoundFont::Zone zone { { TestSoundFont::instrument (0) } };
    sf.presets.push_back ({ 5, 0, { zone } });
    sf.presets.push_back ({ 0, 0, { zone } });
    sf.presets.push_back ({ 0, 128, { zone } });
    sf.presets.push_back ({ 3, 8, { zone } });
    sf.presets.push_back ({ 3, 8, { zone } });

    SoundFontBank bank;
    ASSERT_TRUE (loadBank (bank, sf));
    const auto& presets = bank.getPresets();
    EXPECT_EQ (bank.findPreset (0, 8, false), &presets[1]); // bank 8 has no program 0
    EXPECT_EQ (bank.findPreset (3, 8, false), &presets[3]); // the first of two equal ones
    EXPECT_EQ (bank.findPreset (25, 0, true), &presets[2]); // the only drum kit
    EXPECT_EQ (bank.findPreset (0, 7, true), &presets[2]);
    // A missing program in bank 0 falls back to the first bank-0 preset, not to the same program
    // in another bank; that is why (3, 0) gets presets[0] even though program 3 exists in bank 8.
    EXPECT_EQ (bank.findPreset (77, 0, false), &presets[0]); // first of bank 0, whatever program
    EXPECT_EQ (bank.findPreset (3, 0, false), &presets[0]);
}

TEST (SoundFontBank, ABankWithoutDrumsFindsNoDrumPreset)
{
    SoundFontBank bank;
    ASSERT_TRUE (loadBank (bank, TestSoundFont::simple()));
    // With no bank-128 preset a drum lookup returns null instead of falling back to a melodic
    // preset.
    EXPECT_EQ (bank.findPreset (0, 0, true), nullptr);
    EXPECT_NE (bank.findPreset (0, 0, false), nullptr);
}

TEST (SoundFontBank, PreparingReadiesEachSampleOnceWithItsLoopAndRate)
{
    // The header's rate of 0 is read as 44100, and the loop end past the 1000 frames is clamped to
    // the length.
    auto sample = TestSoundFont::sine (441, 1000, 0, 64); // rate 0 plays as 44100
    sample.pitchCorrection = -7;
    sample.loopStart = 100;
    sample.loopEnd = 5000; // past the end: clamped
    auto sf = TestSoundFont::simple ({}, sample);

    SoundFontBank bank;
    ASSERT_TRUE (loadBank (bank, sf));
    EXPECT_EQ (bank.getSampleHeaders()[0].sampleRate, 44100);

    bank.preparePreset (0, 0, false);
    // A second preparePreset for the same preset must not prepare the sample again; the count
    // stays at 1.
    bank.preparePreset (0, 0, false);
    EXPECT_EQ (bank.getNumPreparedSamples(), 1);

    const auto* p = bank.getPreparedSample (0);
    ASSERT_NE (p, nullptr);
    EXPECT_EQ (p->length, 1000);
    EXPECT_EQ (p->loopStart, 100);
    EXPECT_EQ (p->loopEnd, 1000);
    EXPECT_DOUBLE_EQ (p->sampleRate, 44100.0);
    EXPECT_EQ (p->rootKey, 64);
    EXPECT_EQ (p->pitchCorrection, -7);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (p->data[i], sample.frames[(size_t) i]) << i;
}

TEST (SoundFontBank, SixteenBitFramesPlayInPlaceAndOnlyMisalignedOnesAreCopied)
{
    auto sample = TestSoundFont::sine (441, 1000, 44100, 60);
    const auto aligned = TestSoundFont::simple ({}, sample).build();

    // An odd-sized chunk without its pad byte ahead of the lists shifts the sample data to an
    // odd address, where 16-bit frames cannot be read in place.
    juce::MemoryOutputStream shifted;
    shifted.write (aligned.getData(), 12);
    // A 9-byte chunk: the id "junk", a little-endian size of 1 and one data byte 'x', with no pad
    // byte, so everything after it moves by an odd amount.
    shifted.write ("junk\x01\0\0\0x", 9);
    shifted.write (static_cast<const char*> (aligned.getData()) + 12, aligned.getSize() - 12);

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        bool copied;
    };
    for (const auto& c : { Case { "aligned", aligned, false }, Case { "misaligned", shifted.getMemoryBlock(), true } })
    {
        SCOPED_TRACE (c.name);
        SoundFontBank bank;
        ASSERT_TRUE (bank.loadFromMemory (c.bytes.getData(), c.bytes.getSize())) << bank.getLastError();
        bank.preparePreset (0, 0, false);
        const auto* p = bank.getPreparedSample (0);
        ASSERT_NE (p, nullptr);
        ASSERT_EQ (p->length, 1000);
        // Whether the frames are used in place or copied, the pointer the voices read from must be
        // aligned for int16.
        EXPECT_EQ (reinterpret_cast<std::uintptr_t> (p->data) % alignof (std::int16_t), 0u);
        // 1000 frames × 2 bytes = 2000 owned bytes when copied; the aligned bank plays from the
        // loaded bytes and owns none.
        EXPECT_EQ (bank.getOwnedSampleBytes(), c.copied ? 2000u : 0u);
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ (p->data[i], sample.frames[(size_t) i]) << i;
    }
}

TEST (SoundFontBank, ASampleOutsideTheSampleDataStaysUnprepared)
{
    auto sf = TestSoundFont::simple();
    auto bytes = sf.build();
    // Point the sample's end far past the data: its "shdr" record starts with its name.
    auto* data = static_cast<char*> (bytes.getData());
    const char name[] = "sample";
    auto* record = std::search (data, data + bytes.getSize(), name, name + 6);
    ASSERT_NE (record, data + bytes.getSize());
    const std::uint32_t farEnd = 0x7fffffff;
    // A shdr record holds a 20-byte name, then the start and end offsets, so bytes 24–27 are the
    // end; the load still succeeds, but preparing must skip a sample whose end lies outside the
    // data.
    std::memcpy (record + 24, &farEnd, 4);

    SoundFontBank bank;
    ASSERT_TRUE (bank.loadFromMemory (bytes.getData(), bytes.getSize()));
    bank.preparePreset (0, 0, false);
    EXPECT_EQ (bank.getPreparedSample (0), nullptr);
    EXPECT_EQ (bank.getNumPreparedSamples(), 0);
}

TEST (SoundFontBank, ACompressedBankDecodesFlacSamplesWithOrWithoutThePadByte)
{
    constexpr int frames = 4410;
    juce::AudioBuffer<float> audio (1, frames);
    for (int i = 0; i < frames; ++i)
        audio.setSample (0, i, 0.5f * std::sin (2.0f * juce::MathConstants<float>::pi * 441.0f * (float) i / 22050.0f));

    // The inner block destroys the writer before encoded is read, so the FLAC stream is complete
    // by then.
    juce::MemoryBlock encoded;
    {
        juce::FlacAudioFormat flac;
        auto* stream = new juce::MemoryOutputStream (encoded, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (stream, 22050.0, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (audio, 0, frames);
    }

    TestSoundFont::Sample sample;
    sample.encoded = encoded;
    // The header says 44100 but the stream says 22050, and the prepared rate must be 22050. The
    // loop end of 100000 is clamped to the 4410 decoded frames.
    sample.sampleRate = 44100; // the stream's own rate wins
    sample.originalPitch = 69;
    sample.loopStart = 1000;
    sample.loopEnd = 100000;
    auto sf = TestSoundFont::simple ({}, sample);
    // Major version 3 marks a bank whose samples are compressed, which isCompressed reports.
    sf.majorVersion = 3;

    for (const bool pad : { true, false })
    {
        sf.padOddChunks = pad;
        // The encoded chunk must be odd-sized, or padOddChunks would add no byte and both passes
        // would read the same layout.
        ASSERT_EQ (encoded.getSize() % 2, 1u) << "the test needs an odd-sized sample chunk";
        SoundFontBank bank;
        ASSERT_TRUE (loadBank (bank, sf)) << bank.getLastError() << (pad ? " padded" : " unpadded");
        EXPECT_TRUE (bank.isCompressed());
        bank.preparePreset (0, 0, false);
        const auto* p = bank.getPreparedSample (0);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->length, frames);
        EXPECT_DOUBLE_EQ (p->sampleRate, 22050.0);
        EXPECT_EQ (p->loopStart, 1000);
        EXPECT_EQ (p->loopEnd, frames);
        for (int i = 0; i < frames; i += 37)
            ASSERT_NEAR (p->data[i] / 32768.0f, audio.getSample (0, i), 1.0e-3) << i;
    }
}

TEST (SoundFontBank, TheSearchPrefersTheBundleAndLogsEachOutcome)
{
    test::TempDataHome home;
    const auto bundle = home.getFolder().getChildFile ("Quarvel.vst3");
    // The two copies in the bundle come first, then the system share folder, then the user's
    // application data, then a system General MIDI bank.
    const auto candidates = SoundFontBank::candidateFiles (bundle);
    ASSERT_EQ (candidates.size(), 5);
    EXPECT_EQ (candidates[0], bundle.getChildFile ("Contents/Resources/GeneralUser-GS.sf2"));
    EXPECT_EQ (candidates[1], bundle.getChildFile ("Resources/GeneralUser-GS.sf2"));
    EXPECT_EQ (candidates[2], juce::File ("/usr/share/Quarvel/GeneralUser-GS.sf2"));
    EXPECT_EQ (candidates[3], home.appData().getChildFile ("GeneralUser-GS.sf2"));
    EXPECT_EQ (candidates[4], juce::File ("/usr/share/sounds/sf2/default-GM.sf2"));

    // A damaged copy in Resources is reported and skipped; the bundle's good copy wins over the
    // application-data folder's.
    TestSoundFont::simple().writeTo (candidates[0]);
    candidates[1].getParentDirectory().createDirectory();
    candidates[1].replaceWithText ("0123456789");
    TestSoundFont::simple().writeTo (candidates[3]);

    SoundFontBank bank;
    ASSERT_TRUE (bank.searchAndLoad (candidates, bundle));
    EXPECT_EQ (bank.getPath(), candidates[0].getFullPathName());

    candidates[0].deleteFile();
    SoundFontBank second;
    ASSERT_TRUE (second.searchAndLoad (candidates, bundle));
    EXPECT_EQ (second.getPath(), candidates[3].getFullPathName());

    const auto log = test::readLog();
    EXPECT_TRUE (log.contains ("instrument bank loaded from " + candidates[0].getFullPathName()));
    EXPECT_TRUE (log.contains ("instrument bank failed: That file is not a SoundFont bank."));
    EXPECT_TRUE (log.contains ("instrument bank loaded from " + candidates[3].getFullPathName()));
}

TEST (SoundFontBank, WhenNothingLoadsTheSearchSaysWhereItLooked)
{
    test::TempDataHome home;
    const auto bundle = home.getFolder().getChildFile ("Quarvel.lv2");
    // A missing file and a directory are both skipped without a "failed" entry; only a file that
    // cannot be loaded counts as a failure.
    const juce::Array<juce::File> candidates { bundle.getChildFile ("Resources/GeneralUser-GS.sf2"), bundle /* a directory */ };
    bundle.createDirectory();

    SoundFontBank bank;
    EXPECT_FALSE (bank.searchAndLoad (candidates, bundle));
    EXPECT_FALSE (bank.isLoaded());
    // When nothing loads the log names the bundle folder, so the user can see where the bank was
    // expected.
    EXPECT_TRUE (test::readLog().contains ("instrument bank not found; audition will be silent. Looked in " + bundle.getFullPathName()));
    EXPECT_FALSE (test::readLog().contains ("instrument bank failed"));
}

TEST (SoundFontBank, TheBundleIsTheFolderOfTheRunningProgram)
{
    // A test binary is not inside a plug-in bundle, so it counts as a Standalone program.
    const auto exe = juce::File::getSpecialLocation (juce::File::currentApplicationFile);
    // The folder is the parent of the running executable, which for a test binary is the build
    // folder.
    EXPECT_EQ (SoundFontBank::bundleFolder(), exe.getParentDirectory());
}
