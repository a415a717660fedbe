/*
 * Loads a SoundFont bank from a mapped file or a copy in memory, walks its RIFF chunks, and
 * flattens its preset, instrument and sample tables into BankPresets whose zones carry every
 * resolved value. parse fills the sample headers, the per-sample atomic arrays (marks,
 * framesReady, sampleStates) and the sorted preset index, which findPreset searches with
 * fallbacks. In an uncompressed bank, preparePreset and requestSamples prepare samples on the
 * message thread under preparationLock, either pointing into the bank's own bytes or copying them.
 * In a compressed bank they queue samples for the Decoder thread, which decodes them piece by
 * piece. Both paths end in publish, and a successful load or loadFromMemory must come before any
 * of these calls does anything.
 */
#include "audition/SoundFontBank.h"
#include "platform/Mp3AudioFormat.h"
#include "services/AppFolders.h"
#include "services/Log.h"
#include "services/ThreadChecks.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <tuple>
#include <vector>

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
 #include <sys/mman.h>
#endif

namespace quarvel
{
namespace
{
// Little-endian values are built byte by byte, so they read correctly at any alignment and on any
// host byte order.
std::uint16_t readU16 (const std::uint8_t* p) noexcept { return (std::uint16_t) (p[0] | (p[1] << 8)); }
std::int16_t readS16 (const std::uint8_t* p) noexcept { return (std::int16_t) readU16 (p); }

std::uint32_t readU32 (const std::uint8_t* p) noexcept
{
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24);
}

// Compares exactly four bytes, so p must have four readable bytes.
bool isId (const std::uint8_t* p, const char* id) noexcept { return std::memcmp (p, id, 4) == 0; }

/** Chunk ids a SoundFont holds, used only to tell whether an odd-sized chunk was padded. */
bool isKnownId (const std::uint8_t* p) noexcept
{
    // Only walkChunks' padding guess reads this list; an id missing from it makes that guess keep
    // the pad byte.
    static const char* const known[] = { "LIST", "ifil", "isng", "INAM", "irom", "iver", "ICRD", "IENG", "IPRD",
                                         "ICOP", "ICMT", "ISFT", "smpl", "sm24", "phdr", "pbag", "pmod", "pgen",
                                         "inst", "ibag", "imod", "igen", "shdr" };
    for (const auto* id : known)
        if (isId (p, id))
            return true;
    return false;
}

/** Walks the RIFF chunks of one region, calling handle (id, data, size) for each whole chunk.

    An odd-sized chunk is followed by a pad byte, except in files whose writer left it out (the
    compressed banks MuseScore ships): there the next chunk id stands right after the data. */
template <typename Handler>
void walkChunks (const std::uint8_t* region, size_t regionSize, Handler&& handle)
{
    size_t offset = 0;
    // Each chunk needs eight bytes for its id and size, so a shorter tail ends the walk.
    while (regionSize - offset >= 8)
    {
        const auto* header = region + offset;
        const size_t size = readU32 (header + 4);
        const size_t remaining = regionSize - offset - 8;
        // A chunk claiming more than what is left ends the walk; the chunks before it have already
        // been handled.
        if (size > remaining)
            return;

        handle (header, header + 8, size);

        // Odd sizes are rounded up for the pad byte: size 5 advances 8 + 5 + 1 = 14 bytes.
        size_t advance = 8 + size + (size & 1);
        if ((size & 1) != 0)
        {
            const size_t unpadded = offset + 8 + size;
            const bool paddedFits = advance < regionSize - offset && regionSize - (offset + advance) >= 4;
            const bool unpaddedFits = regionSize - unpadded >= 4;
            // The pad byte is dropped only when a known id stands right after the data and none
            // stands after the pad; when both places hold a known id, the padded reading wins.
            if (unpaddedFits && isKnownId (region + unpadded) && ! (paddedFits && isKnownId (region + offset + advance)))
                advance -= 1;
        }

        // Stops when the next chunk would start at or past the end, which also keeps offset from
        // passing regionSize.
        if (advance >= regionSize - offset)
            return;
        offset += advance;
    }
}

// Records stay in the copied preset data; count includes each table's closing record, which the
// parse loops use only as an end marker.
struct Table
{
    const std::uint8_t* data = nullptr;
    int count = 0;
};

struct Tables
{
    Table phdr, pbag, pgen, inst, ibag, igen, shdr;
};

/** A zone's running values while its generators are applied. */
struct ZoneValues
{
    BankZone zone;
    int instrument = -1;
    bool hasSample = false;
};

// Turns the amount into seconds as a power of two: 0 gives 1 s, -1200 gives 0.5 s, 2400 gives 4 s;
// anything below -11999 gives exactly zero.
float envelopeSeconds (int amount) noexcept
{
    return amount < -11999 ? 0.0f : (float) std::pow (2.0, amount / 1200.0);
}

// The amount is tenths of a decibel below full level: 200 gives 10^-1 = 0.1; 0 or less keeps full
// level and 1000 or more gives silence.
float sustainLevel (int amount) noexcept
{
    if (amount <= 0)
        return 1.0f;
    if (amount >= 1000)
        return 0.0f;
    return (float) std::pow (10.0, -amount / 200.0);
}

int addClamped (int a, int b) noexcept
{
    // Widened to 64 bits so the sum of two ints cannot overflow before it is clamped back into int
    // range.
    const auto sum = (std::int64_t) a + b;
    return (int) std::clamp<std::int64_t> (sum, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
}

// A record is a 16-bit number and a 16-bit amount, read as signed, unsigned or two range bytes.
// Most cases overwrite a field, but attenuation and both tunings add, so when an instrument zone
// starts from its preset zone's values the two levels sum for those and the instrument wins for
// the rest.
void applyGenerator (ZoneValues& v, const std::uint8_t* record, bool presetLevel) noexcept
{
    const auto number = readU16 (record);
    const int amount = readS16 (record + 2);
    const int unsignedAmount = readU16 (record + 2);
    const int lowByte = record[2], highByte = record[3];
    auto& z = v.zone;

    switch (number)
    {
        case 17:
            // An amount of 250 gives 0.5, right of centre; amounts beyond 500 either way are
            // clamped to the ends.
            z.pan = std::clamp ((float) amount / 500.0f, -1.0f, 1.0f);
            break;
        case 34:
            z.attack = envelopeSeconds (amount);
            break;
        case 35:
            z.hold = envelopeSeconds (amount);
            break;
        case 36:
            z.decay = envelopeSeconds (amount);
            break;
        case 37:
            z.sustain = sustainLevel (amount);
            break;
        case 38:
            z.release = envelopeSeconds (amount);
            break;
        case 41:
            // Instruments are chosen only at preset level; an instrument zone naming one is
            // ignored.
            if (presetLevel) v.instrument = unsignedAmount;
            break;
        case 43:
            // Low byte is the lower bound and high byte the upper; an empty range is not rejected
            // here but by the intersection in parse.
            z.keyLow = lowByte;
            z.keyHigh = highByte;
            break;
        case 44:
            z.velocityLow = lowByte;
            z.velocityHigh = highByte;
            break;
        case 48:
            // Tenths of a decibel, added to what the zone already holds: 60 adds 6 dB.
            z.attenuation += (float) amount / 10.0f;
            break;
        case 51:
            z.coarseTune = addClamped (z.coarseTune, amount);
            break;
        case 52:
            z.fineTune = addClamped (z.fineTune, amount);
            break;
        case 53:
            // A sample is taken only at instrument level, and hasSample is what marks the zone
            // playable rather than global.
            if (! presetLevel)
            {
                z.sampleIndex = unsignedAmount;
                v.hasSample = true;
            }
            break;
        case 54:
            // Loops when the low two bits are 1 or 3; 0 and 2 leave looping off.
            if (! presetLevel) z.loop = ((amount & 3) == 1 || (amount & 3) == 3);
            break;
        case 58:
            // A negative amount leaves the root key as it was, -1 by default, so the sample's own
            // pitch is used.
            if (! presetLevel && amount >= 0) z.rootKey = amount;
            break;
        default:
            break;
    }
}

/** Reads a range of the mapped bank into memory: the kernel is asked for the whole range at
    once, then one byte of each page is touched, so the audio thread later finds every frame in
    memory instead of waiting for the disk. */
void bringIntoMemory (const std::uint8_t* bytes, size_t size) noexcept
{
    // An empty range returns at once, because the last touch below reads bytes + size - 1.
    if (size == 0)
        return;
    constexpr size_t page = 4096;
#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    // madvise needs a page-aligned start, so the address is rounded down to a 4096-byte boundary
    // and the length grows by the bytes that rounding added.
    const auto first = reinterpret_cast<std::uintptr_t> (bytes) & ~(std::uintptr_t) (page - 1);
    const auto last = reinterpret_cast<std::uintptr_t> (bytes) + size;
    ::madvise (reinterpret_cast<void*> (first), (size_t) (last - first), MADV_WILLNEED);
#endif
    std::uint8_t sum = 0;
    // The reads go through volatile so the compiler keeps every touch; the last byte is read
    // separately because the stride can step past the start of the final page.
    for (size_t offset = 0; offset < size; offset += page)
        sum = (std::uint8_t) (sum + *static_cast<const volatile std::uint8_t*> (bytes + offset));
    sum = (std::uint8_t) (sum + *static_cast<const volatile std::uint8_t*> (bytes + size - 1));
    juce::ignoreUnused (sum);
}

// Each bag record is four bytes, its first 16 bits the index of its first generator.
int bagGenerator (const Table& bags, int b) noexcept { return readU16 (bags.data + (size_t) b * 4); }

// Bag b's generators run up to the next bag's first index, capped at gens.count; callers keep b +
// 1 below bags.count so that next bag can be read.
void applyBagGenerators (ZoneValues& v, const Table& bags, const Table& gens, int b, bool presetLevel) noexcept
{
    const int first = bagGenerator (bags, b);
    const int last = std::min (bagGenerator (bags, b + 1), gens.count);
    for (int g = first; g < last; ++g)
        applyGenerator (v, gens.data + (size_t) g * 4, presetLevel);
}

/** A reader for one compressed sample: the formats the framework offers, in a fixed order, then
    the system's mp3 decoder; null when none reads the bytes. */
std::unique_ptr<juce::AudioFormatReader> readerFor (const std::uint8_t* bytes, size_t size)
{
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    Mp3AudioFormat mp3;
    juce::AudioFormat* formats[] = { &wav, &aiff, &flac, &ogg, &mp3 };

    // Each format gets a fresh stream: with the second argument true, a format that fails deletes
    // the stream and a reader that succeeds owns it. The stream does not copy the bytes, so the
    // bank's sample data must outlive the reader.
    for (auto* format : formats)
    {
        auto* stream = new juce::MemoryInputStream (bytes, size, false);
        if (std::unique_ptr<juce::AudioFormatReader> reader { format->createReaderFor (stream, true) })
            return reader;
    }
    return nullptr;
}

/** Decodes count frames of the first channel from frame `from` into 16-bit frames, the
    resolution the bank's samples had before they were compressed, so one voice loop serves every
    bank. False when the reader failed. */
bool decodeFrames (juce::AudioFormatReader& reader, std::int64_t from, int count, std::int16_t* out, std::vector<float>& scratch)
{
    // scratch must hold at least count floats; zero-filling first leaves any frames the reader
    // does not supply silent.
    std::fill (scratch.begin(), scratch.begin() + count, 0.0f);
    // The null entry ends the channel list, so only the first channel is read.
    float* channels[] = { scratch.data(), nullptr };
    const bool read = reader.read (channels, 1, from, count);
    for (int i = 0; i < count; ++i)
    {
        // Full scale 1.0 maps to 32768 and is clamped to 32767; -1.0 gives -32768; NaN or infinity
        // becomes 0.
        const auto scaled = std::round ((double) scratch[(size_t) i] * 32768.0);
        out[i] = (std::int16_t) std::clamp (std::isfinite (scaled) ? scaled : 0.0, -32768.0, 32767.0);
    }
    return read;
}
} // namespace

//==============================================================================
/** The compressed bank's decoding thread. The message thread queues samples with the time each
    is needed; the thread decodes them a piece at a time, always the piece due soonest (samples
    the notes match before the rest of their presets, and of those the newest request's first),
    keeping a few samples open at once so that every sample a clip starts with is playable after
    its first piece rather than after the whole of the samples before it. */
class SoundFontBank::Decoder : private juce::Thread
{
public:
    // A small first piece makes a sample playable early; later pieces are larger so each wake of
    // the thread does more work.
    static constexpr int firstPiece = 4096; // frames: about 0.09 s of a 44.1 kHz sample
    // run sizes its scratch buffer to this, so no piece may be larger.
    static constexpr int piece = 16384;
    // Samples the notes match all start at once (each open sample holds its decoder's state);
    // the rest of their presets are decoded a few at a time.
    static constexpr size_t maxOpenForTheRest = 4;

    // One priority slot per sample header, so the bank's headers must be filled before the decoder
    // is made; the thread starts at once.
    explicit Decoder (SoundFontBank& owner) : juce::Thread ("Quarvel sample decoder"), bank (owner)
    {
        priorities.resize (bank.headers.size());
        startThread();
    }

    ~Decoder() override
    {
        // Setting the exit flag and then notifying wakes a thread sleeping in its idle wait;
        // stopThread (-1) then waits with no time limit.
        signalThreadShouldExit();
        notify();
        // A piece takes milliseconds, and the thread looks for the exit between pieces.
        stopThread (-1);
    }

    // Every call raises the generation, so its samples sort ahead of those from earlier calls.
    void request (const std::vector<SampleRequest>& wanted)
    {
        const auto now = juce::Time::getMillisecondCounterHiRes() / 1000.0;
        {
            const juce::ScopedLock sl (lock);
            ++generation;
            for (const auto& r : wanted)
            {
                // Out-of-range samples and ones already decoded are ignored.
                if (r.sample < 0 || r.sample >= (int) priorities.size()
                    || bank.sampleStates[(size_t) r.sample].load (std::memory_order_acquire) == sampleDone)
                    continue;

                auto& p = priorities[(size_t) r.sample];
                if (p.queued && p.generation == generation)
                    continue; // listed sooner in this same request

                // A sample queued by an earlier call takes this call's tier, generation and time
                // but is not queued twice.
                p.tier = r.urgent ? 0 : 1;
                p.generation = generation;
                // A delay that is zero, negative or not finite means now: neededIn 2.5 at now =
                // 100 gives neededAt 102.5.
                p.neededAt = now + (r.neededIn > 0.0 && std::isfinite (r.neededIn) ? r.neededIn : 0.0);
                if (! p.queued)
                {
                    p.queued = true;
                    queue.push_back (r.sample);
                    // Marked as coming before the lock is released, so isSampleComing already
                    // holds when request returns.
                    bank.sampleStates[(size_t) r.sample].store (sampleComing, std::memory_order_release);
                }
            }
        }
        // Notified after the lock is released, so the woken thread does not block on it at once.
        notify();
    }

    /** Waits until none of samples is queued or being decoded (they are prepared or failed). */
    void waitFor (const std::vector<int>& samples) const
    {
        // Also stops once decoding is paused, since a paused thread settles nothing; it wakes on
        // each settle and polls every 50 ms.
        const auto anyComing = [&] {
            return std::any_of (samples.begin(), samples.end(), [this] (int s) { return bank.isSampleComing (s); });
        };
        while (anyComing() && ! isPaused())
            settled.wait (50);
    }

    // True as soon as the queue is empty, false once the timeout passes; each wait lasts at most
    // 50 ms, rounded up, so 0.3 ms left waits 1 ms.
    bool waitUntilIdle (int timeoutMs) const
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
        for (;;)
        {
            {
                const juce::ScopedLock sl (lock);
                if (queue.empty())
                    return true;
            }
            const auto left = end - juce::Time::getMillisecondCounterHiRes();
            if (left <= 0.0)
                return false;
            settled.wait ((int) std::ceil (std::min (left, 50.0)));
        }
    }

    void setPaused (bool shouldPause)
    {
        {
            const juce::ScopedLock sl (lock);
            paused = shouldPause;
        }
        notify();
    }

private:
    // Tier 0 is urgent and sorts first; queued mirrors whether the sample is in the queue.
    struct Priority
    {
        int tier = 1;
        std::uint64_t generation = 0;
        double neededAt = 0.0; // seconds on the millisecond counter's clock
        bool queued = false;
    };

    /** A sample being decoded (this thread only). */
    struct Open
    {
        // done counts frames already written; rate turns done into seconds for next.
        std::unique_ptr<juce::AudioFormatReader> reader;
        std::int64_t length = 0, done = 0;
        double rate = 44100.0;
    };

    bool isPaused() const
    {
        const juce::ScopedLock sl (lock);
        return paused;
    }

    void run() override
    {
        // One buffer of the largest piece, reused for every piece.
        std::vector<float> scratch ((size_t) piece);
        while (! threadShouldExit())
        {
            const auto s = next();
            // With nothing to do, the thread sleeps up to 500 ms or until notify.
            if (s < 0)
                wait (500);
            else
                decodePiece (s, scratch);
        }
    }

    /** The queued sample whose next frames are due soonest, or -1. */
    int next() const
    {
        const juce::ScopedLock sl (lock);
        if (paused)
            return -1;

        int best = -1;
        std::tuple<int, std::uint64_t, double> bestKey;
        // Once four samples are open, unopened tier-1 samples wait; tier-0 samples may still open,
        // so the open map can grow past four.
        const bool roomToOpen = open.size() < maxOpenForTheRest;
        for (const auto s : queue)
        {
            const auto it = open.find (s);
            const auto& p = priorities[(size_t) s];
            if (it == open.end() && ! roomToOpen && p.tier != 0)
                continue;
            const double playedBy = it == open.end() ? 0.0 : (double) it->second.done / it->second.rate;
            // Compares tier, then newer generation first (subtracted from the maximum so newer is
            // smaller), then when the next frames are due: with both needed at 10 s, a sample with
            // 44100 frames done at 44.1 kHz keys 11.0 and a fresh one 10.0, so the fresh one goes
            // first.
            const auto key = std::make_tuple (p.tier, std::numeric_limits<std::uint64_t>::max() - p.generation, p.neededAt + playedBy);
            if (best < 0 || key < bestKey)
            {
                best = s;
                bestKey = key;
            }
        }
        return best;
    }

    void decodePiece (int s, std::vector<float>& scratch)
    {
        auto& h = bank.headers[(size_t) s];
        auto it = open.find (s);
        if (it == open.end())
        {
            std::unique_ptr<juce::AudioFormatReader> reader;
            // Here start and end are byte offsets into the sample data; a range outside it gets no
            // reader.
            if (h.start < h.end && h.end <= bank.sampleDataSize)
                reader = readerFor (bank.sampleData + h.start, h.end - h.start);
            const auto length = reader != nullptr ? std::min<std::int64_t> (reader->lengthInSamples, maxCompressedFrames) : 0;
            if (length < 1)
            {
                // No reader or no frames settles the sample as failed, returning it to idle.
                settle (s, false);
                return;
            }

            // Room for every frame from the start, so published frames never move.
            h.data.assign ((size_t) length, 0);
            // The reader's rate is used, or the header's rate when the reader reports none.
            const auto rate = reader->sampleRate > 0.0 ? reader->sampleRate : (double) h.sampleRate;
            it = open.emplace (s, Open { std::move (reader), length, 0, rate }).first;
        }

        auto& o = it->second;
        // The first piece is 4096 frames, later ones 16384, never past the end: 10000 frames
        // decode as 4096, then 5904.
        const auto count = (int) std::min<std::int64_t> (o.length - o.done, o.done == 0 ? firstPiece : piece);
        const bool read = decodeFrames (*o.reader, o.done, count, h.data.data() + o.done, scratch);
        const bool first = o.done == 0;
        // A stream that fails part way leaves the rest of its frames silent.
        o.done = read ? o.done + count : o.length;

        // The first piece publishes the whole record with only its frames counted ready; later
        // pieces raise framesReady with release order after their frames are written.
        if (first)
            bank.publish (s, h.data.data(), o.length, h.loopStart, h.loopEnd, o.rate, o.done);
        else
            bank.framesReady[(size_t) s].store ((std::int32_t) o.done, std::memory_order_release);

        if (o.done >= o.length)
        {
            // Counted only once every frame is in.
            bank.ownedSampleBytes.fetch_add (h.data.size() * sizeof (std::int16_t), std::memory_order_acq_rel);
            bank.numPrepared.fetch_add (1, std::memory_order_acq_rel);
            open.erase (it);
            settle (s, true);
        }
    }

    // Leaves the queue, clears queued and stores the final state together under the lock, then
    // wakes any waiter.
    void settle (int s, bool decoded)
    {
        {
            const juce::ScopedLock sl (lock);
            if (const auto it = std::find (queue.begin(), queue.end(), s); it != queue.end())
                queue.erase (it);
            priorities[(size_t) s].queued = false;
            bank.sampleStates[(size_t) s].store (decoded ? sampleDone : sampleIdle, std::memory_order_release);
        }
        settled.signal();
    }

    SoundFontBank& bank;
    juce::CriticalSection lock; // the queue, priorities, generation and pause; never the audio thread
    std::vector<int> queue;
    std::vector<Priority> priorities;
    std::uint64_t generation = 0;
    bool paused = false;
    // Touched only by the decoding thread, so it needs no lock.
    std::map<int, Open> open;
    // Signalled after each settle; waiters also poll, so a missed signal only delays them.
    juce::WaitableEvent settled;

    JUCE_DECLARE_NON_COPYABLE (Decoder)
};

//==============================================================================
SoundFontBank::SoundFontBank() = default;

SoundFontBank::~SoundFontBank()
{
    // The decoder is destroyed first, so its thread stops before the headers and sample bytes it
    // reads are destroyed with the other members.
    decoder.reset();
}

// Walks up from the binary to the nearest folder ending in .vst3 or .lv2; when there is none, the
// binary's own folder is used.
juce::File SoundFontBank::bundleFolder()
{
    const auto binary = juce::File::getSpecialLocation (juce::File::currentApplicationFile);

    for (auto folder = binary.getParentDirectory(); ! folder.isRoot(); folder = folder.getParentDirectory())
        if (folder.hasFileExtension (".vst3") || folder.hasFileExtension (".lv2"))
            return folder;

    return binary.getParentDirectory();
}

juce::Array<juce::File> SoundFontBank::candidateFiles (const juce::File& bundle)
{
    // The order is the search order; the first file that loads wins.
    return {
        bundle.getChildFile ("Contents/Resources").getChildFile (bankFileName),
        bundle.getChildFile ("Resources").getChildFile (bankFileName),
        juce::File ("/usr/share/Quarvel").getChildFile (bankFileName),
        appDataFolder().getChildFile (bankFileName),
        // A fresh install sounds at once with the distribution's General MIDI bank.
        juce::File ("/usr/share/sounds/sf2/default-GM.sf2"),
    };
}

bool SoundFontBank::searchAndLoad()
{
    const auto bundle = bundleFolder();
    return searchAndLoad (candidateFiles (bundle), bundle);
}

bool SoundFontBank::searchAndLoad (const juce::Array<juce::File>& candidates, const juce::File& bundle)
{
    for (const auto& candidate : candidates)
    {
        // Missing files are skipped quietly; a file that exists but fails is logged and the search
        // goes on.
        if (! candidate.existsAsFile())
            continue;

        if (load (candidate))
        {
            log ("info", "instrument bank loaded from " + candidate.getFullPathName());
            return true;
        }

        log ("warn", "instrument bank failed: " + lastError);
    }

    log ("warn", "instrument bank not found; audition will be silent. Looked in " + bundle.getFullPathName());
    return false;
}

// Returns false so callers can end with return fail (...).
bool SoundFontBank::fail (const juce::String& message)
{
    lastError = message;
    loaded = false;
    return false;
}

void SoundFontBank::clearTables()
{
    // The decoder goes first so its thread stops reading headers and sample data before they are
    // cleared; the mapping and memory copy are left to the caller.
    decoder.reset();
    presets.clear();
    headers.clear();
    prepared.clear();
    marks.reset();
    framesReady.reset();
    sampleStates.reset();
    presetIndex.clear();
    firstMelodic = firstDrums = -1;
    sampleData = nullptr;
    sampleDataSize = 0;
    compressed = false;
    framesInPlace = false;
    numPrepared = 0;
    ownedSampleBytes = 0;
}

bool SoundFontBank::load (const juce::File& file)
{
    loaded = false;
    lastError = {};
    path = file.getFullPathName();

    if (! file.existsAsFile())
        return fail ("The instrument bank is missing: " + path);

    // Tables are cleared, stopping the decoder, before the old mapping or copy their pointers lead
    // into is released.
    clearTables();
    memoryCopy.reset();
    mapping.reset();
    mapping = std::make_unique<juce::MemoryMappedFile> (file, juce::MemoryMappedFile::readOnly);

    // A file that cannot be mapped is dropped and reported as not a bank.
    if (mapping->getData() == nullptr)
    {
        mapping.reset();
        return fail ("That file is not a SoundFont bank.");
    }

    return parse (static_cast<const std::uint8_t*> (mapping->getData()), mapping->getSize());
}

bool SoundFontBank::loadFromMemory (const void* bytes, size_t numBytes)
{
    loaded = false;
    lastError = {};
    path = {};
    clearTables();
    mapping.reset();
    // The bytes are copied, so the caller's buffer need not outlive the bank; sample data will
    // point into this copy.
    memoryCopy.replaceAll (bytes, numBytes);
    return parse (static_cast<const std::uint8_t*> (memoryCopy.getData()), memoryCopy.getSize());
}

bool SoundFontBank::parse (const std::uint8_t* bytes, size_t numBytes)
{
    // Twelve bytes are checked: the RIFF id, its size field (ignored) and the sfbk form; the walk
    // covers the whole rest of the buffer.
    if (bytes == nullptr || numBytes < 12 || ! isId (bytes, "RIFF") || ! isId (bytes + 8, "sfbk"))
        return fail ("That file is not a SoundFont bank.");

    bool foundSamples = false;
    juce::MemoryBlock presetData;

    walkChunks (bytes + 12, numBytes - 12, [&] (const std::uint8_t* header, const std::uint8_t* data, size_t size) {
        // Only LIST chunks matter at the top level; the first four bytes of a list's data name it.
        if (! isId (header, "LIST") || size < 4)
            return;

        const auto* content = data + 4;
        const auto contentSize = size - 4;

        if (isId (data, "INFO"))
        {
            walkChunks (content, contentSize, [&] (const std::uint8_t* sub, const std::uint8_t* subData, size_t subSize) {
                if (isId (sub, "ifil") && subSize >= 2)
                    compressed = readU16 (subData) >= 3;
            });
        }
        else if (isId (data, "sdta"))
        {
            walkChunks (content, contentSize, [&] (const std::uint8_t* sub, const std::uint8_t* subData, size_t subSize) {
                if (isId (sub, "smpl"))
                {
                    // Points into the mapping or memory copy without copying; a later smpl chunk
                    // replaces an earlier one.
                    sampleData = subData;
                    sampleDataSize = subSize;
                    foundSamples = true;
                }
            });
        }
        else if (isId (data, "pdta"))
        {
            // Copied and appended, so several pdta lists are joined. The tables below point into
            // presetData, which lives only during parse, so everything read from them must be
            // finished before parse returns.
            presetData.append (content, contentSize);
        }
    });

    if (! foundSamples || presetData.isEmpty())
        return fail ("The bank is missing its sample or preset data.");

    Tables t;
    const auto* pdta = static_cast<const std::uint8_t*> (presetData.getData());

    walkChunks (pdta, presetData.getSize(), [&] (const std::uint8_t* header, const std::uint8_t* data, size_t size) {
        const auto take = [&] (Table& table, size_t recordSize) {
            table.data = data;
            // Only whole records count; a trailing partial record is ignored.
            table.count = (int) std::min<size_t> (size / recordSize, (size_t) std::numeric_limits<int>::max());
        };

        if (isId (header, "phdr")) take (t.phdr, 38);
        else if (isId (header, "pbag")) take (t.pbag, 4);
        else if (isId (header, "pgen")) take (t.pgen, 4);
        else if (isId (header, "inst")) take (t.inst, 22);
        else if (isId (header, "ibag")) take (t.ibag, 4);
        else if (isId (header, "igen")) take (t.igen, 4);
        else if (isId (header, "shdr")) take (t.shdr, 46);
    });

    // Each table ends with a closing record, so fewer than two records means no real entry.
    if (t.phdr.count < 2 || t.inst.count < 2 || t.shdr.count < 2)
        return fail ("The bank's preset tables are incomplete.");

    // The closing sample record is not a sample.
    const auto numSamples = (size_t) t.shdr.count - 1;
    headers.resize (numSamples);
    for (size_t s = 0; s < numSamples; ++s)
    {
        const auto* r = t.shdr.data + s * 46;
        auto& h = headers[s];
        h.start = readU32 (r + 20);
        h.end = readU32 (r + 24);
        h.loopStart = readU32 (r + 28);
        h.loopEnd = readU32 (r + 32);
        const auto rate = readU32 (r + 36);
        // Rates beyond the int range would turn negative and play backwards out of the sample.
        h.sampleRate = rate == 0 ? 44100 : (int) std::min<std::uint32_t> (rate, (std::uint32_t) std::numeric_limits<int>::max());
        h.originalPitch = r[40];
        // The correction is a signed byte: 251 reads as -5 cents.
        h.pitchCorrection = (std::int8_t) r[41];
        h.compressed = compressed;
    }

    // Records stay default until publish fills them.
    prepared.resize (numSamples);
    // Frames are played where they lie when they are aligned 16-bit words in this machine's order
    // (the format's own order is little-endian); otherwise each sample is copied once.
    framesInPlace = ! compressed && std::endian::native == std::endian::little
                    && reinterpret_cast<std::uintptr_t> (sampleData) % alignof (std::int16_t) == 0;

    // A null mark means not yet prepared, zero frames ready, idle state; relaxed stores suffice
    // because no other thread sees these arrays yet.
    marks = std::make_unique<std::atomic<const std::int16_t*>[]> (numSamples);
    framesReady = std::make_unique<std::atomic<std::int32_t>[]> (numSamples);
    sampleStates = std::make_unique<std::atomic<std::uint8_t>[]> (numSamples);
    for (size_t s = 0; s < numSamples; ++s)
    {
        marks[s].store (nullptr, std::memory_order_relaxed);
        framesReady[s].store (0, std::memory_order_relaxed);
        sampleStates[s].store (sampleIdle, std::memory_order_relaxed);
    }

    // A preset's zones run from its bag index to the next preset's, read at offset 38 + 24 from
    // the record after it.
    for (int i = 0; i + 1 < t.phdr.count; ++i)
    {
        const auto* record = t.phdr.data + (size_t) i * 38;
        BankPreset preset;
        preset.program = readU16 (record + 20);
        preset.bank = readU16 (record + 22);

        const int first = readU16 (record + 24);
        const int next = readU16 (record + 38 + 24);

        ZoneValues presetGlobal;
        bool hasPresetGlobal = false;

        if (first < next && first + 1 < t.pbag.count)
        {
            for (int b = first; b < next && b + 1 < t.pbag.count; ++b)
            {
                // Starts from the global zone's values, with the fields only instrument zones set
                // cleared.
                ZoneValues presetZone = presetGlobal;
                presetZone.zone.sampleIndex = -1;
                presetZone.zone.rootKey = -1;
                presetZone.zone.loop = false;
                presetZone.instrument = -1;
                presetZone.hasSample = false;

                applyBagGenerators (presetZone, t.pbag, t.pgen, b, true);

                // A zone with no instrument is global: the first such zone becomes the base for
                // the zones after it, and later ones are dropped.
                if (presetZone.instrument < 0)
                {
                    if (! hasPresetGlobal)
                    {
                        presetGlobal = presetZone;
                        hasPresetGlobal = true;
                    }
                    continue;
                }

                // The index must lie below the closing instrument record.
                if (presetZone.instrument >= t.inst.count - 1)
                    continue;

                const auto* instRecord = t.inst.data + (size_t) presetZone.instrument * 22;
                const int instFirst = readU16 (instRecord + 20);
                const int instNext = readU16 (instRecord + 22 + 20);

                ZoneValues instGlobal;
                bool hasInstGlobal = false;

                for (int j = instFirst; j < instNext && j + 1 < t.ibag.count; ++j)
                {
                    // Starts from the instrument's global zone once one is seen, otherwise from
                    // the preset zone; the global zone itself began from the preset zone, so
                    // preset values carry through either way.
                    ZoneValues z = hasInstGlobal ? instGlobal : presetZone;
                    z.hasSample = false;
                    z.instrument = -1;
                    applyBagGenerators (z, t.ibag, t.igen, j, false);

                    if (! z.hasSample)
                    {
                        if (! hasInstGlobal)
                        {
                            instGlobal = z;
                            hasInstGlobal = true;
                        }
                        continue;
                    }

                    auto zone = z.zone;
                    // Ranges are intersected: preset keys 36–60 and instrument keys 48–72 give
                    // 48–60; an empty result is dropped below.
                    zone.keyLow = std::max (zone.keyLow, presetZone.zone.keyLow);
                    zone.keyHigh = std::min (zone.keyHigh, presetZone.zone.keyHigh);
                    zone.velocityLow = std::max (zone.velocityLow, presetZone.zone.velocityLow);
                    zone.velocityHigh = std::min (zone.velocityHigh, presetZone.zone.velocityHigh);

                    // Zones naming a sample past the headers are dropped; the index cannot be
                    // negative since it was read unsigned.
                    if (zone.keyLow > zone.keyHigh || zone.velocityLow > zone.velocityHigh
                        || zone.sampleIndex >= (int) numSamples)
                        continue;

                    preset.zones.push_back (zone);
                }
            }
        }

        // Presets with no playable zone are left out, so findPreset never returns an empty one.
        if (! preset.zones.empty())
            presets.push_back (std::move (preset));
    }

    if (presets.empty())
    {
        // The tables are cleared but the mapping is kept; loaded stays false.
        clearTables();
        return fail ("The bank contains no playable presets.");
    }

    buildPresetIndex();
    loaded = true;
    return true;
}

void SoundFontBank::buildPresetIndex()
{
    presetIndex.clear();
    presetIndex.reserve (presets.size());
    for (int i = 0; i < (int) presets.size(); ++i)
    {
        presetIndex.push_back ({ presets[(size_t) i].bank, presets[(size_t) i].program, i });
        // Records the first bank-0 and first bank-128 preset in file order; both start at -1 from
        // clearTables.
        if (firstMelodic < 0 && presets[(size_t) i].bank == 0)
            firstMelodic = i;
        if (firstDrums < 0 && presets[(size_t) i].bank == 128)
            firstDrums = i;
    }

    // Sorting on the index as well keeps duplicate bank and program pairs in file order.
    std::sort (presetIndex.begin(), presetIndex.end(), [] (const PresetKey& a, const PresetKey& b) {
        return std::tie (a.bank, a.program, a.index) < std::tie (b.bank, b.program, b.index);
    });
}

const BankPreset* SoundFontBank::findPreset (int program, int bank, bool drums) const noexcept
{
    if (! loaded)
        return nullptr;

    // A key with index -1 sorts before every real entry of the same bank and program, so
    // lower_bound lands on the first of them in file order.
    const auto exact = [this] (int b, int p) -> const BankPreset* {
        const auto it = std::lower_bound (presetIndex.begin(), presetIndex.end(), PresetKey { b, p, -1 },
                                          [] (const PresetKey& a, const PresetKey& key) { return std::tie (a.bank, a.program, a.index) < std::tie (key.bank, key.program, key.index); });
        if (it != presetIndex.end() && it->bank == b && it->program == p)
            return &presets[(size_t) it->index];
        return nullptr;
    };

    // Drums always search bank 128, whatever bank is passed.
    if (const auto* found = exact (drums ? 128 : bank, program))
        return found;

    // Melodic requests fall back to the same program in bank 0, then to the first bank-0 preset:
    // program 5 in a missing bank 8 tries bank 0 program 5, then firstMelodic.
    if (! drums && bank != 0)
        if (const auto* found = exact (0, program))
            return found;

    const auto fallback = drums ? firstDrums : firstMelodic;
    return fallback >= 0 ? &presets[(size_t) fallback] : nullptr;
}

//==============================================================================
void SoundFontBank::preparePreset (int program, int bank, bool drums)
{
    QUARVEL_ASSERT_MESSAGE_THREAD
    if (! loaded)
        return;

    const auto* preset = findPreset (program, bank, drums);
    if (preset == nullptr)
        return;

    if (compressed)
    {
        std::vector<SampleRequest> wanted;
        std::vector<int> samples;
        for (const auto& zone : preset->zones)
        {
            wanted.push_back ({ zone.sampleIndex, 0.0, true });
            samples.push_back (zone.sampleIndex);
        }
        requestSamples (wanted);
        // requestSamples has made the decoder by now, so it is never null here.
        decoder->waitFor (samples);
        return;
    }

    for (const auto& zone : preset->zones)
    {
        const auto s = zone.sampleIndex;
        // The unlocked check skips prepared samples cheaply; the check is repeated under the lock
        // in case another thread prepared the sample in between.
        if (s < 0 || s >= (int) headers.size() || marks[(size_t) s].load (std::memory_order_acquire) != nullptr)
            continue;

        const juce::ScopedLock lock (preparationLock);
        if (marks[(size_t) s].load (std::memory_order_acquire) == nullptr)
            prepareSample (s);
    }
}

void SoundFontBank::requestSamples (const std::vector<SampleRequest>& wanted)
{
    QUARVEL_ASSERT_MESSAGE_THREAD
    if (! loaded || wanted.empty())
        return;

    // Urgency and timing are ignored: each sample is prepared at once on the calling thread.
    if (! compressed)
    {
        for (const auto& r : wanted)
        {
            const auto s = r.sample;
            if (s < 0 || s >= (int) headers.size() || marks[(size_t) s].load (std::memory_order_acquire) != nullptr)
                continue;
            const juce::ScopedLock lock (preparationLock);
            if (marks[(size_t) s].load (std::memory_order_acquire) == nullptr)
                prepareSample (s);
        }
        return;
    }

    if (decoder == nullptr)
        decoder = std::make_unique<Decoder> (*this);
    decoder->request (wanted);
}

bool SoundFontBank::waitUntilDecoded (int timeoutMs) const
{
    // With no decoder nothing was ever queued, so it counts as idle.
    return decoder == nullptr || decoder->waitUntilIdle (timeoutMs);
}

void SoundFontBank::setDecodingPaused (bool paused)
{
    QUARVEL_ASSERT_MESSAGE_THREAD
    if (! loaded || ! compressed)
        return;
    if (decoder == nullptr)
        decoder = std::make_unique<Decoder> (*this);
    decoder->setPaused (paused);
}

void SoundFontBank::prepareSample (int s)
{
    auto& h = headers[(size_t) s];
    // Here start and end are frame indices of two bytes each; an empty sample or one past the data
    // is left unprepared, its mark null, so later calls try it again.
    if (h.start >= h.end || (std::uint64_t) h.end * 2 > sampleDataSize)
        return;

    const auto length = (std::int64_t) h.end - h.start;
    if (length > std::numeric_limits<int>::max())
        return;

    const std::int16_t* frames = nullptr;
    const auto* source = sampleData + (size_t) h.start * 2;
    if (framesInPlace)
    {
        frames = reinterpret_cast<const std::int16_t*> (source);
        // Pages of the mapped bank are read now, on this thread, rather than later on the audio
        // thread.
        bringIntoMemory (source, (size_t) length * 2);
    }
    else
    {
        h.data.resize ((size_t) length);
        // readS16 converts from little-endian to host order at any alignment.
        for (std::int64_t i = 0; i < length; ++i)
            h.data[(size_t) i] = readS16 (source + i * 2);
        frames = h.data.data();
        ownedSampleBytes.fetch_add (h.data.size() * sizeof (std::int16_t), std::memory_order_acq_rel);
    }

    numPrepared.fetch_add (1, std::memory_order_acq_rel);
    sampleStates[(size_t) s].store (sampleDone, std::memory_order_release);
    // Loop points become offsets from the sample's start; all frames are ready at once.
    publish (s, frames, length, (std::int64_t) h.loopStart - h.start, (std::int64_t) h.loopEnd - h.start, h.sampleRate, length);
}

// The record is written first, then framesReady and the mark with release order, so a reader that
// acquires a non-null mark sees the finished record.
void SoundFontBank::publish (int s, const std::int16_t* frames, std::int64_t length, std::int64_t loopStart,
                             std::int64_t loopEnd, double rate, std::int64_t ready)
{
    const auto& h = headers[(size_t) s];
    auto& p = prepared[(size_t) s];
    // Loop points are kept inside the sample: loopStart -10 becomes 0, and loopEnd 5000 in 4000
    // frames becomes 4000, never below loopStart.
    loopStart = std::clamp<std::int64_t> (loopStart, 0, length);
    loopEnd = std::clamp<std::int64_t> (loopEnd, loopStart, length);

    p.data = frames;
    p.length = (int) length;
    p.loopStart = (int) loopStart;
    p.loopEnd = (int) loopEnd;
    p.sampleRate = rate;
    p.rootKey = h.originalPitch;
    p.pitchCorrection = h.pitchCorrection;
    framesReady[(size_t) s].store ((std::int32_t) ready, std::memory_order_release);
    marks[(size_t) s].store (frames, std::memory_order_release);
}
} // namespace quarvel
