#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace quarvel
{
/** Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks), the one encoding of binary
    data between the page and the native side. Any thread. */
struct Base64Text
{
    /** The bytes of text, or nothing when text is not strict standard base64: a length that is
        not a multiple of four, any character outside the alphabet (white space included), or
        padding anywhere but at the end. The empty text decodes to zero bytes. */
    static std::optional<juce::MemoryBlock> decode (const juce::String& text);

    /** Number of characters encode() writes for numBytes bytes. */
    static constexpr size_t encodedLength (size_t numBytes) noexcept { return (numBytes + 2) / 3 * 4; }

    /** Writes encodedLength (numBytes) characters to dest (no terminating zero). */
    static void encodeInto (const void* data, size_t numBytes, char* dest) noexcept;

    static juce::String encode (const void* data, size_t numBytes);
};
} // namespace quarvel
