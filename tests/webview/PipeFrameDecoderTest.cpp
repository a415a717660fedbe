/*
 * Checks length-prefixed pipe framing: encodePipeMessage turns a type and a list of byte-string
 * fields into one frame, and PipeFrameDecoder takes bytes in any split through append and hands
 * back whole messages from next. next returns nothing while a frame is incomplete. A malformed
 * frame, or one whose length exceeds the decoder's limit, sets hasFailed and stops all later
 * output. The limit defaults to maxPipeFrameBytes and can be set smaller, and the buffer's
 * capacity is checked so a large frame does not leave memory held after it is read.
 */
#include "webview/PipeFrameDecoder.h"

#include <gtest/gtest.h>

using quarvel::PipeFrameDecoder;
using quarvel::PipeMessage;

namespace
{
// Writes n as four little-endian bytes, so 0x01020304 gives 04 03 02 01, the prefix layout the
// hand-built frames below rely on.
std::string lengthPrefix (std::uint32_t n)
{
    return { static_cast<char> (n & 0xff), static_cast<char> ((n >> 8) & 0xff),
             static_cast<char> ((n >> 16) & 0xff), static_cast<char> ((n >> 24) & 0xff) };
}

void feed (PipeFrameDecoder& decoder, const std::string& bytes) { decoder.append (bytes.data(), bytes.size()); }
} // namespace

TEST (PipeFrameDecoder, messagesComeBackWithTheirTypeAndFieldsWhateverTheBytes)
{
    // The fields are an empty string, one holding a NUL byte and 70000 bytes of 0xff, so an exact
    // round trip shows fields are delimited by their lengths and not by any terminator.
    const PipeMessage sent { 104, { "", std::string ("a\0b", 3), std::string (70000, '\xff'), "juce://juce.backend/x" } };
    PipeFrameDecoder decoder;
    feed (decoder, quarvel::encodePipeMessage (sent));

    const auto received = decoder.next();
    ASSERT_TRUE (received.has_value());
    EXPECT_EQ (received->type, sent.type);
    EXPECT_EQ (received->fields, sent.fields);
    // Running out of bytes after a whole message is not a failure.
    EXPECT_FALSE (decoder.next().has_value());
    EXPECT_FALSE (decoder.hasFailed());
}

TEST (PipeFrameDecoder, framesArrivingOneByteAtATimeAreJoined)
{
    const auto bytes = quarvel::encodePipeMessage ({ 3, { "7", "1 + 1" } }) + quarvel::encodePipeMessage ({ 7, {} });
    PipeFrameDecoder decoder;
    std::vector<PipeMessage> received;
    for (char c : bytes)
    {
        decoder.append (&c, 1);
        // Draining after every single byte checks that next gives nothing until each frame's last
        // byte arrives, and that the second message, which has no fields, still comes out.
        while (auto m = decoder.next())
            received.push_back (*m);
    }
    ASSERT_EQ (received.size(), 2u);
    EXPECT_EQ (received[0].fields, (std::vector<std::string> { "7", "1 + 1" }));
    EXPECT_EQ (received[1].type, 7);
    EXPECT_TRUE (received[1].fields.empty());
}

TEST (PipeFrameDecoder, aMalformedOrOversizedFrameFailsTheStreamForGood)
{
    struct Case
    {
        const char* what;
        std::string bytes;
    };
    // In the cut-short case the 3-byte frame holds one byte and only two of a field's four length
    // bytes; in the last case a 9-byte frame holds one byte, a field length of 5 and only 4 data
    // bytes.
    const std::vector<Case> cases {
        { "empty frame", lengthPrefix (0) },
        { "frame above the limit", lengthPrefix (quarvel::maxPipeFrameBytes + 1) },
        { "length field cut short", lengthPrefix (3) + std::string ("\x01\x05\x00", 3) },
        { "field longer than its frame", lengthPrefix (9) + "\x01" + lengthPrefix (5) + "abcd" },
    };

    for (const auto& c : cases)
    {
        PipeFrameDecoder decoder;
        // A valid frame is queued behind each bad one and another is fed after the failure, yet
        // neither is returned, so failure is permanent for that decoder.
        feed (decoder, c.bytes + quarvel::encodePipeMessage ({ 7, {} }));
        EXPECT_FALSE (decoder.next().has_value()) << c.what;
        EXPECT_TRUE (decoder.hasFailed()) << c.what;
        feed (decoder, quarvel::encodePipeMessage ({ 7, {} }));
        EXPECT_FALSE (decoder.next().has_value()) << c.what;
    }
}

TEST (PipeFrameDecoder, aFrameAtTheLimitIsOnlyWaitedFor)
{
    PipeFrameDecoder decoder;
    // A length equal to the limit is allowed: with one body byte present, the decoder keeps
    // waiting and does not fail.
    feed (decoder, lengthPrefix (quarvel::maxPipeFrameBytes) + "\x01");
    EXPECT_FALSE (decoder.next().has_value());
    EXPECT_FALSE (decoder.hasFailed());
}

TEST (PipeFrameDecoder, theHelpersFramesHaveTheSmallerLimitOfThePagesLargestCall)
{
    PipeFrameDecoder fromHelper { quarvel::maxFromHelperFrameBytes };
    feed (fromHelper, lengthPrefix (quarvel::maxFromHelperFrameBytes) + "\x01");
    EXPECT_FALSE (fromHelper.next().has_value());
    EXPECT_FALSE (fromHelper.hasFailed());

    PipeFrameDecoder tooLarge { quarvel::maxFromHelperFrameBytes };
    // Only the prefix is fed, so the oversized length is refused from the prefix alone, before any
    // body arrives.
    feed (tooLarge, lengthPrefix (quarvel::maxFromHelperFrameBytes + 1));
    EXPECT_FALSE (tooLarge.next().has_value());
    EXPECT_TRUE (tooLarge.hasFailed());
    EXPECT_LT (quarvel::maxFromHelperFrameBytes, quarvel::maxPipeFrameBytes);
}

// A page's call of 64 MiB once left the decoder holding up to twice that for the rest of the session.
TEST (PipeFrameDecoder, roomForALargeFrameIsTakenOnceAndGivenBackWhenItIsRead)
{
    // An 8 MiB field is fed in 64 KiB chunks; capacity may never exceed the frame plus one chunk,
    // and once the frame is read and four bytes of the next arrive it must drop to at most 1 MiB.
    const std::string large (8u << 20, 'x');
    const auto frame = quarvel::encodePipeMessage ({ 103, { large } });

    quarvel::PipeFrameDecoder decoder;
    for (std::size_t at = 0; at < frame.size(); at += 65536)
    {
        decoder.append (frame.data() + at, std::min<std::size_t> (65536, frame.size() - at));
        EXPECT_LE (decoder.capacity(), frame.size() + 65536);
    }
    const auto message = decoder.next();
    ASSERT_TRUE (message.has_value());
    EXPECT_EQ (message->field (0).size(), large.size());

    decoder.append (frame.data(), 4); // the next frame begins
    EXPECT_LE (decoder.capacity(), 1u << 20);
}
