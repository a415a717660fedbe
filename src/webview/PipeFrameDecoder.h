#pragma once

// Framing of the pipes between the editor and its web helper process. Shared by both sides, so it
// uses the standard library only (the helper does not link JUCE).
//
// A frame is a 4-byte little-endian length, then that many bytes: one message-type byte followed
// by zero or more fields, each a 4-byte little-endian length and that many bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarvel
{
/** One message on the helper pipes: a type and a list of byte-string fields. */
struct PipeMessage
{
    std::uint8_t type = 0;
    std::vector<std::string> fields;

    const std::string& field (std::size_t index) const;
};

/** Frames larger than this end the connection. The largest message we send is the page's reply
    to decoding five minutes of audio: 52.9 MB of samples, base64 inside the wrapped base64 reply,
    about 94 MB in its script, so the limit leaves room above that and no more. */
inline constexpr std::uint32_t maxPipeFrameBytes = 160u * 1024u * 1024u;

/** The limit for frames from the helper, which carry the page's calls: the largest payload a
    call may have (a take's audio as base64, 64 MiB) and room for the call around it. A page
    sending more ends its own view rather than the host's memory. */
inline constexpr std::uint32_t maxFromHelperFrameBytes = 65u * 1024u * 1024u;

/** The whole frame (length prefix included) for a message. */
std::string encodePipeMessage (const PipeMessage& message);

/** Splits a byte stream into messages. Any malformed or oversized frame puts the decoder into a
    failed state for good: the stream can no longer be trusted to be in step. Any one thread. */
class PipeFrameDecoder
{
public:
    explicit PipeFrameDecoder (std::uint32_t largestFrameBytes = maxPipeFrameBytes) : maxFrameBytes (largestFrameBytes) {}

    /** Appends bytes read from the pipe. */
    void append (const void* data, std::size_t size);

    /** The next complete message, or nothing when more bytes are needed or the stream failed. */
    std::optional<PipeMessage> next();

    bool hasFailed() const { return failed; }

    /** The bytes the decoder keeps room for now. */
    std::size_t capacity() const { return buffer.capacity(); }

    /** Decodes the body of one frame (type byte and fields, without the length prefix). */
    static std::optional<PipeMessage> decodeBody (const std::uint8_t* body, std::size_t size);

private:
    static constexpr std::size_t keptCapacity = 1u << 20;
    std::uint32_t maxFrameBytes;
    std::vector<std::uint8_t> buffer;
    std::size_t readPosition = 0;
    bool failed = false;
};
} // namespace quarvel
