#pragma once

#include "audition/BankPreset.h"
#include "audition/PreparedSample.h"
#include "audition/SampleHeader.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <vector>

namespace quarvel
{
/** The General MIDI SoundFont bank that auditioned notes play from.

    Loaded once, on the thread that builds the processor: the file is memory-mapped, checked and
    its presets are flattened into self-contained zones. Voices play the bank's 16-bit frames in
    place, so preparePreset (message thread) only brings a preset's frames into memory, or decodes
    them once in a compressed bank; the audio thread reads presets, prepared marks and prepared
    samples without a lock, relying on the lists never changing size after loading and on a mark
    being set only once its sample is complete. */
class SoundFontBank
{
public:
    static constexpr const char* bankFileName = "GeneralUser-GS.sf2";
    static constexpr std::int64_t maxCompressedFrames = 16777216;

    SoundFontBank();
    ~SoundFontBank();

    //==============================================================================
    /** The folder the plug-in was loaded from: the .vst3 or .lv2 bundle holding the binary,
        or the Standalone executable's folder. */
    static juce::File bundleFolder();

    /** The places looked in, in order, for a plug-in loaded from bundle. */
    static juce::Array<juce::File> candidateFiles (const juce::File& bundle);

    /** Tries each existing candidate of bundleFolder() in turn, logging the outcome. */
    bool searchAndLoad();

    /** Tries each existing file of candidates in turn; bundle is named in the final warning. */
    bool searchAndLoad (const juce::Array<juce::File>& candidates, const juce::File& bundle);

    /** Maps and reads one bank file. On failure getLastError() says why. */
    bool load (const juce::File& file);

    /** Reads a bank from a copy of the given bytes instead of a mapped file (tools, fuzzing). */
    bool loadFromMemory (const void* bytes, size_t numBytes);

    //==============================================================================
    bool isLoaded() const noexcept { return loaded; }
    const juce::String& getLastError() const noexcept { return lastError; }
    const juce::String& getPath() const noexcept { return path; }
    bool isCompressed() const noexcept { return compressed; }

    const std::vector<BankPreset>& getPresets() const noexcept { return presets; }
    const std::vector<SampleHeader>& getSampleHeaders() const noexcept { return headers; }
    int getNumSamples() const noexcept { return (int) headers.size(); }

    /** The preset a note of (program, bank, drums) plays, falling back to bank 0 and then to
        the first preset of bank 0 (or of the drum bank); null when there is none. Any thread. */
    const BankPreset* findPreset (int program, int bank, bool drums) const noexcept;

    /** The prepared sample s, or null while it is not prepared. Any thread, lock-free. */
    const PreparedSample* getPreparedSample (int s) const noexcept
    {
        if (s < 0 || s >= (int) headers.size())
            return nullptr;
        return marks[(size_t) s].load (std::memory_order_acquire) != nullptr ? &prepared[(size_t) s] : nullptr;
    }

    /** Message thread. Makes every sample the preset of (program, bank, drums) uses playable:
        its frames are read into memory now, so the audio thread never waits on the disk. */
    void preparePreset (int program, int bank, bool drums);

    /** How many samples have been prepared since loading (each is prepared once). */
    int getNumPreparedSamples() const noexcept { return numPrepared; }

    /** Bytes the prepared samples hold of their own (decoded or copied frames); frames played in
        place from the mapped file are not counted. */
    std::size_t getOwnedSampleBytes() const noexcept { return ownedSampleBytes; }

private:
    bool parse (const std::uint8_t* bytes, size_t numBytes);
    bool fail (const juce::String& message);
    void clearTables();
    void buildPresetIndex();
    void prepareSample (int s);

    juce::String path, lastError;
    std::unique_ptr<juce::MemoryMappedFile> mapping;
    juce::MemoryBlock memoryCopy;
    const std::uint8_t* sampleData = nullptr;
    size_t sampleDataSize = 0;
    bool compressed = false;
    bool framesInPlace = false; // the sample data can be read as 16-bit frames where it lies
    bool loaded = false;

    std::vector<BankPreset> presets;
    std::vector<SampleHeader> headers;
    std::vector<PreparedSample> prepared;
    std::unique_ptr<std::atomic<const std::int16_t*>[]> marks;
    int numPrepared = 0;
    std::size_t ownedSampleBytes = 0;

    // (bank, program, preset index) sorted, so exact lookups are a binary search.
    struct PresetKey
    {
        int bank, program, index;
    };
    std::vector<PresetKey> presetIndex;
    int firstMelodic = -1, firstDrums = -1;

    juce::CriticalSection preparationLock;

    JUCE_DECLARE_NON_COPYABLE (SoundFontBank)
};
} // namespace quarvel
