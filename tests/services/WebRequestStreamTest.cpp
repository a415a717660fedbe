#include "LoopbackHttpServer.h"
#include "WebRequestTestSupport.h"
#include "services/KeyEchoScrubber.h"
#include "services/SecretsStore.h"
#include "services/StreamedBodyText.h"
#include "services/WebRequest.h"
#include "services/WebRequestRegistry.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace quarvel
{
namespace
{
using test::LoopbackHttpServer;
using test::ReceivedRequest;
using test::ServerConnection;
using test::webRequest;
using test::withProperty;

// Generous bounds on waits: a test must never hang, and never measures time.
constexpr int waitMs = 30000;

bool waitUntil (const std::function<bool()>& condition, int ms = waitMs)
{
    for (int waited = 0; waited < ms; waited += 5)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return condition();
}

//==============================================================================
// Pieces of the body as the transport might hand them over: every way of cutting a text in three.
std::vector<std::string> piecesOf (const std::string& bytes, size_t first, size_t second)
{
    return { bytes.substr (0, first), bytes.substr (first, second - first), bytes.substr (second) };
}

TEST (StreamedBodyText, aTextCutAnywhereComesOutWholeWithItsKeysReplacedAndNoPieceEndingInsideACharacter)
{
    const std::string key = "sk-ÄBC-123-secret";
    const std::string reference = "{{quarvel-secret:apiKey.x}}";
    const std::string body = "data: {\"t\":\"é€😀\"} echo " + key + " and sk-Ä, then " + key + key + " end 😀";
    std::string expected = body;
    for (auto at = expected.find (key); at != std::string::npos; at = expected.find (key, at + reference.size()))
        expected.replace (at, key.size(), reference);

    for (size_t first = 0; first <= body.size(); ++first)
        for (size_t second = first; second <= body.size(); second += 3)
        {
            StreamedBodyText text (StreamedBodyText::Replacements { { key, reference } });
            std::string out;
            for (const auto& piece : piecesOf (body, first, second))
            {
                const auto passed = text.add (piece.data(), piece.size());
                // A piece that ended inside a character would not survive the trip through UTF-8.
                EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (passed.toRawUTF8(), (int) passed.getNumBytesAsUTF8()));
                EXPECT_FALSE (passed.contains ("sk-ÄBC-123")) << first << " " << second;
                out += passed.toStdString();
            }
            out += text.finish().toStdString();
            ASSERT_EQ (out, expected) << "cut at " << first << " and " << second;
        }
}

TEST (StreamedBodyText, onlyATailThatCouldStartAKeyIsHeldBack)
{
    StreamedBodyText text (StreamedBodyText::Replacements { { "sk-secret", "{{ref}}" } });
    const std::vector<std::pair<std::string, size_t>> table {
        // piece added, bytes held back after it
        { "no key here", 0 },
        { " but sk", 2 },
        { "-se", 5 },
        { "cret!", 0 },
        { " s", 1 },
        { "o", 0 },
        { "€", 0 },
        { "\xe2\x82", 2 }, // two bytes of a three-byte character
    };
    for (const auto& [piece, held] : table)
    {
        text.add (piece.data(), piece.size());
        EXPECT_EQ (text.heldBack(), held) << piece;
    }
}

//==============================================================================
/** streamWebRequest on a thread of its own, as a Bridge worker runs it, recording every piece. */
class RunningStream
{
public:
    explicit RunningStream (juce::var request, std::function<bool()> acceptMore = {})
        : requestId (request["requestId"].toString()),
          thread ([this, request, acceptMore] {
              auto reply = streamWebRequest (request, [this, acceptMore] (const juce::String& text) {
                  const std::lock_guard<std::mutex> guard (lock);
                  pieces.push_back (text);
                  changed.notify_all();
                  return ! acceptMore || acceptMore();
              });
              const std::lock_guard<std::mutex> guard (lock);
              result = reply;
              changed.notify_all();
          })
    {
    }

    ~RunningStream()
    {
        abortRequest (requestId);
        thread.join();
        forgetCancelledRequest (requestId);
    }

    std::optional<juce::var> waitForReply()
    {
        std::unique_lock<std::mutex> guard (lock);
        if (! changed.wait_for (guard, std::chrono::milliseconds (waitMs), [this] { return result.has_value(); }))
            return std::nullopt;
        return result;
    }

    bool waitForPieces (size_t count)
    {
        std::unique_lock<std::mutex> guard (lock);
        return changed.wait_for (guard, std::chrono::milliseconds (waitMs), [&] { return pieces.size() >= count; });
    }

    std::vector<juce::String> received() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return pieces;
    }

    juce::String joined() const
    {
        juce::String all;
        for (const auto& piece : received())
            all += piece;
        return all;
    }

private:
    juce::String requestId;
    mutable std::mutex lock;
    std::condition_variable changed;
    std::vector<juce::String> pieces;
    std::optional<juce::var> result;
    std::thread thread;
};

/** A chunked response whose pieces go out one by one; after the first, the server waits until
    the test lets it go on, so a piece that reached the client did so before the body ended. */
struct GatedSender
{
    std::vector<std::string> pieces;
    std::atomic<bool> goOn { false };

    LoopbackHttpServer::Handler handler()
    {
        return [this] (const ReceivedRequest&, ServerConnection& c) {
            c.send (std::string ("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n"));
            for (size_t i = 0; i < pieces.size(); ++i)
            {
                const auto& piece = pieces[i];
                c.send (juce::String::toHexString ((int) piece.size()).toStdString() + "\r\n" + piece + "\r\n");
                if (i == 0)
                    while (! goOn.load() && c.pause (5)) {}
                else
                    c.pause (2);
            }
            c.send (std::string ("0\r\n\r\n"));
        };
    }
};

TEST (WebRequestStream, theBodyReachesTheSinkPieceByPieceWhileItIsStillArrivingAndWholeAtTheEnd)
{
    GatedSender sender;
    sender.pieces = { "data: {\"a\":1}\n\n", "data: {\"b\":", "2}\n\nda", "ta: [DONE]\n\n" };
    LoopbackHttpServer server (sender.handler());
    RunningStream stream (withProperty (webRequest (server.url ("/v1/chat/completions"), {}, "POST", "{}"), "requestId", "stream-pieces"));

    // The first piece arrives while the server still holds the rest back.
    ASSERT_TRUE (stream.waitForPieces (1));
    EXPECT_EQ (stream.received().front(), "data: {\"a\":1}\n\n");
    sender.goOn = true;

    const auto reply = stream.waitForReply();
    ASSERT_TRUE (reply.has_value());
    EXPECT_EQ ((int) (*reply)["status"], 200);
    EXPECT_EQ ((*reply)["headers"]["content-type"].toString(), "text/event-stream");
    EXPECT_EQ ((*reply)["body"].toString(), "");
    EXPECT_FALSE ((*reply).hasProperty ("incomplete"));
    EXPECT_EQ ((int) (*reply)["chunks"], (int) stream.received().size());
    EXPECT_EQ (stream.joined(), "data: {\"a\":1}\n\ndata: {\"b\":2}\n\ndata: [DONE]\n\n");
    EXPECT_EQ (countActiveRequests(), 0);
}

TEST (WebRequestStream, aKeyTheServerEchoesSplitAcrossPiecesNeverReachesThePage)
{
    ASSERT_TRUE (test::storeFixedTestKeys());
    GatedSender sender;
    LoopbackHttpServer server ([&sender] (const ReceivedRequest& r, ServerConnection& c) {
        // The header as sent, then the key again in base64, as an error page quoting credentials might.
        const auto sent = r.header ("Authorization");
        const auto key = sent.substr (std::string ("Bearer ").size());
        const auto echoed = sent + " " + juce::Base64::toBase64 (key.data(), key.size()).toStdString();
        const auto half = echoed.size() / 2 + 3;
        // "é" split too: its first byte ends one piece, its second starts the next.
        sender.pieces = { "you sent: " + echoed.substr (0, half), echoed.substr (half) + " (and \xc3", "\xa9)" };
        sender.goOn = true;
        sender.handler() (r, c);
    });
    const auto name = "apiKey.compat.127.0.0.1:" + juce::String (server.port());
    const auto key = "sk-streamed-echo-" + juce::String (server.port());
    ASSERT_TRUE (storeSecret (name, key));

    RunningStream stream (webRequest (server.url(), { { "Authorization", "Bearer " + test::keyReference (name) } }));
    const auto reply = stream.waitForReply();
    ASSERT_TRUE (reply.has_value());
    ASSERT_EQ ((int) (*reply)["status"], 200);
    EXPECT_EQ (server.requests().at (0).header ("Authorization"), ("Bearer " + key).toStdString());
    const auto encoded = juce::Base64::toBase64 (key.toRawUTF8(), key.getNumBytesAsUTF8());
    for (const auto& piece : stream.received())
        EXPECT_FALSE (piece.contains ("sk-streamed") || piece.contains (encoded.substring (0, 16))) << piece;
    // The same text the whole reply would have held.
    const KeyEchoScrubber whole ({ { key, test::keyReference (name) } });
    const auto sentBack = "you sent: Bearer " + key + " " + encoded + " (and é)";
    EXPECT_EQ (stream.joined(), whole.scrub (sentBack));
    EXPECT_TRUE (stream.joined().startsWith ("you sent: Bearer " + test::keyReference (name) + " " + test::keyReference (name)));
}

TEST (WebRequestStream, anErrorStatusIsAnsweredWholeAsTheBufferedRequestAnswersIt)
{
    LoopbackHttpServer server ([] (const ReceivedRequest&, ServerConnection& c) { c.respond (429, { "Content-Type: application/json", "Retry-After: 7" }, "{\"error\":{\"message\":\"slow down\"}}"); });
    RunningStream stream (webRequest (server.url()));
    const auto reply = stream.waitForReply();
    ASSERT_TRUE (reply.has_value());
    EXPECT_EQ ((int) (*reply)["status"], 429);
    EXPECT_EQ ((*reply)["headers"]["retry-after"].toString(), "7");
    EXPECT_EQ ((*reply)["body"].toString(), "{\"error\":{\"message\":\"slow down\"}}");
    EXPECT_TRUE (stream.received().empty());
}

TEST (WebRequestStream, aConnectionLostHalfWayKeepsWhatArrivedAndSaysTheRestNeverCame)
{
    LoopbackHttpServer server ([] (const ReceivedRequest&, ServerConnection& c) {
        c.send (std::string ("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nhalf of it"));
        c.pause (100);
    });
    RunningStream stream (webRequest (server.url()));
    const auto reply = stream.waitForReply();
    ASSERT_TRUE (reply.has_value());
    EXPECT_EQ ((int) (*reply)["status"], 200);
    EXPECT_TRUE ((bool) (*reply)["incomplete"]);
    EXPECT_EQ (stream.joined(), "half of it");
}

TEST (WebRequestStream, anAbortOrASinkThatSaysNoEndsTheStreamWithTheCancelledReply)
{
    const auto trickle = [] (const ReceivedRequest&, ServerConnection& c) {
        if (! c.send (std::string ("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")))
            return;
        while (c.send (std::string ("x")) && c.pause (10)) {}
    };
    for (const bool bySink : { false, true })
    {
        LoopbackHttpServer server (trickle);
        const auto id = juce::String (bySink ? "stream-sink-stops" : "stream-aborted");
        std::atomic<bool> accept { true };
        RunningStream stream (withProperty (webRequest (server.url()), "requestId", id), [&accept] { return accept.load(); });
        ASSERT_TRUE (stream.waitForPieces (3));
        if (bySink)
            accept = false;
        else
            abortRequest (id);
        const auto reply = stream.waitForReply();
        ASSERT_TRUE (reply.has_value());
        EXPECT_TRUE ((bool) (*reply)["cancelled"]) << juce::JSON::toString (*reply);
        EXPECT_EQ ((int) (*reply)["status"], 0);
        const auto piecesAtEnd = stream.received().size();
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        EXPECT_EQ (stream.received().size(), piecesAtEnd);
        EXPECT_TRUE (waitUntil ([] { return countActiveRequests() == 0; }));
    }
}
} // namespace
} // namespace quarvel
