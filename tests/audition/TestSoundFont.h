#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace quarvel::test
{
/** Builds small SoundFont 2 files in memory, so each bank rule can be shown with a bank of a
    few zones. Generators are written exactly as given, in order. */
struct TestSoundFont
{
    struct Generator
    {
        std::uint16_t number;
        std::uint16_t amount;
    };

    struct Zone
    {
        std::vector<Generator> generators;
    };

    struct Preset
    {
        int program = 0, bank = 0;
        std::vector<Zone> zones;
    };

    struct Instrument
    {
        std::vector<Zone> zones;
    };

    struct Sample
    {
        std::vector<std::int16_t> frames; // 16-bit banks
        juce::MemoryBlock encoded; // compressed banks: one encoded audio file
        std::uint32_t loopStart = 0, loopEnd = 0; // relative to the sample's start
        std::uint32_t sampleRate = 44100;
        std::uint8_t originalPitch = 60;
        std::int8_t pitchCorrection = 0;
    };

    std::vector<Preset> presets;
    std::vector<Instrument> instruments;
    std::vector<Sample> samples;
    int majorVersion = 2;
    bool withSampleList = true;
    bool withPresetList = true;
    bool padOddChunks = true; // some writers leave the pad byte out

    static Generator gen (int number, int amount) { return { (std::uint16_t) number, (std::uint16_t) (std::int16_t) amount }; }
    static Generator range (int number, int low, int high) { return { (std::uint16_t) number, (std::uint16_t) (low | (high << 8)) }; }
    static Generator keyRange (int low, int high) { return range (43, low, high); }
    static Generator velRange (int low, int high) { return range (44, low, high); }
    static Generator instrument (int index) { return gen (41, index); }
    static Generator sampleId (int index) { return gen (53, index); }

    /** A sine of the given frequency, amplitude 0.5, with a loop over whole periods. */
    static Sample sine (double frequency, int frames, std::uint32_t rate, std::uint8_t pitch);

    /** The whole bank file. */
    juce::MemoryBlock build() const;

    /** Writes the bank to file and returns it. */
    juce::File writeTo (const juce::File& file) const;

    /** A one-preset bank (program 0, bank 0) with one instrument zone over one sample. */
    static TestSoundFont simple (std::vector<Generator> instrumentGenerators = {}, Sample sample = sine (440.0, 44100, 44100, 69));
};
} // namespace quarvel::test
