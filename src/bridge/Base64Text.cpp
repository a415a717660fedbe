/*
 * Converts bytes to and from standard base64 text. Decoding checks that the length is a multiple
 * of four, counts the trailing "=" padding, and allocates the exact output size. It then maps each
 * group of four characters through a lookup table to 6-bit values and writes up to three bytes per
 * group. Encoding packs each three bytes into 24 bits, writes four alphabet characters, and pads a
 * short tail. encode sizes a string with encodedLength and fills it with encodeInto.
 */
#include "bridge/Base64Text.h"

#include <array>

namespace quarvel
{
namespace
{
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t invalid = 0xff;

constexpr std::array<std::uint8_t, 256> makeDecodeTable()
{
    std::array<std::uint8_t, 256> table {};

    // Every byte starts as invalid, so "=", white space and any non-ASCII byte are all rejected
    // during decoding.
    for (auto& entry : table)
        entry = invalid;

    for (std::uint8_t i = 0; i < 64; ++i)
        table[(std::uint8_t) alphabet[i]] = i;

    return table;
}

constexpr auto decodeTable = makeDecodeTable();
} // namespace

std::optional<juce::MemoryBlock> Base64Text::decode (const juce::String& text)
{
    // juce::String holds UTF-8; any byte outside ASCII is outside the alphabet anyway.
    const auto* chars = reinterpret_cast<const std::uint8_t*> (text.toRawUTF8());
    const auto length = text.getNumBytesAsUTF8();

    if (length % 4 != 0)
        return std::nullopt;

    size_t padding = 0;

    // Padding is counted only in the last two characters; an "=" anywhere else reaches the invalid
    // table entry below.
    if (length > 0 && chars[length - 1] == '=')
        padding = (length > 1 && chars[length - 2] == '=') ? 2 : 1;

    // Exact size: "TWE=" gives 4 / 4 * 3 - 1 = 2 bytes. Empty text gives zero bytes and skips the
    // loop.
    juce::MemoryBlock bytes (length / 4 * 3 - padding, false);
    auto* out = static_cast<std::uint8_t*> (bytes.getData());
    size_t written = 0;

    for (size_t i = 0; i < length; i += 4)
    {
        const auto lastGroup = i + 4 == length;
        const auto groupPadding = lastGroup ? padding : 0;
        std::uint32_t group = 0;

        for (size_t j = 0; j < 4 - groupPadding; ++j)
        {
            const auto value = decodeTable[chars[i + j]];

            if (value == invalid)
                return std::nullopt;

            group = (group << 6) | value;
        }

        // Padded sextets count as zero, so the data bytes land where a full group puts them: one
        // "=" leaves 18 bits, which shift left 6 to fill 24.
        group <<= 6 * groupPadding;

        out[written++] = (std::uint8_t) (group >> 16);

        if (groupPadding < 2)
            out[written++] = (std::uint8_t) (group >> 8);

        if (groupPadding < 1)
            out[written++] = (std::uint8_t) group;
    }

    return bytes;
}

void Base64Text::encodeInto (const void* data, size_t numBytes, char* dest) noexcept
{
    const auto* in = static_cast<const std::uint8_t*> (data);
    size_t i = 0;

    for (; i + 3 <= numBytes; i += 3)
    {
        const std::uint32_t group = ((std::uint32_t) in[i] << 16) | ((std::uint32_t) in[i + 1] << 8) | in[i + 2];
        *dest++ = alphabet[(group >> 18) & 63];
        *dest++ = alphabet[(group >> 12) & 63];
        *dest++ = alphabet[(group >> 6) & 63];
        *dest++ = alphabet[group & 63];
    }

    const auto remaining = numBytes - i;

    // A one-byte tail becomes two characters plus "=="; a two-byte tail becomes three characters
    // plus "=".
    if (remaining > 0)
    {
        std::uint32_t group = (std::uint32_t) in[i] << 16;

        if (remaining == 2)
            group |= (std::uint32_t) in[i + 1] << 8;

        *dest++ = alphabet[(group >> 18) & 63];
        *dest++ = alphabet[(group >> 12) & 63];
        *dest++ = remaining == 2 ? alphabet[(group >> 6) & 63] : '=';
        *dest++ = '=';
    }
}

juce::String Base64Text::encode (const void* data, size_t numBytes)
{
    const auto length = encodedLength (numBytes);
    juce::String text;
    // Room for the characters plus the terminating zero written after encodeInto.
    text.preallocateBytes (length + 1);
    auto* dest = text.getCharPointer().getAddress();
    encodeInto (data, numBytes, dest);
    dest[length] = 0;
    return text;
}
} // namespace quarvel
