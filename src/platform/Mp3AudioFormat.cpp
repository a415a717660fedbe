/*
 * Adapts libmpg123 to JUCE's reader interface. The decoder pulls bytes through readFromStream and
 * seekInStream, which forward to the reader's own InputStream. createReaderFor keeps an Mp3Reader
 * only if open() succeeds, and open() fixes the output to float at the first frame's rate and
 * channel count, then measures the length. readSamples decodes from a tracked position, seeks only
 * when asked for another sample, and deinterleaves through a fixed buffer.
 */
#include "platform/Mp3AudioFormat.h"

#include <mpg123.h>

#include <climits>

namespace quarvel
{
namespace
{
const juce::String mp3FormatName { "MP3 file" };

mpg123_ssize_t readFromStream (void* handle, void* buffer, size_t bytes)
{
    auto* stream = static_cast<juce::InputStream*> (handle);
    // InputStream::read takes an int, so a larger request is capped at INT_MAX; the count read, or
    // the stream's error result, is passed back unchanged.
    return stream->read (buffer, (int) std::min<size_t> (bytes, INT_MAX));
}

off_t seekInStream (void* handle, off_t offset, int whence)
{
    auto* stream = static_cast<juce::InputStream*> (handle);
    juce::int64 base = 0;

    if (whence == SEEK_CUR)
        base = stream->getPosition();
    else if (whence == SEEK_END)
        base = stream->getTotalLength();
    else if (whence != SEEK_SET)
        return -1;

    // Rejects a target before the stream's start or beyond what off_t holds: SEEK_CUR at 100 with
    // offset -150 gives -50 and fails.
    if (base < 0 || offset < -base || offset > std::numeric_limits<off_t>::max() - base)
        return -1;

    if (! stream->setPosition (base + offset))
        return -1;

    return (off_t) stream->getPosition();
}

class Mp3Reader final : public juce::AudioFormatReader
{
public:
    explicit Mp3Reader (juce::InputStream* source) : juce::AudioFormatReader (source, mp3FormatName) {}

    ~Mp3Reader() override
    {
        if (decoder != nullptr)
        {
            mpg123_close (decoder);
            mpg123_delete (decoder);
        }
    }

    /** Finds the first frame, fixes the output format to its rate and channels and measures the
        whole stream. False when it is not mpeg audio Quarvel can use. */
    bool open()
    {
        int error = MPG123_OK;
        decoder = mpg123_new (nullptr, &error);

        if (decoder == nullptr)
            return false;

        mpg123_param (decoder, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_NO_FRANKENSTEIN, 0.0);
        mpg123_format_none (decoder);

        const long* rates = nullptr;
        size_t rateCount = 0;
        mpg123_rates (&rates, &rateCount);

        // Every rate mpg123 supports is allowed in mono or stereo, but only as float output, so
        // the first frame decides rate and channels and the check below can insist on float.
        for (size_t i = 0; i < rateCount; ++i)
            mpg123_format (decoder, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

        if (mpg123_replace_reader_handle (decoder, readFromStream, seekInStream, nullptr) != MPG123_OK
            || mpg123_open_handle (decoder, input) != MPG123_OK)
            return false;

        long rate = 0;
        int channels = 0, encoding = 0;

        if (mpg123_getformat (decoder, &rate, &channels, &encoding) != MPG123_OK
            || rate <= 0 || channels < 1 || channels > 2 || encoding != MPG123_ENC_FLOAT_32)
            return false;

        // One format for the whole stream: a later frame of another rate is not resampled into it.
        mpg123_format_none (decoder);
        mpg123_format (decoder, rate, channels, MPG123_ENC_FLOAT_32);

        // Scanning reads the whole stream so mpg123_length reports an exact length, at the cost of
        // a full pass when opening.
        if (mpg123_scan (decoder) != MPG123_OK)
            return false;

        const auto frames = mpg123_length (decoder);

        if (frames <= 0)
            return false;

        sampleRate = (double) rate;
        numChannels = (unsigned int) channels;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        lengthInSamples = frames;
        return true;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        // position mirrors the decoder's sample position; -1 marks it unknown, which forces a seek
        // on the next call.
        if (startSampleInFile != position)
        {
            const auto reached = mpg123_seek (decoder, (off_t) startSampleInFile, SEEK_SET);
            position = reached < 0 ? -1 : (juce::int64) reached;
        }

        const auto channels = (int) numChannels;
        int written = 0;

        // A stream that stops decoding leaves silence; two empty reads in a row end the attempt.
        for (int emptyReads = 0; position == startSampleInFile && written < numSamples && emptyReads < 2;)
        {
            // wanted never exceeds bufferFrames, so wanted * channels floats always fit in buffer,
            // which holds bufferFrames stereo frames.
            const auto wanted = std::min (numSamples - written, bufferFrames);
            size_t bytes = 0;
            mpg123_read (decoder, buffer, (size_t) (wanted * channels) * sizeof (float), &bytes);
            const auto frames = (int) (bytes / ((size_t) channels * sizeof (float)));
            emptyReads = frames == 0 ? emptyReads + 1 : 0;

            // Destination channels past the source reuse its last channel, so a mono file fills
            // both sides of a stereo buffer; null channel pointers are skipped.
            for (int c = 0; c < numDestChannels; ++c)
                if (auto* dest = reinterpret_cast<float*> (destChannels[c]))
                    for (int i = 0, source = std::min (c, channels - 1); i < frames; ++i)
                        dest[startOffsetInDestBuffer + written + i] = buffer[i * channels + source];

            written += frames;
            position += frames;
            startSampleInFile += frames;
        }

        // Anything not decoded is zero-filled, so the call still returns true, with silence.
        for (int c = 0; c < numDestChannels; ++c)
            if (auto* dest = reinterpret_cast<float*> (destChannels[c]))
                std::fill (dest + startOffsetInDestBuffer + written, dest + startOffsetInDestBuffer + numSamples, 0.0f);

        // After a short read the decoder position is uncertain, so the next call seeks.
        if (written < numSamples)
            position = -1;

        return true;
    }

private:
    static constexpr int bufferFrames = 4096;

    mpg123_handle* decoder = nullptr;
    juce::int64 position = 0;
    float buffer[bufferFrames * 2] {};
};
} // namespace

Mp3AudioFormat::Mp3AudioFormat() : juce::AudioFormat (mp3FormatName, ".mp3") {}

juce::Array<int> Mp3AudioFormat::getPossibleSampleRates()
{
    return { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 };
}

juce::Array<int> Mp3AudioFormat::getPossibleBitDepths()
{
    return { 32 };
}

juce::AudioFormatReader* Mp3AudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                          bool deleteStreamIfOpeningFails)
{
    auto reader = std::make_unique<Mp3Reader> (sourceStream);

    if (reader->open())
        return reader.release();

    // Clearing input stops the reader's destructor from deleting a stream the caller still owns.
    if (! deleteStreamIfOpeningFails)
        reader->input = nullptr;

    return nullptr;
}

juce::AudioFormatWriter* Mp3AudioFormat::createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                                          const juce::StringPairArray&, int)
{
    return nullptr;
}
} // namespace quarvel
