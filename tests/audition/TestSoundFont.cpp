/*
 * Assembles SoundFont 2 banks byte by byte for tests. build() writes a RIFF "sfbk" file with three
 * lists: an INFO list holding only the version, an sdta list holding the sample data, and a pdta
 * list holding the nine preset, instrument and sample chunks, each closed by the terminal record
 * the format expects. Presets reach instruments, and instruments reach samples, only through
 * generator amounts the caller supplies. build() therefore just serialises the three vectors in
 * order and derives the bag and generator indices as it goes. sine() and simple() cover the common
 * case of one sample, one instrument and one preset. The flags let a test drop a list or leave out
 * pad bytes.
 */
#include "TestSoundFont.h"

#include <cmath>
#include <cstring>

namespace quarvel::test
{
namespace
{
// Both helpers rely on JUCE writing multi-byte values little-endian, the byte order RIFF and
// SoundFont fields use; the casts keep only the low 16 or all 32 bits.
void put16 (juce::MemoryOutputStream& out, int v) { out.writeShort ((short) v); }
void put32 (juce::MemoryOutputStream& out, std::uint32_t v) { out.writeInt ((int) v); }

// Chunk and list identifiers are exactly four characters; only the first four bytes of id are
// written.
void putId (juce::MemoryOutputStream& out, const char* id) { out.write (id, 4); }

// Writes one RIFF chunk: id, a 32-bit size that excludes the pad, the data, then a zero byte when
// the size is odd so the next chunk starts on an even offset. Passing pad = false leaves that byte
// out, as padOddChunks asks.
void putChunk (juce::MemoryOutputStream& out, const char* id, const juce::MemoryBlock& data, bool pad = true)
{
    putId (out, id);
    put32 (out, (std::uint32_t) data.getSize());
    out.write (data.getData(), data.getSize());
    if (pad && data.getSize() % 2 != 0)
        out.writeByte (0);
}

// Builds the body of a LIST chunk, its four-character type followed by already serialised
// subchunks; the caller wraps the result with putChunk ("LIST", ...).
juce::MemoryBlock list (const char* type, const juce::MemoryBlock& content)
{
    juce::MemoryOutputStream out;
    putId (out, type);
    out.write (content.getData(), content.getSize());
    return out.getMemoryBlock();
}

// Names are fixed 20-byte fields; at most 19 characters are copied and the rest stays zero, so
// every name ends in at least one zero byte.
void putName (juce::MemoryOutputStream& out, const char* name)
{
    char buffer[20] = {};
    std::strncpy (buffer, name, 19);
    out.write (buffer, 20);
}
} // namespace

// Amplitude 16384 is half of full 16-bit scale. A rate of zero is treated as 44100 for the
// waveform and period only; sampleRate keeps the zero. The loop starts a quarter of the way in and
// spans as many whole periods as fit in half the frames: frequency 10, 1000 frames at rate 1000
// gives period 100, floor (500 / 100) = 5 periods, loopStart 250 and loopEnd 750.
TestSoundFont::Sample TestSoundFont::sine (double frequency, int frames, std::uint32_t rate, std::uint8_t pitch)
{
    Sample s;
    s.sampleRate = rate;
    s.originalPitch = pitch;
    for (int i = 0; i < frames; ++i)
        s.frames.push_back ((std::int16_t) std::lround (16384.0 * std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / (rate == 0 ? 44100 : rate))));
    const auto period = (double) (rate == 0 ? 44100 : rate) / frequency;
    const auto periods = std::floor ((frames / 2) / period);
    s.loopStart = (std::uint32_t) std::lround (frames / 4.0);
    s.loopEnd = s.loopStart + (std::uint32_t) std::lround (periods * period);
    return s;
}

// The sample goes in slot 0, and sampleId (0) is appended after the caller's generators, because
// SoundFont 2 expects sampleID to close an instrument zone. The single preset zone points at
// instrument 0.
TestSoundFont TestSoundFont::simple (std::vector<Generator> instrumentGenerators, Sample sample)
{
    TestSoundFont sf;
    sf.samples.push_back (std::move (sample));
    instrumentGenerators.push_back (sampleId (0));
    sf.instruments.push_back ({ { { instrumentGenerators } } });
    sf.presets.push_back ({ 0, 0, { { { instrument (0) } } } });
    return sf;
}

juce::MemoryBlock TestSoundFont::build() const
{
    // INFO
    juce::MemoryOutputStream info;
    {
        // The version record is the major version from majorVersion followed by minor version 1.
        juce::MemoryOutputStream ifil;
        put16 (ifil, majorVersion);
        put16 (ifil, 1);
        putChunk (info, "ifil", ifil.getMemoryBlock());
    }

    // sdta: samples one after another, each followed by 46 silent frames as real banks do.
    juce::MemoryOutputStream smpl;
    struct Placed
    {
        std::uint32_t start, end;
    };
    std::vector<Placed> placed;
    for (const auto& s : samples)
    {
        // Version 3 and above store each sample as its encoded file, addressed in bytes and with
        // no silent tail. Earlier versions store 16-bit frames addressed in frames, hence the
        // division of the byte position by two.
        if (majorVersion >= 3)
        {
            const auto start = (std::uint32_t) smpl.getPosition();
            smpl.write (s.encoded.getData(), s.encoded.getSize());
            placed.push_back ({ start, (std::uint32_t) smpl.getPosition() });
        }
        else
        {
            const auto start = (std::uint32_t) (smpl.getPosition() / 2);
            for (auto f : s.frames)
                put16 (smpl, f);
            placed.push_back ({ start, start + (std::uint32_t) s.frames.size() });
            // The zero frames lie outside the recorded start..end range, and the next sample's
            // start skips them: two samples of 100 frames get starts 0 and 146.
            for (int i = 0; i < 46; ++i)
                put16 (smpl, 0);
        }
    }
    juce::MemoryOutputStream sdta;
    // In version 2 the smpl data is always an even number of bytes, so padOddChunks only matters
    // for odd-length encoded data.
    putChunk (sdta, "smpl", smpl.getMemoryBlock(), padOddChunks);

    // pdta
    juce::MemoryOutputStream phdr, pbag, pgen, inst, ibag, igen, shdr, pmod, imod;
    // Bag and generator indices run across all presets. Each header records the first bag it owns
    // and each bag its first generator, so a reader finds a zone's generators between its own
    // index and the next bag's.
    int bagIndex = 0, genIndex = 0;
    for (const auto& p : presets)
    {
        putName (phdr, "preset");
        put16 (phdr, p.program);
        put16 (phdr, p.bank);
        put16 (phdr, bagIndex);
        // The library, genre and morphology fields are written as zero.
        put32 (phdr, 0);
        put32 (phdr, 0);
        put32 (phdr, 0);
        for (const auto& z : p.zones)
        {
            put16 (pbag, genIndex);
            // Every bag's modulator index is 0, because no modulators are written besides the
            // terminal record.
            put16 (pbag, 0);
            ++bagIndex;
            for (const auto& g : z.generators)
            {
                put16 (pgen, g.number);
                put16 (pgen, g.amount);
                ++genIndex;
            }
        }
    }
    // The terminal EOP header carries the total bag count, the terminal bag carries the total
    // generator count, and a zero generator closes pgen; readers size the last real preset and
    // zone from these.
    putName (phdr, "EOP");
    put16 (phdr, 0);
    put16 (phdr, 0);
    put16 (phdr, bagIndex);
    put32 (phdr, 0);
    put32 (phdr, 0);
    put32 (phdr, 0);
    put16 (pbag, genIndex);
    put16 (pbag, 0);
    put16 (pgen, 0);
    put16 (pgen, 0);

    // Instrument indices restart at zero because ibag and igen are chunks separate from pbag and
    // pgen.
    bagIndex = genIndex = 0;
    for (const auto& i : instruments)
    {
        putName (inst, "instrument");
        put16 (inst, bagIndex);
        for (const auto& z : i.zones)
        {
            put16 (ibag, genIndex);
            put16 (ibag, 0);
            ++bagIndex;
            for (const auto& g : z.generators)
            {
                put16 (igen, g.number);
                put16 (igen, g.amount);
                ++genIndex;
            }
        }
    }
    putName (inst, "EOI");
    put16 (inst, bagIndex);
    put16 (ibag, genIndex);
    put16 (ibag, 0);
    put16 (igen, 0);
    put16 (igen, 0);

    for (size_t s = 0; s < samples.size(); ++s)
    {
        const auto& sample = samples[s];
        // Loop points are kept relative to the sample. In version 2 they become absolute frame
        // positions by adding the sample's start; in version 3 they are written as given.
        const auto base = majorVersion >= 3 ? 0u : placed[s].start;
        putName (shdr, "sample");
        put32 (shdr, placed[s].start);
        put32 (shdr, placed[s].end);
        put32 (shdr, base + sample.loopStart);
        put32 (shdr, base + sample.loopEnd);
        put32 (shdr, sample.sampleRate);
        shdr.writeByte ((char) sample.originalPitch);
        shdr.writeByte ((char) sample.pitchCorrection);
        // Sample link 0 and sample type 1, a mono sample in SoundFont 2.
        put16 (shdr, 0);
        put16 (shdr, 1);
    }
    // The EOS record is a 20-byte name plus 26 zero bytes, the same 46-byte size as each sample
    // header.
    putName (shdr, "EOS");
    for (int i = 0; i < 26; ++i)
        shdr.writeByte (0);

    // Ten zero bytes form one empty modulator record for each of pmod and imod, the terminal
    // record these chunks need even with no modulators.
    for (int i = 0; i < 10; ++i)
    {
        pmod.writeByte (0);
        imod.writeByte (0);
    }

    juce::MemoryOutputStream pdta;
    putChunk (pdta, "phdr", phdr.getMemoryBlock());
    putChunk (pdta, "pbag", pbag.getMemoryBlock());
    putChunk (pdta, "pmod", pmod.getMemoryBlock());
    putChunk (pdta, "pgen", pgen.getMemoryBlock());
    putChunk (pdta, "inst", inst.getMemoryBlock());
    putChunk (pdta, "ibag", ibag.getMemoryBlock());
    putChunk (pdta, "imod", imod.getMemoryBlock());
    putChunk (pdta, "igen", igen.getMemoryBlock());
    putChunk (pdta, "shdr", shdr.getMemoryBlock());

    juce::MemoryOutputStream body;
    putId (body, "sfbk");
    putChunk (body, "LIST", list ("INFO", info.getMemoryBlock()));
    // Leaving out either list lets a test give readers a bank without its samples or without its
    // presets.
    if (withSampleList)
        putChunk (body, "LIST", list ("sdta", sdta.getMemoryBlock()), padOddChunks);
    if (withPresetList)
        putChunk (body, "LIST", list ("pdta", pdta.getMemoryBlock()));

    juce::MemoryOutputStream file;
    putId (file, "RIFF");
    // The RIFF size counts the form type and all lists, but not the eight-byte RIFF header itself.
    put32 (file, (std::uint32_t) body.getDataSize());
    file.write (body.getData(), body.getDataSize());
    return file.getMemoryBlock();
}

juce::File TestSoundFont::writeTo (const juce::File& file) const
{
    // The parent folder is created first so that a path under a fresh temporary folder can be
    // written.
    file.getParentDirectory().createDirectory();
    const auto bytes = build();
    file.replaceWithData (bytes.getData(), bytes.getSize());
    return file;
}
} // namespace quarvel::test
