#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace quarvel
{
/** Reads MPEG audio (mp3) through the system's libmpg123: the decoder this platform offers for
    compressed audio. Used after WAV, AIFF, FLAC and Ogg Vorbis for dropped files and for the
    compressed samples of SoundFont banks, both of which may come from anywhere, so it is built
    on a decoder that is hardened against hostile streams (JUCE's own mp3 decoder writes past
    its buffers on some crafted frames).

    Readers give one or two channels of 32-bit float samples; their length is the exact decoded
    length (encoder delay and padding removed when the file says how much). Reading writes
    silence past the point where a damaged stream stops decoding. Not for writing. A reader is
    used by one thread at a time. */
class Mp3AudioFormat final : public juce::AudioFormat
{
public:
    Mp3AudioFormat();

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    /** Null (and the stream left to the caller) when no mpeg audio frame is found. */
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails) override;

    /** Always null: Quarvel writes no mp3. */
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override;
    using juce::AudioFormat::createWriterFor;
};
} // namespace quarvel
