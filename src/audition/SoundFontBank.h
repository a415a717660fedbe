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
    place, so preparing a preset (message thread) only brings its frames into memory. A
    compressed bank's samples are decoded once each, into 16-bit frames, on the bank's own
    decoding thread, in the order the message thread asks for them; each is published a piece
    at a time. The audio thread reads presets, prepared marks, prepared samples and decoded frame
    counts without a lock: the lists never change size after loading, a mark is set only once
    its record and first frames are complete, and a frame count only grows. Decoded frames live
    as long as the bank. */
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

    /** How many frames of prepared sample s can be read so far: its whole length once it is
        decoded (or read in place), fewer while the decoding thread is still at it. Audio thread,
        after getPreparedSample; lock-free. */
    const std::atomic<std::int32_t>& getFramesReady (int s) const noexcept { return framesReady[(size_t) s]; }

    /** True while sample s is waiting for the decoding thread or being decoded by it, so a note
        that needs it can expect it soon. Any thread, lock-free. */
    bool isSampleComing (int s) const noexcept
    {
        return s >= 0 && s < (int) headers.size() && sampleStates[(size_t) s].load (std::memory_order_acquire) == sampleComing;
    }

    /** Message thread. Makes every sample the preset of (program, bank, drums) uses playable
        before it returns: its frames are read into memory (so the audio thread never waits on
        the disk), or in a compressed bank decoded whole, which can take seconds; the engine asks
        for compressed samples with requestSamples instead. */
    void preparePreset (int program, int bank, bool drums);

    /** One sample a clip or a preview will play: needed that many seconds from now. Urgent
        samples (those the notes themselves match) come before the rest of their presets. */
    struct SampleRequest
    {
        int sample = -1;
        double neededIn = 0.0;
        bool urgent = true;
    };

    /** Message thread. Makes the samples playable, most urgent first. In a compressed bank they
        are queued for the decoding thread, ahead of anything asked for earlier, and this returns
        at once; otherwise they are prepared before it returns. */
    void requestSamples (const std::vector<SampleRequest>& wanted);

    /** Waits up to timeoutMs until no requested sample is left to decode; true when none is
        (tests and tools that render offline). */
    bool waitUntilDecoded (int timeoutMs) const;

    /** Holds the decoding thread between pieces until called with false (tests use it to see
        what the audio thread does meanwhile). Message thread. */
    void setDecodingPaused (bool paused);

    /** How many samples have been prepared whole since loading (each is prepared once). */
    int getNumPreparedSamples() const noexcept { return numPrepared.load (std::memory_order_acquire); }

    /** Bytes the prepared samples hold of their own (decoded or copied frames); frames played in
        place from the mapped file are not counted. */
    std::size_t getOwnedSampleBytes() const noexcept { return ownedSampleBytes.load (std::memory_order_acquire); }

private:
    class Decoder;
    friend class Decoder;

    enum SampleState : std::uint8_t
    {
        sampleIdle = 0, // never asked for, or its decoding failed (asked for again, it is retried)
        sampleComing = 1,
        sampleDone = 2
    };

    bool parse (const std::uint8_t* bytes, size_t numBytes);
    bool fail (const juce::String& message);
    void clearTables();
    void buildPresetIndex();
    void prepareSample (int s);
    void publish (int s, const std::int16_t* frames, std::int64_t length, std::int64_t loopStart, std::int64_t loopEnd,
                  double rate, std::int64_t ready);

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
    std::unique_ptr<std::atomic<std::int32_t>[]> framesReady;
    std::unique_ptr<std::atomic<std::uint8_t>[]> sampleStates;
    std::atomic<int> numPrepared { 0 };
    std::atomic<std::size_t> ownedSampleBytes { 0 };

    // (bank, program, preset index) sorted, so exact lookups are a binary search.
    struct PresetKey
    {
        int bank, program, index;
    };
    std::vector<PresetKey> presetIndex;
    int firstMelodic = -1, firstDrums = -1;

    juce::CriticalSection preparationLock;
    // Started at the first compressed sample asked for; stopped before anything it uses goes.
    std::unique_ptr<Decoder> decoder;

    JUCE_DECLARE_NON_COPYABLE (SoundFontBank)
};
} // namespace quarvel
