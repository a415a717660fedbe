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

std::unique_ptr<juce::AudioFormatReader> openReader (const juce::MemoryBlock& bytes)
{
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

    const auto suggestedName = juce::File::createLegalFileName (payloadText (payload, "suggestedName"));
    const auto takes = takesFolder();

    FileDialogs::Request request;
    request.title = juce::String::fromUTF8 ("Save MIDI as\xe2\x80\xa6");
    request.initialLocation = suggestedName.isEmpty() ? takes : takes.getChildFile (suggestedName);
    request.patterns = "*.mid";
    request.saving = true;

    FileDialogs::current().choose (request, [data = std::move (*bytes), reply = std::move (reply)] (const juce::File& chosen)
    {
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

    FileDialogs::current().choose (request, [reply = std::move (reply)] (const juce::File& chosen)
    {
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

    const auto channels = (int) juce::jmin (reader->numChannels, 2u);
    const auto frames = (int) juce::jmin (reader->lengthInSamples, mostFramesDecoded);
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
