#include "bridge/FileExchange.h"

#include "bridge/Base64Text.h"
#include "bridge/PayloadFields.h"
#include "bridge/TakeMethods.h"
#include "platform/AtomicFile.h"
#include "platform/FileDialogs.h"
#include "platform/Mp3AudioFormat.h"
#include "platform/ProcessLauncher.h"
#include "services/AppFolders.h"
#include "services/Log.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <cstring>
#include <mutex>

namespace quarvel
{
namespace
{
const juce::String unreadableAudio = "Quarvel could not read that audio. It reads WAV, mp3, AIFF, FLAC and Ogg.";

std::mutex& decodeLock()
{
    static std::mutex lock;
    return lock;
}

/** Frames mixed per block: a multiple of three, so each block's bytes encode without padding. */
constexpr int framesPerBlock = 3 * 16384;

std::uint32_t bigEndian32 (const std::uint8_t* p) { return (std::uint32_t) p[0] << 24 | (std::uint32_t) p[1] << 16 | (std::uint32_t) p[2] << 8 | p[3]; }
std::uint32_t littleEndian32 (const std::uint8_t* p) { return (std::uint32_t) p[3] << 24 | (std::uint32_t) p[2] << 16 | (std::uint32_t) p[1] << 8 | p[0]; }
std::uint16_t bigEndian16 (const std::uint8_t* p) { return (std::uint16_t) (p[0] << 8 | p[1]); }

/** Whether the chunks of a RIFF (WAV) or FORM (AIFF) file claim no more than the bytes hold.
    JUCE's readers trust the counts inside: an AIFF comment or marker chunk claiming 65,535
    entries in a 190-byte file costs them most of a second building metadata for entries that
    are not there, and a WAV metadata chunk is allocated at the size it claims. Only the sample
    data may be shorter than claimed (a recording cut off); the frames are bounded apart. Files
    of other formats pass. */
bool chunksFitTheirBytes (const juce::MemoryBlock& block)
{
    const auto* bytes = static_cast<const std::uint8_t*> (block.getData());
    const auto size = block.getSize();

    if (size < 12)
        return true;

    const bool riff = std::memcmp (bytes, "RIFF", 4) == 0 || std::memcmp (bytes, "RF64", 4) == 0;
    const bool form = std::memcmp (bytes, "FORM", 4) == 0;

    if (! riff && ! form)
        return true;

    for (std::size_t at = 12; at + 8 <= size;)
    {
        const auto* chunk = bytes + at;
        const std::uint64_t length = form ? bigEndian32 (chunk + 4) : littleEndian32 (chunk + 4);
        const auto left = (std::uint64_t) (size - at - 8);
        const bool samples = std::memcmp (chunk, form ? "SSND" : "data", 4) == 0;

        if (samples)
            return true; // JUCE's readers read no chunk after the samples that matters here

        if (length > left)
            return false;

        // Each marker takes at least 8 bytes (id, position, a one-byte name and its pad), each
        // comment at least 8 (time stamp, marker id, text length).
        if (form && length >= 2 && (std::memcmp (chunk, "MARK", 4) == 0 || std::memcmp (chunk, "COMT", 4) == 0)
            && (std::uint64_t) bigEndian16 (chunk + 8) * 8 > length - 2)
            return false;

        at += 8 + (std::size_t) length + (std::size_t) (length & 1);
    }

    return true;
}

std::unique_ptr<juce::AudioFormatReader> openReader (const juce::MemoryBlock& bytes)
{
    if (! chunksFitTheirBytes (bytes))
        return {};

    // Tried in this order; mp3 comes last because its decoder looks for frames anywhere.
    juce::AudioFormatManager formats;
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);
    formats.registerFormat (new juce::OggVorbisAudioFormat(), false);
    formats.registerFormat (new Mp3AudioFormat(), false);

    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto stream = std::make_unique<juce::MemoryInputStream> (bytes, false);

        if (auto* reader = formats.getKnownFormat (i)->createReaderFor (stream.release(), true))
            return std::unique_ptr<juce::AudioFormatReader> (reader);
    }

    return {};
}

} // namespace

juce::int64 FileExchange::mostFramesIn (const juce::String& formatName, unsigned int channels, unsigned int bitsPerSample,
                                        std::size_t inputBytes)
{
    const auto bytes = (juce::int64) inputBytes;

    // Uncompressed samples: a frame is one sample of every channel.
    if (formatName == juce::WavAudioFormat().getFormatName() || formatName == juce::AiffAudioFormat().getFormatName())
    {
        const auto frameBytes = (juce::int64) juce::jmax (1u, channels) * (juce::int64) ((juce::jmax (8u, bitsPerSample) + 7) / 8);
        return bytes / frameBytes;
    }

    // A FLAC frame of a constant signal takes about ten bytes for up to 65,535 samples; a Vorbis
    // packet of a single byte stands for up to 8,192.
    if (formatName == juce::FlacAudioFormat().getFormatName() || formatName == juce::OggVorbisAudioFormat().getFormatName())
        return bytes * 8192;

    // mp3: 1,152 samples in a frame of at least 24 bytes.
    return bytes * 64;
}

namespace
{
juce::String decodedEnvelope (juce::AudioFormatReader& reader, int channels, int frames)
{
    const auto sampleRateText = juce::JSON::toString (juce::var (reader.sampleRate), true);
    const auto prefix = juce::String (R"({"result": {"base64": ")");
    const auto suffix = R"(", "sampleRate": )" + sampleRateText + R"(, "frames": )" + juce::String (frames) + "}}";

    const auto encodedLength = Base64Text::encodedLength ((size_t) frames * sizeof (float));
    const auto prefixBytes = prefix.getNumBytesAsUTF8();
    const auto suffixBytes = suffix.getNumBytesAsUTF8();
    const auto totalBytes = prefixBytes + encodedLength + suffixBytes;

    juce::String envelope;
    envelope.preallocateBytes (totalBytes + 1);
    auto* out = envelope.getCharPointer().getAddress();
    std::memcpy (out, prefix.toRawUTF8(), prefixBytes);
    auto* encoded = out + prefixBytes;

    juce::AudioBuffer<float> block (channels, framesPerBlock);
    juce::HeapBlock<float> mono ((size_t) framesPerBlock);

    for (int start = 0; start < frames; start += framesPerBlock)
    {
        const auto count = juce::jmin (framesPerBlock, frames - start);
        block.clear();
        reader.read (block.getArrayOfWritePointers(), channels, start, count);

        const auto* left = block.getReadPointer (0);

        if (channels == 2)
        {
            const auto* right = block.getReadPointer (1);

            for (int i = 0; i < count; ++i)
                mono[i] = (left[i] + right[i]) / 2.0f;
        }
        else
        {
            std::memcpy (mono.get(), left, (size_t) count * sizeof (float));
        }

        // The page reads little-endian floats.
        for (int i = 0; i < count; ++i)
        {
            std::uint32_t bits;
            std::memcpy (&bits, mono + i, sizeof (bits));
            bits = juce::ByteOrder::swapIfBigEndian (bits);
            std::memcpy (mono + i, &bits, sizeof (bits));
        }

        const auto blockBytes = (size_t) count * sizeof (float);
        Base64Text::encodeInto (mono.get(), blockBytes, encoded);
        encoded += Base64Text::encodedLength (blockBytes);
    }

    std::memcpy (encoded, suffix.toRawUTF8(), suffixBytes);
    encoded[suffixBytes] = 0;
    return envelope;
}

void replyWithReadFile (const juce::File& file, const Bridge::Reply& reply)
{
    if (file == juce::File() || ! file.exists() || file.isDirectory())
        return reply (Bridge::makeResult ({}));

    const auto name = file.getFileName();

    if (file.getSize() > FileExchange::largestPickedFileBytes)
        return reply (Bridge::makeError ("too_large", name + " is too large to attach."));

    // Only a regular file is read: a named pipe picked in the dialog would hold the message
    // thread in open() or read() for ever.
    const auto read = readRegularFile (file, FileExchange::largestPickedFileBytes);

    if (read.outcome == RegularFileRead::Outcome::tooLarge)
        return reply (Bridge::makeError ("too_large", name + " is too large to attach."));

    if (read.outcome != RegularFileRead::Outcome::read)
        return reply (Bridge::makeError ("storage", "Could not read " + name + "."));

    const auto& bytes = read.data;

    auto result = std::make_unique<juce::DynamicObject>();
    result->setProperty ("name", name);
    result->setProperty ("base64", Base64Text::encode (bytes.getData(), bytes.getSize()));
    reply (Bridge::makeResult (juce::var (result.release())));
}
} // namespace

void FileExchange::exportMidiAs (const juce::var& payload, Bridge::Reply reply)
{
    // Refused before the dialog opens: writing the bytes before the first bad character would
    // leave a truncated MIDI file behind.
    auto bytes = Base64Text::decode (payloadText (payload, "base64"));

    if (! bytes)
        return reply (Bridge::makeError ("bad_request", "The MIDI data was not valid base64."));

    const auto suggestedName = juce::File::createLegalFileName (withoutControlCharacters (payloadText (payload, "suggestedName")));
    const auto takes = takesFolder();

    FileDialogs::Request request;
    request.title = juce::String::fromUTF8 ("Save MIDI as\xe2\x80\xa6");
    request.initialLocation = suggestedName.isEmpty() ? takes : takes.getChildFile (suggestedName);
    request.patterns = "*.mid";
    request.saving = true;

    FileDialogs::current().choose (request, [data = std::move (*bytes), reply = std::move (reply)] (const juce::File& chosen) {
        if (chosen == juce::File())
            return reply (Bridge::makeResult ({}));

        if (! writeFileAtomically (chosen, data.getData(), data.getSize()))
            return reply (Bridge::makeError ("storage", "Could not write " + chosen.getFileName() + "."));

        auto result = std::make_unique<juce::DynamicObject>();
        result->setProperty ("path", chosen.getFullPathName());
        reply (Bridge::makeResult (juce::var (result.release())));
    });
}

void FileExchange::pickMidiFile (Bridge::Reply reply)
{
    FileDialogs::Request request;
    request.title = "Attach a file";
    request.patterns = "*.mid;*.midi;*.wav;*.mp3";
    request.saving = false;

    FileDialogs::current().choose (request, [reply = std::move (reply)] (const juce::File& chosen) {
        replyWithReadFile (chosen, reply);
    });
}

juce::String FileExchange::decodeAudio (juce::String base64Text)
{
    if (base64Text.getNumBytesAsUTF8() >= (size_t) tooLargeBase64Length)
        return Bridge::makeError ("too_large", "That audio file is too large to read.");

    // One decode at a time in the whole process: each holds the audio, its samples and a reply
    // of up to 70 MB, and a page asking for many at once must not take the host's memory.
    const std::lock_guard<std::mutex> oneAtATime (decodeLock());

    const auto bytes = Base64Text::decode (base64Text);
    base64Text = {}; // the text is the largest thing held; the reply is built without it

    if (! bytes)
        return Bridge::makeError ("bad_request", "The audio was not valid base64.");

    const auto reader = openReader (*bytes);

    // A reader that claims no channels or no usable rate has nothing the page could play. JUCE's
    // WAV and AIFF readers make no progress on a frame wider than their 5,760-byte read buffer
    // and would loop for ever, so crafted channel counts and sample widths are refused too.
    if (reader == nullptr || reader->lengthInSamples <= 0 || reader->numChannels == 0
        || reader->numChannels > (unsigned int) mostChannelsAccepted
        || reader->bitsPerSample == 0 || reader->bitsPerSample > 64
        || ! std::isfinite (reader->sampleRate) || reader->sampleRate <= 0)
        return Bridge::makeError ("unsupported", unreadableAudio);

    // A header may claim any length; only what the bytes can hold is decoded, so a few bytes
    // never become a reply of tens of megabytes.
    const auto channels = (int) juce::jmin (reader->numChannels, 2u);
    const auto holdable = mostFramesIn (reader->getFormatName(), reader->numChannels, reader->bitsPerSample, bytes->getSize());
    const auto frames = (int) juce::jmin (reader->lengthInSamples, mostFramesDecoded, holdable);

    if (frames <= 0)
        return Bridge::makeError ("unsupported", unreadableAudio);

    return decodedEnvelope (*reader, channels, frames);
}

bool FileExchange::mayOpen (const juce::String& url)
{
    if (url.startsWith ("https://"))
        return true;

    bool local = false;
    for (auto* prefix : { "http://localhost:", "http://localhost/", "http://127.0.0.1:" })
        local = local || url.startsWith (prefix);

    if (! local)
        return false;

    // The beginning is not enough: "http://localhost:@elsewhere.example/" begins like a local
    // link and names another host. The authority must be the local host and a port, nothing else.
    const auto rest = url.substring ((int) std::strlen ("http://"));
    auto end = rest.length();
    for (auto stop : { '/', '?', '#' })
    {
        const auto at = rest.indexOfChar (stop);
        if (at >= 0 && at < end)
            end = at;
    }

    const auto authority = rest.substring (0, end);
    const auto host = authority.upToFirstOccurrenceOf (":", false, false);
    const auto port = authority.fromFirstOccurrenceOf (":", false, false);
    return (host == "localhost" || host == "127.0.0.1")
           && port.containsOnly ("0123456789") && port.length() <= 5;
}

bool FileExchange::LinkRateLimit::allow (juce::int64 nowMs)
{
    while (! recent.empty() && nowMs - recent.front() >= 1000)
        recent.pop_front();

    if ((int) recent.size() >= mostLinksPerSecond)
        return false;

    recent.push_back (nowMs);
    return true;
}

void FileExchange::openUrl (const juce::var& payload, const Bridge::Reply& reply)
{
    const auto url = payloadText (payload, "url");

    if (! mayOpen (url))
        return reply (Bridge::makeError ("bad_request", "Only https links can be opened."));

    static LinkRateLimit limit;
    if (! limit.allow ((juce::int64) juce::Time::getMillisecondCounterHiRes()))
    {
        log ("warn", "bridge openUrl dropped a link: more than " + juce::String (mostLinksPerSecond)
                         + " links in one second");
        return reply (Bridge::makeResult ({}));
    }

    // xdg-open gets the link as one argument: JUCE's launchInDefaultBrowser pastes it into a
    // shell command line, where "$(...)" inside a link would run.
    (void) launchDetached ({ "xdg-open", url });
    reply (Bridge::makeResult ({}));
}

juce::File FileExchange::noticesFileFor (const juce::File& bundle)
{
    const auto inside = bundle.getChildFile ("Contents/Resources/THIRD_PARTY_NOTICES.txt");

    if (inside.existsAsFile())
        return inside;

    const auto beside = bundle.getSiblingFile ("THIRD_PARTY_NOTICES.txt");
    return beside.existsAsFile() ? beside : juce::File();
}

juce::File FileExchange::bundleOf (const juce::File& executable)
{
    // A VST3 keeps its library in Quarvel.vst3/Contents/<arch>/, an LV2 in Quarvel.lv2/; the
    // Standalone program is its own "bundle".
    auto folder = executable.getParentDirectory();

    for (int depth = 0; depth < 3; ++depth, folder = folder.getParentDirectory())
        if (folder.hasFileExtension (".vst3;.lv2;.component;.vst"))
            return folder;

    return executable;
}

void FileExchange::readNotices (const Bridge::Reply& reply)
{
    const auto executable = juce::File::getSpecialLocation (juce::File::currentApplicationFile);
    const auto notices = noticesFileFor (bundleOf (executable));

    if (notices == juce::File())
        return reply (Bridge::makeResult ({}));

    reply (Bridge::makeResult (notices.loadFileAsString()));
}
} // namespace quarvel
