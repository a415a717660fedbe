/*
 * Builds and splits length-prefixed frames. encodePipeMessage writes the body size, then the type
 * byte, then each field with its own length prefix. PipeFrameDecoder collects raw pipe bytes
 * through append and hands back whole messages from next. next checks the outer length and leaves
 * the inner layout to decodeBody. The decoder keeps one growing buffer and a read position into
 * it, drops or compacts consumed bytes lazily, and sets a failure flag on any bad frame that stops
 * both append and next for good.
 */
#include "webview/PipeFrameDecoder.h"

#include <algorithm>
#include <cstring>

namespace quarvel
{
namespace
{
void putLength (std::string& out, std::size_t length)
{
    // Low byte first: a length of 258 is written as 02 01 00 00.
    const auto value = static_cast<std::uint32_t> (length);
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back (static_cast<char> ((value >> shift) & 0xffu));
}

std::uint32_t readLength (const std::uint8_t* bytes)
{
    return static_cast<std::uint32_t> (bytes[0]) | (static_cast<std::uint32_t> (bytes[1]) << 8)
           | (static_cast<std::uint32_t> (bytes[2]) << 16) | (static_cast<std::uint32_t> (bytes[3]) << 24);
}
} // namespace

const std::string& PipeMessage::field (std::size_t index) const
{
    static const std::string empty;
    // An index past the end gives a shared empty string instead of throwing, so callers can read
    // trailing optional fields without checking the count first.
    return index < fields.size() ? fields[index] : empty;
}

std::string encodePipeMessage (const PipeMessage& message)
{
    // The body counts the type byte plus, for each field, its 4-byte prefix and its bytes: fields
    // of 3 and 0 bytes give 1 + 7 + 4 = 12.
    std::size_t bodySize = 1;
    for (const auto& f : message.fields)
        bodySize += 4 + f.size();

    std::string out;
    out.reserve (4 + bodySize);
    putLength (out, bodySize);
    out.push_back (static_cast<char> (message.type));
    for (const auto& f : message.fields)
    {
        putLength (out, f.size());
        out.append (f);
    }
    return out;
}

void PipeFrameDecoder::append (const void* data, std::size_t size)
{
    if (failed || size == 0)
        return;

    // Drop what has been consumed before growing, so a long session keeps a small buffer; after
    // a large frame, its room goes back too.
    if (readPosition > 0 && readPosition == buffer.size())
    {
        buffer.clear();
        readPosition = 0;
        if (buffer.capacity() > keptCapacity)
            buffer.shrink_to_fit();
    }
    else if (readPosition > 65536 && readPosition * 2 > buffer.size())
    {
        // Compaction happens only when more than 64 KiB have been read and they make up over half
        // the buffer, so moving the unread tail pays off: 70000 read of 100000 held moves just
        // 30000 bytes.
        buffer.erase (buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t> (readPosition));
        readPosition = 0;
    }

    // A frame's length is known from its first four bytes: room for exactly that frame, rather
    // than doubling past it.
    if (buffer.size() - readPosition >= 4)
    {
        // Only a length within the limit reserves room; a larger one is left for next to reject,
        // so a bad header cannot make append allocate gigabytes.
        const auto length = readLength (buffer.data() + readPosition);
        if (length <= maxFrameBytes)
            buffer.reserve (std::max (buffer.capacity(), readPosition + 4 + (std::size_t) length));
    }

    const auto* bytes = static_cast<const std::uint8_t*> (data);
    buffer.insert (buffer.end(), bytes, bytes + size);
}

std::optional<PipeMessage> PipeFrameDecoder::next()
{
    if (failed)
        return std::nullopt;

    // readPosition only advances past bytes already in the buffer, so this difference cannot wrap.
    const auto available = buffer.size() - readPosition;
    if (available < 4)
        return std::nullopt;

    const auto length = readLength (buffer.data() + readPosition);
    // A zero length leaves no room for the type byte. Both it and an oversized length mean the
    // stream is out of step, so decoding stops rather than guessing where a frame starts.
    if (length == 0 || length > maxFrameBytes)
    {
        failed = true;
        return std::nullopt;
    }

    // A partial frame stays in the buffer untouched; the caller appends more and calls next again.
    if (available - 4 < length)
        return std::nullopt;

    // decodeBody copies each field into its own string, so the buffer can be cleared below without
    // harming the result.
    auto message = decodeBody (buffer.data() + readPosition + 4, length);
    if (! message)
    {
        failed = true;
        return std::nullopt;
    }

    readPosition += 4 + length;

    // The message holds its own copy: the room a large frame took goes back at once.
    if (readPosition == buffer.size() && buffer.capacity() > keptCapacity)
    {
        buffer.clear();
        buffer.shrink_to_fit();
        readPosition = 0;
    }
    return message;
}

std::optional<PipeMessage> PipeFrameDecoder::decodeBody (const std::uint8_t* body, std::size_t size)
{
    if (size == 0)
        return std::nullopt;

    PipeMessage message;
    message.type = body[0];
    std::size_t position = 1;
    // Fields must end exactly at the body's end. Leftover bytes too short for a prefix, or a
    // prefix claiming more than remains, reject the whole frame.
    while (position < size)
    {
        if (size - position < 4)
            return std::nullopt;

        const auto fieldLength = readLength (body + position);
        position += 4;
        // Subtracting from size instead of adding to position keeps a huge fieldLength from
        // overflowing the check.
        if (fieldLength > size - position)
            return std::nullopt;

        message.fields.emplace_back (reinterpret_cast<const char*> (body + position), fieldLength);
        position += fieldLength;
    }
    return message;
}
} // namespace quarvel
