/*
 * Tests for FileExchange::decodeAudio, which takes audio as base64 text and replies with a JSON
 * envelope that either holds a frame count, a sample rate and base64 of one float per frame, or
 * holds an error code and message. Lossless inputs are made by sox and checked frame by frame
 * against sox's own decode, and mp3 inputs are made by lame. Hostile WAV and AIFF headers are
 * built byte by byte and run through decodeWithin, so a decode that never ends fails instead of
 * hanging the run. The last tests drive Mp3AudioFormat's reader directly for its length, seeking
 * and mono handling.
 */
#include "TakesTestSupport.h"

#include "bridge/FileExchange.h"
#include "platform/Mp3AudioFormat.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <future>
#include <optional>
#include <thread>

using namespace quarvel;
using namespace quarvel::test;

namespace
{
// The exact reply for any input that decodes from base64 but is not audio the decoder accepts;
// tests compare whole strings, so any change to the wording must be made here too.
const juce::String unreadable = R"({"error": {"code": "unsupported", "message": "Quarvel could not read that audio. It reads WAV, mp3, AIFF, FLAC and Ogg."}})";

/** Audio files made once per run with Debian's sox and lame. */
class AudioFixtures
{
public:
    static AudioFixtures& get()
    {
        // A function-local static, so the folder is made on first use and deleted when the program
        // exits, after every test has run.
        static AudioFixtures fixtures;
        return fixtures;
    }

    // getNonexistentChildFile gives each run a fresh folder. This initialiser runs before the
    // constructor body, so createDirectory already sees the path.
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("quarvel-audio-fixtures", "", false);

    /** A file made by sox from a tone of the given channel count; empty File when sox failed. */
    juce::File make (const juce::String& name, const juce::StringArray& soxFormatOptions, int channels, double seconds)
    {
        const auto file = folder.getChildFile (name);

        // Files are cached by name for the whole run, so two calls with one name but different
        // options get whichever file was made first.
        if (file.existsAsFile())
            return file;

        // sox reads no input file here (-n) and synthesises the tone: for two channels the tail is
        // "synth 0.25 sine 220 sine 440 remix 1v0.9 2v0.8".
        juce::StringArray arguments { "sox", "-n", "-r", "44100", "-c", juce::String (channels) };
        arguments.addArray (soxFormatOptions);
        arguments.add (file.getFullPathName());
        arguments.addArray ({ "synth", juce::String (seconds) });

        for (int c = 0; c < channels; ++c)
            arguments.addArray ({ "sine", juce::String (220 * (c + 1)) });

        // Different levels per channel, so a wrong mix shows.
        arguments.addArray ({ "remix" });
        for (int c = 0; c < channels; ++c)
            arguments.add (juce::String (c + 1) + "v" + juce::String (0.9 - 0.1 * c));

        // runProgram is taken to report success as a bool; on failure the caller gets a File that
        // does not exist, which tests check with existsAsFile.
        return runProgram (arguments) ? file : juce::File();
    }

    juce::File makeMp3 (const juce::String& name, int channels, double seconds)
    {
        // The WAV step is cached under name plus ".wav", so "stereo.mp3" leaves "stereo.mp3.wav"
        // in the folder beside it.
        const auto wav = make (name + ".wav", { "-b", "16" }, channels, seconds);
        const auto mp3 = folder.getChildFile (name);

        // lame runs only when no mp3 is cached and the WAV step worked; the returned file's
        // existence is the only sign that lame succeeded.
        if (! mp3.existsAsFile() && wav.existsAsFile())
            runProgram ({ "lame", "--quiet", "-b", "192", wav.getFullPathName(), mp3.getFullPathName() });

        return mp3.existsAsFile() ? mp3 : juce::File();
    }

    ~AudioFixtures() { folder.deleteRecursively(); }

private:
    AudioFixtures() { folder.createDirectory(); }
};

/** The file's samples as sox decodes them: interleaved 32-bit floats. */
std::vector<float> soxSamples (const juce::File& file, int channels)
{
    // The raw copy sits beside the source, so for fixture files it is removed together with the
    // fixtures folder.
    const auto raw = file.getSiblingFile (file.getFileName() + ".f32");

    if (! runProgram ({ "sox", file.getFullPathName(), "-t", "raw", "-e", "floating-point", "-b", "32", "-L", raw.getFullPathName() }))
        return {};

    juce::MemoryBlock bytes;
    raw.loadFileAsData (bytes);
    // Any trailing bytes short of a whole float are dropped by the division. The memcpy takes the
    // file's little-endian floats in host byte order.
    std::vector<float> samples (bytes.getSize() / sizeof (float));
    std::memcpy (samples.data(), bytes.getData(), samples.size() * sizeof (float));
    // The samples come back interleaved, and callers divide by the channel count themselves.
    juce::ignoreUnused (channels);
    return samples;
}

struct Decoded
{
    juce::String text;
    juce::var envelope;
    std::vector<float> samples;
};

// Runs the decode and parses its reply. When the envelope has no base64 that decodes, samples
// stays empty, so the tests' size checks catch an error reply.
Decoded decode (const juce::String& base64)
{
    Decoded d;
    d.text = FileExchange::decodeAudio (base64);
    d.envelope = juce::JSON::parse (d.text);

    if (const auto bytes = Base64Text::decode (d.envelope["result"]["base64"].toString()))
    {
        d.samples.resize (bytes->getSize() / sizeof (float));
        std::memcpy (d.samples.data(), bytes->getData(), d.samples.size() * sizeof (float));
    }

    return d;
}

Decoded decodeFile (const juce::File& file)
{
    juce::MemoryBlock bytes;
    // EXPECT rather than ASSERT: a file that cannot be loaded is reported and then decoded as
    // empty bytes.
    EXPECT_TRUE (file.loadFileAsData (bytes)) << file.getFullPathName();
    return decode (base64Of (bytes));
}

/** The decode's reply, or nothing when it did not come within the time limit: a decode that
    never ends fails the test instead of hanging it. */
std::optional<juce::String> decodeWithin (const juce::MemoryBlock& bytes, int seconds)
{
    // The promise is shared with the thread, so on a timeout the detached thread can still set its
    // value after this function has returned; that thread is left running.
    auto answer = std::make_shared<std::promise<juce::String>>();
    auto future = answer->get_future();
    std::thread ([answer, text = base64Of (bytes)] { answer->set_value (FileExchange::decodeAudio (text)); }).detach();

    // Returns nullopt only on a timeout. Once the future is ready, get cannot block.
    if (future.wait_for (std::chrono::seconds (seconds)) != std::future_status::ready)
        return std::nullopt;
    return future.get();
}

/** A PCM WAV file written byte by byte: any channel count, block alignment and sample width. */
juce::MemoryBlock wavBytes (int channels, int bitsPerSample, int blockAlign, int bytesPerSecond, int frames)
{
    juce::MemoryOutputStream out;
    // The header lengths come from blockAlign, but the loop below writes two bytes per channel per
    // frame, so when blockAlign is not 2 * channels the data is shorter or longer than the header
    // claims.
    const auto dataBytes = frames * blockAlign;
    out.write ("RIFF", 4);
    // RIFF size is 36 bytes of header after this field, plus the data.
    out.writeInt (36 + dataBytes);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    // Format tag 1, integer PCM, at 44,100 Hz. The byte rate is written as given and not derived
    // from the other fields.
    out.writeShort (1);
    out.writeShort ((short) channels);
    out.writeInt (44100);
    out.writeInt (bytesPerSecond);
    out.writeShort ((short) blockAlign);
    out.writeShort ((short) bitsPerSample);
    out.write ("data", 4);
    out.writeInt (dataBytes);

    // Channel c holds the value 1000 * (c + 1) in every frame.
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            out.writeShort ((short) (1000 * (c + 1)));
    return out.getMemoryBlock();
}

// Inputs that once held the decoder: the first three claim thousands of channels, so one frame
// is wider than the 5,760-byte buffer JUCE's WAV and AIFF readers read through, and their read
// loop never moved on; the two "slow" AIFF files claim tens of thousands of comments and markers
// in 190 bytes, which JUCE's reader turned into metadata for most of a second.
TEST (DecodeAudio, filesWhoseFramesAreWiderThanAReaderHandlesAreAnsweredAsUnreadable)
{
    const juce::File fixtures (juce::String (QUARVEL_SOURCE_DIR) + "/tests/bridge/fixtures");

    // Each reply must match the unreadable text exactly, and must come within 120 seconds.
    for (const auto* name : { "decode-audio-stall.aiff", "decode-audio-stall-1.wav", "decode-audio-stall-2.wav",
                              "decode-audio-slow-1.aiff", "decode-audio-slow-2.aiff" })
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (fixtures.getChildFile (name).loadFileAsData (bytes)) << name;
        const auto reply = decodeWithin (bytes, 120);
        ASSERT_TRUE (reply.has_value()) << name << " was still being decoded after two minutes";
        EXPECT_EQ (*reply, unreadable) << name;
    }

    // A frame as wide as the buffer allows, claimed through the byte rate with an odd sample width.
    const auto wide = decodeWithin (wavBytes (2, 65, 8000, 8000 * 44100, 4), 120);
    ASSERT_TRUE (wide.has_value());
    EXPECT_EQ (*wide, unreadable);
}

/** An AIFF file of 16-bit mono: a COMM chunk claiming frames, then the chunks given. */
juce::MemoryBlock aiffBytes (juce::uint32 claimedFrames, const juce::MemoryBlock& chunks, int sampleBytes)
{
    juce::MemoryOutputStream out;
    out.write ("FORM", 4);
    // FORM length: 4 for "AIFF", 26 for the COMM chunk (8 of header and 18 of body), the extra
    // chunks, 16 for the SSND header with its offset and block size, then the samples.
    out.writeIntBigEndian (4 + 26 + (int) chunks.getSize() + 16 + sampleBytes);
    out.write ("AIFFCOMM", 8);
    out.writeIntBigEndian (18);
    out.writeShortBigEndian (1);
    // One channel, the claimed frame count, 16 bits per sample, then the ten bytes named rate44100
    // as the sample rate field.
    out.writeIntBigEndian ((int) claimedFrames);
    out.writeShortBigEndian (16);
    const unsigned char rate44100[10] = { 0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0 };
    out.write (rate44100, 10);
    out << chunks;
    out.write ("SSND", 4);
    // The SSND length covers its offset and block size words as well as the samples; with
    // claimedFrames 50 and 100 sample bytes the claim and the data agree.
    out.writeIntBigEndian (8 + sampleBytes);
    out.writeIntBigEndian (0);
    out.writeIntBigEndian (0);
    // Sample bytes count upward through 0 to 127 and wrap, so they are not silence.
    for (int i = 0; i < sampleBytes; ++i)
        out.writeByte ((char) (i & 0x7f));
    return out.getMemoryBlock();
}

juce::MemoryBlock chunk (const char* id, juce::uint16 count, int extraBytes)
{
    juce::MemoryOutputStream out;
    out.write (id, 4);
    // The chunk's length covers only the 2-byte count and the extra zero bytes, so chunk (id,
    // 65535, 16) claims 65,535 entries in 18 bytes.
    out.writeIntBigEndian (2 + extraBytes);
    out.writeShortBigEndian ((short) count);
    for (int i = 0; i < extraBytes; ++i)
        out.writeByte (0);
    return out.getMemoryBlock();
}

// A header may claim five minutes; the reply holds no more frames than the bytes that came.
TEST (DecodeAudio, theFramesDecodedAreBoundedByWhatTheInputBytesCanHold)
{
    // Each claims 26,460,000 frames (ten minutes at 44.1 kHz) in its sample chunk's length.
    auto claimingWav = [] (int sampleFrames) {
        auto bytes = wavBytes (2, 16, 4, 4 * 44100, sampleFrames);
        const juce::uint32 claimed = 26460000u * 4u; // little-endian, as the machine writes it
        // Offset 40 is the data chunk's length field: 12 bytes of RIFF header, 24 of fmt chunk,
        // then 4 for "data".
        bytes.copyFrom (&claimed, 40, 4);
        return bytes;
    };
    auto claimingAiff = [] (int sampleBytes) {
        auto bytes = aiffBytes (26460000u, {}, sampleBytes);
        const unsigned char claimed[4] = { 0x06, 0x4e, 0x7f, 0x08 }; // 8 + 2 * 52,920,000, big-endian
        // Offset 42 is the SSND length field: 12 bytes of FORM header, 26 of COMM chunk, then 4
        // for "SSND".
        bytes.copyFrom (claimed, 4 + 4 + 4 + 26 + 4, 4);
        return bytes;
    };

    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
    };
    const Case cases[] = {
        { "a WAV header alone", claimingWav (0) },
        { "a WAV header and 400 bytes of samples", claimingWav (100) },
        { "an AIFF header and 100 bytes of samples", claimingAiff (100) },
    };

    for (const auto& c : cases)
    {
        const auto& bytes = c.bytes;
        const auto reply = decodeWithin (bytes, 120);
        ASSERT_TRUE (reply.has_value()) << c.what;
        const auto envelope = juce::JSON::parse (*reply);
        const auto frames = (juce::int64) envelope["result"]["frames"];
        // With at least 2 bytes per frame, no more than half the input's bytes can be frames, so
        // 400 bytes of samples allow at most a few hundred frames and never the claimed
        // 26,460,000.
        EXPECT_LE (frames, (juce::int64) bytes.getSize() / 2) << c.what << ": " << reply->substring (0, 200);
        // The reply may be at most 200 characters of envelope plus 4 per input byte, which keeps
        // the base64 of the floats in proportion to the input.
        EXPECT_LE (reply->length(), 200 + 4 * (int) bytes.getSize()) << c.what;
    }

    // Compressed formats are bounded by their best compression: a few bytes are never minutes.
    EXPECT_LE (FileExchange::mostFramesIn (juce::FlacAudioFormat().getFormatName(), 2, 16, 42), 42 * 8192);
    // 24-bit stereo is 6 bytes per frame: 600 / 6 = 100.
    EXPECT_EQ (FileExchange::mostFramesIn (juce::WavAudioFormat().getFormatName(), 2, 24, 600), 100);
    // 12 bits are counted as 2 whole bytes per sample, so mono gives 600 / 2 = 300.
    EXPECT_EQ (FileExchange::mostFramesIn (juce::AiffAudioFormat().getFormatName(), 1, 12, 600), 300);
}

// Metadata chunks whose counts need more bytes than the chunk has are not handed to JUCE's reader.
TEST (DecodeAudio, anAiffWhoseMarkersOrCommentsCannotFitItsBytesIsUnreadable)
{
    for (const auto* id : { "MARK", "COMT" })
    {
        // 65,535 entries with only 16 spare bytes must be refused; the same chunk with no entries
        // must leave all 50 frames readable.
        const auto refused = decodeWithin (aiffBytes (50, chunk (id, 65535, 16), 100), 120);
        ASSERT_TRUE (refused.has_value()) << id;
        EXPECT_EQ (*refused, unreadable) << id;

        // No entries, and the file reads.
        const auto read = decodeWithin (aiffBytes (50, chunk (id, 0, 0), 100), 120);
        ASSERT_TRUE (read.has_value()) << id;
        EXPECT_EQ ((int) juce::JSON::parse (*read)["result"]["frames"], 50) << id << ": " << read->substring (0, 200);
    }

    // A metadata chunk claiming more bytes than the file has.
    juce::MemoryOutputStream overlong;
    overlong.write ("NAME", 4);
    // A NAME chunk claiming 2^30 bytes, far past the file's end.
    overlong.writeIntBigEndian (1 << 30);
    const auto refused = decodeWithin (aiffBytes (50, overlong.getMemoryBlock(), 100), 120);
    ASSERT_TRUE (refused.has_value());
    EXPECT_EQ (*refused, unreadable);
}

TEST (DecodeAudio, upTo64ChannelsAreReadAndMoreAreRefused)
{
    // Every channel is 16 bits, so block alignment is 2 bytes per channel and the byte rate is
    // that times 44,100.
    const auto most = decodeWithin (wavBytes (FileExchange::mostChannelsAccepted, 16, 2 * FileExchange::mostChannelsAccepted,
                                              2 * FileExchange::mostChannelsAccepted * 44100, 100),
                                    120);
    ASSERT_TRUE (most.has_value());
    const auto envelope = juce::JSON::parse (*most);
    ASSERT_EQ ((int) envelope["result"]["frames"], 100) << most->substring (0, 300);
    const auto samples = Base64Text::decode (envelope["result"]["base64"].toString());
    ASSERT_TRUE (samples.has_value());
    float first = 0.0f;
    std::memcpy (&first, samples->getData(), sizeof (float));
    EXPECT_NEAR (first, (1000.0f + 2000.0f) / 2.0f / 32768.0f, 1.0e-6f); // the first two channels, averaged

    // One channel over the limit gets the same unreadable reply, not a partial decode.
    const auto tooMany = FileExchange::mostChannelsAccepted + 1;
    const auto refused = decodeWithin (wavBytes (tooMany, 16, 2 * tooMany, 2 * tooMany * 44100, 100), 120);
    ASSERT_TRUE (refused.has_value());
    EXPECT_EQ (*refused, unreadable);
}

//==============================================================================
struct LosslessCase
{
    const char* name;
    juce::StringArray soxOptions;
    int channels;
};

class DecodeLossless : public testing::TestWithParam<LosslessCase>
{};

TEST_P (DecodeLossless, givesTheAverageOfTheFirstTwoChannelsAsLittleEndianFloats)
{
    const auto& c = GetParam();
    // A quarter second at 44,100 Hz, made once per file name for the whole run.
    const auto file = AudioFixtures::get().make (c.name, c.soxOptions, c.channels, 0.25);
    ASSERT_TRUE (file.existsAsFile()) << "sox could not make " << c.name;

    const auto decoded = decodeFile (file);
    const auto source = soxSamples (file, c.channels);
    // The expected frame count comes from sox's decode, not from the requested duration.
    const auto frames = (int) source.size() / c.channels;

    ASSERT_EQ ((int) decoded.envelope["result"]["frames"], frames) << decoded.text.substring (0, 200);
    EXPECT_EQ ((double) decoded.envelope["result"]["sampleRate"], 44100.0);
    ASSERT_EQ ((int) decoded.samples.size(), frames);

    // The reply is exactly what JUCE's JSON writer would print.
    EXPECT_EQ (juce::JSON::toString (decoded.envelope, true), decoded.text);

    // Mono is returned as it is; two channels or more give the mean of channels 0 and 1, and any
    // further channels are left out.
    const auto mixed = c.channels == 1 ? 1 : 2;
    float worst = 0;

    for (int i = 0; i < frames; ++i)
    {
        // For six16.wav each frame i is the mean of source[6i] and source[6i + 1].
        const auto expected = mixed == 1 ? source[(size_t) i * (size_t) c.channels]
                                         : (source[(size_t) i * (size_t) c.channels] + source[(size_t) i * (size_t) c.channels + 1]) / 2.0f;
        worst = juce::jmax (worst, std::abs (decoded.samples[(size_t) i] - expected));
    }

    EXPECT_LT (worst, 1.0e-6f) << c.name;
}

// Parameter names must be identifiers, so "stereo16.wav" becomes "stereo16_wav".
INSTANTIATE_TEST_SUITE_P (Formats, DecodeLossless, testing::Values (LosslessCase { "stereo16.wav", { "-b", "16" }, 2 }, LosslessCase { "stereo24.wav", { "-b", "24" }, 2 }, LosslessCase { "stereo32float.wav", { "-e", "floating-point", "-b", "32" }, 2 }, LosslessCase { "mono16.wav", { "-b", "16" }, 1 }, LosslessCase { "six16.wav", { "-b", "16" }, 6 }, LosslessCase { "stereo16.aiff", { "-b", "16" }, 2 }, LosslessCase { "stereo16.flac", { "-b", "16" }, 2 }, LosslessCase { "six24.flac", { "-b", "24" }, 6 }),
                          [] (const auto& param) { return juce::String (param.param.name).replaceCharacter ('.', '_').toStdString(); });

//==============================================================================
TEST (DecodeAudio, readsCompressedOggAndMp3)
{
    auto& fixtures = AudioFixtures::get();

    // No format options are given to sox for Ogg, so the file name's extension decides its format.
    for (const auto& file : { fixtures.make ("stereo.ogg", {}, 2, 1.0), fixtures.makeMp3 ("stereo.mp3", 2, 1.0),
                              fixtures.makeMp3 ("mono.mp3", 1, 1.0) })
    {
        ASSERT_TRUE (file.existsAsFile());
        const auto decoded = decodeFile (file);
        const auto frames = (int) decoded.envelope["result"]["frames"];

        EXPECT_EQ ((double) decoded.envelope["result"]["sampleRate"], 44100.0) << file.getFileName();
        // Encoders add a little silence at either end.
        EXPECT_NEAR (frames, 44100, 3000) << file.getFileName();
        EXPECT_EQ ((int) decoded.samples.size(), frames);

        double energy = 0;
        for (auto s : decoded.samples)
            energy += (double) s * s;

        // RMS of the mixed samples must exceed 0.1; jmax keeps the division defined when no frames
        // came back.
        EXPECT_GT (std::sqrt (energy / juce::jmax (1, frames)), 0.1) << file.getFileName();
    }
}

TEST (DecodeAudio, tenMinutesAreCutAtFiveMinutesWithoutAnError)
{
    // Ten minutes of mono; the size check below shows the input stays under the size limit, so
    // only the duration cap can shorten the reply.
    const auto file = AudioFixtures::get().make ("ten-minutes.flac", { "-b", "16" }, 1, 600.0);
    ASSERT_TRUE (file.existsAsFile());
    ASSERT_LT (file.getSize(), 25 * 1024 * 1024);

    const auto decoded = decodeFile (file);
    // 13,230,000 frames is 300 seconds at 44,100 Hz.
    EXPECT_EQ ((int) decoded.envelope["result"]["frames"], 13230000);
    EXPECT_EQ (decoded.samples.size(), (size_t) 13230000);
}

TEST (DecodeAudio, refusesTextBytesAndBadBase64)
{
    // Text that is valid base64 but not audio, and an empty string, both get the unreadable reply
    // rather than a base64 error.
    EXPECT_EQ (FileExchange::decodeAudio (base64Of (juce::String ("This is a plain text file, not audio.\n"))), unreadable);
    EXPECT_EQ (FileExchange::decodeAudio (""), unreadable);
    // Input without padding, and input broken by a line break, are both refused as bad base64.
    EXPECT_EQ (FileExchange::decodeAudio ("UklGRg"), R"({"error": {"code": "bad_request", "message": "The audio was not valid base64."}})");
    EXPECT_EQ (FileExchange::decodeAudio ("UklG\nRg=="), R"({"error": {"code": "bad_request", "message": "The audio was not valid base64."}})");
}

TEST (DecodeAudio, theSizeLimitLiesAtTheBase64OfTwentyFiveMebibytes)
{
    const auto tooLarge = R"({"error": {"code": "too_large", "message": "That audio file is too large to read."}})";

    // 25 MiB is 26,214,400 bytes, whose base64 is 4 * ceil (26,214,400 / 3) = 34,952,536
    // characters. One character fewer is not refused as too large; at a length that is not a
    // multiple of four it fails as bad base64.
    EXPECT_EQ (FileExchange::decodeAudio (juce::String::repeatedString ("A", 34952535)),
               R"({"error": {"code": "bad_request", "message": "The audio was not valid base64."}})");
    // At exactly 34,952,536 characters the reply is too_large.
    EXPECT_EQ (FileExchange::decodeAudio (juce::String::repeatedString ("A", 34952536)), tooLarge);

    // A WAV file of 26,214,399 bytes (8-bit mono) is read; one of 26,214,400 bytes is not.
    auto wavOfSize = [] (size_t totalBytes) {
        juce::MemoryOutputStream header;
        // A 44-byte header, so 26,214,399 bytes in total leave 26,214,355 one-byte mono frames.
        const auto dataBytes = (juce::uint32) (totalBytes - 44);
        header.write ("RIFF", 4);
        header.writeInt ((int) (totalBytes - 8));
        header.write ("WAVEfmt ", 8);
        header.writeInt (16);
        header.writeShort (1);
        header.writeShort (1);
        header.writeInt (44100);
        header.writeInt (44100);
        header.writeShort (1);
        header.writeShort (8);
        header.write ("data", 4);
        header.writeInt ((int) dataBytes);

        juce::MemoryBlock bytes (header.getData(), header.getDataSize());
        bytes.setSize (totalBytes, false);
        // 0x80 is the zero level of unsigned 8-bit PCM, so the data is silence.
        std::memset (static_cast<char*> (bytes.getData()) + 44, 0x80, dataBytes);
        return bytes;
    };

    const auto largest = decode (base64Of (wavOfSize (26214399)));
    // 26,214,355 frames are cut to the five-minute cap of 13,230,000 with no error.
    EXPECT_EQ ((int) largest.envelope["result"]["frames"], 13230000);

    EXPECT_EQ (FileExchange::decodeAudio (base64Of (wavOfSize (26214400))), tooLarge);
}

//==============================================================================
std::unique_ptr<juce::AudioFormatReader> mp3ReaderFor (const juce::File& file)
{
    Mp3AudioFormat format;
    // The reader is asked to delete the stream if opening fails; on success the returned reader
    // owns it, so the stream never leaks.
    return std::unique_ptr<juce::AudioFormatReader> (format.createReaderFor (new juce::FileInputStream (file), true));
}

TEST (Mp3Reader, givesTheExactLengthAndTheSameSamplesWhereverAReadStarts)
{
    const auto file = AudioFixtures::get().makeMp3 ("seek.mp3", 2, 1.0);
    ASSERT_TRUE (file.existsAsFile());
    auto reader = mp3ReaderFor (file);
    ASSERT_NE (reader, nullptr);

    // lame records its delay and padding, so the decoded length is the source's.
    EXPECT_EQ (reader->lengthInSamples, 44100);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->sampleRate, 44100.0);

    juce::AudioBuffer<float> whole (2, 44100), stretch (2, 10000);
    ASSERT_TRUE (reader->read (&whole, 0, 44100, 0, true, true));
    // Reads 10,000 frames starting at frame 30,000, which must match the same stretch of the whole
    // read within 1e-4.
    ASSERT_TRUE (reader->read (&stretch, 0, 10000, 30000, true, true));

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 10000; ++i)
            ASSERT_NEAR (stretch.getSample (c, i), whole.getSample (c, 30000 + i), 1.0e-4f) << c << " " << i;

    EXPECT_GT (whole.getRMSLevel (0, 0, 44100), 0.3f);
}

TEST (Mp3Reader, copiesAMonoChannelToEveryDestinationAndRefusesWhatIsNotMpegAudio)
{
    auto& fixtures = AudioFixtures::get();
    auto reader = mp3ReaderFor (fixtures.makeMp3 ("mono-copy.mp3", 1, 0.5));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 1u);

    juce::AudioBuffer<float> buffer (2, 4000);
    buffer.clear();
    // Both left and right are requested into a two-channel buffer from a one-channel reader; each
    // sample of channel 1 must equal channel 0.
    ASSERT_TRUE (reader->read (&buffer, 0, 4000, 1000, true, true));
    EXPECT_GT (buffer.getRMSLevel (0, 0, 4000), 0.3f);
    for (int i = 0; i < 4000; ++i)
        ASSERT_EQ (buffer.getSample (0, i), buffer.getSample (1, i));

    // A stream that is not refused is the caller's again, as juce::AudioFormat promises.
    Mp3AudioFormat format;
    juce::MemoryInputStream text ("This is a plain text file, not audio.\n", 39, false);
    // With false, a failed open must leave the stack-allocated stream alone, and the reader must
    // be null.
    EXPECT_EQ (format.createReaderFor (&text, false), nullptr);
    // A valid WAV file made by sox is not MPEG audio and gives no reader.
    EXPECT_EQ (mp3ReaderFor (fixtures.make ("not-mp3.wav", { "-b", "16" }, 1, 0.1)), nullptr);
}
} // namespace
