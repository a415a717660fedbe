/*
 * Tests the Bridge's "http", "http.abort" and "http.stream" commands against a loopback HTTP
 * server. `ReplyRecorder` collects replies from any thread, and `invokeInline` returns a command's
 * reply text directly. The `trickle` handler holds a response open so requests stay running,
 * queued or abortable on demand. The request registry is shared by the whole process
 * (`countActiveRequests`, `isRequestCancelled`, `countCancelledRequestIds`,
 * `forgetCancelledRequest`). Tests therefore check it is empty when they finish and forget their
 * own cancelled ids. Covered are the reply format, aborts of running and queued requests,
 * destroying the Bridge, the job limit, a random load, and ordered, bounded streaming.
 */
#include "LoopbackHttpServer.h"
#include "bridge/Bridge.h"
#include "bridge/ReplyRecorder.h"
#include "services/WebRequest.h"
#include "services/WebRequestRegistry.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <memory>
#include <random>
#include <thread>

namespace quarvel
{
namespace
{
using test::LoopbackHttpServer;
using test::ReceivedRequest;
using test::ReplyRecorder;
using test::ServerConnection;

// requestId and timeoutMs are left out when empty or zero, so the Bridge's defaults apply. For
// example, ("u", "a") gives {"url": "u", "requestId": "a"}.
juce::String httpPayload (const juce::String& url, const juce::String& requestId = {}, int timeoutMs = 0)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("url", url);
    if (requestId.isNotEmpty())
        object->setProperty ("requestId", requestId);
    if (timeoutMs != 0)
        object->setProperty ("timeoutMs", timeoutMs);
    return juce::JSON::toString (juce::var (object), true);
}

// The id is pasted in unescaped, so ids used with it must not contain quotes or backslashes.
juce::String abortPayload (const juce::String& requestId) { return "{\"requestId\": \"" + requestId + "\"}"; }

// Parses a reply envelope and returns its result member.
juce::var resultOf (const juce::String& envelope) { return juce::JSON::parse (envelope)["result"]; }

bool isCancelledResult (const juce::String& envelope)
{
    // This is an exact text comparison, so member order and spacing in the cancelled reply matter.
    return envelope == "{\"result\": {\"status\": 0, \"headers\": {}, \"body\": \"Cancelled.\", \"cancelled\": true}}";
}

LoopbackHttpServer::Handler trickle()
{
    return [] (const ReceivedRequest&, ServerConnection& c) {
        // Promises 100000 bytes, then sends one byte every 20 ms. A full response would take about
        // 2000 s, so the request stays running until something cancels it or a send or pause
        // fails.
        if (! c.send (std::string ("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")))
            return;
        while (c.send (std::string ("x")) && c.pause (20)) {}
    };
}

int threadCount()
{
    // Each entry under /proc/self/task is one thread of this process, which is Linux only.
    return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
}

bool eventually (const std::function<bool()>& condition)
{
    // Up to 6000 checks 5 ms apart, about 30 s in all. A final check lets a condition met during
    // the last sleep still count.
    for (int i = 0; i < 6000 && ! condition(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    return condition();
}

//==============================================================================
TEST (WebRequestBridge, httpAnswersTheWebReplyRecordFromAWorkerThread)
{
    LoopbackHttpServer server (test::answerWith ("{\"ok\":true}", { "Content-Type: application/json" }));
    Bridge bridge;
    ReplyRecorder recorder;

    bridge.invoke ("http", httpPayload (server.url ("/v1/models")), recorder.reply());
    ASSERT_TRUE (recorder.waitFor (1));

    const auto answer = recorder.all().front();
    // The reply arrives on a worker thread, not the caller's.
    EXPECT_NE (answer.thread, std::this_thread::get_id());
    const auto reply = resultOf (answer.text);
    EXPECT_EQ ((int) reply["status"], 200);
    // Header names come back in lower case.
    EXPECT_EQ (reply["headers"]["content-type"].toString(), "application/json");
    EXPECT_EQ (reply["body"].toString(), "{\"ok\":true}");
    // The status is the first member of the result text.
    EXPECT_TRUE (answer.text.startsWith ("{\"result\": {\"status\": 200, \"headers\": {"));
}

TEST (WebRequestBridge, aRefusalIsAnOrdinaryReplyWithStatusZeroNotAnError)
{
    Bridge bridge;
    ReplyRecorder recorder;
    bridge.invoke ("http", httpPayload ("ftp://127.0.0.1/"), recorder.reply());
    ASSERT_TRUE (recorder.waitFor (1));
    // A scheme that is not a web one is answered with status 0 and a message, through the same
    // result envelope as any web reply.
    EXPECT_EQ (recorder.text (0), "{\"result\": {\"status\": 0, \"headers\": {}, \"body\": \"Quarvel can only make web requests.\"}}");
}

TEST (WebRequestBridge, httpAbortAnswersNullAtOnceAndCancelsTheRunningRequest)
{
    LoopbackHttpServer server (trickle());
    Bridge bridge;
    ReplyRecorder recorder;

    bridge.invoke ("http", httpPayload (server.url(), "page-id"), recorder.reply());
    ASSERT_TRUE (server.waitForRequests (1, 20000));
    // Waits until the request is registered as running, so the abort below meets a running request
    // rather than one not yet started.
    ASSERT_TRUE (eventually ([] { return countActiveRequests() == 1; }));

    EXPECT_EQ (test::invokeInline (bridge, "http.abort", abortPayload ("page-id")), "{\"result\": null}");
    // Aborts with an empty or missing id are also answered null and do nothing.
    EXPECT_EQ (test::invokeInline (bridge, "http.abort", abortPayload ("")), "{\"result\": null}");
    EXPECT_EQ (test::invokeInline (bridge, "http.abort", ""), "{\"result\": null}");

    ASSERT_TRUE (recorder.waitFor (1));
    EXPECT_TRUE (isCancelledResult (recorder.text (0))) << recorder.text (0);
    // Once the cancelled request has ended, its id is no longer remembered as cancelled.
    EXPECT_FALSE (isRequestCancelled ("page-id"));
}

TEST (WebRequestBridge, anAbortWhileTheRequestWaitsInTheQueueEndsItWithoutAnyTraffic)
{
    LoopbackHttpServer busy (trickle());
    LoopbackHttpServer untouched (test::answerWith ("never"));
    Bridge bridge;
    ReplyRecorder recorder;

    // Every web-request thread is held by a trickling request; the next one waits in the queue.
    for (int i = 0; i < Bridge::mostRequestsAtOnce; ++i)
        bridge.invoke ("http", httpPayload (busy.url ("/" + juce::String (i)), "busy-" + juce::String (i)), recorder.reply());
    // Every request thread is now busy, so the next request can only wait in the queue.
    ASSERT_TRUE (busy.waitForRequests (Bridge::mostRequestsAtOnce, 20000));
    bridge.invoke ("http", httpPayload (untouched.url(), "queued"), recorder.reply());

    EXPECT_EQ (test::invokeInline (bridge, "http.abort", abortPayload ("queued")), "{\"result\": null}");
    for (int i = 0; i < Bridge::mostRequestsAtOnce; ++i)
        test::invokeInline (bridge, "http.abort", abortPayload ("busy-" + juce::String (i)));

    ASSERT_TRUE (recorder.waitFor ((size_t) Bridge::mostRequestsAtOnce + 1));
    for (const auto& answer : recorder.all())
        EXPECT_TRUE (isCancelledResult (answer.text)) << answer.text;
    // No connection reached this server, which shows the queued request ended without sending
    // anything.
    EXPECT_EQ (untouched.connectionCount(), 0);
}

TEST (WebRequestBridge, closingTheEditorDuringATricklingRequestCancelsItAndLeavesNoThreadRunning)
{
    LoopbackHttpServer server (trickle());
    const auto threadsBefore = threadCount();
    ReplyRecorder recorder;

    {
        auto bridge = std::make_unique<Bridge>();
        // A 600000 ms timeout means only cancellation, not the timeout, can end this request
        // within the test.
        bridge->invoke ("http", httpPayload (server.url(), "", 600000), recorder.reply());
        ASSERT_TRUE (server.waitForRequests (1, 20000));
        ASSERT_TRUE (eventually ([] { return countActiveRequests() == 1; }));
        bridge.reset(); // what closing the editor does
    }

    // The request has ended before the Bridge was gone, with its one reply.
    EXPECT_EQ (recorder.count(), (size_t) 1);
    EXPECT_TRUE (isCancelledResult (recorder.text (0))) << recorder.text (0);
    EXPECT_EQ (countActiveRequests(), 0);
    EXPECT_TRUE (eventually ([&] { return threadCount() <= threadsBefore + 1; })); // the server's own connection thread may linger
}

TEST (WebRequestBridge, closingTheEditorLeavesNoAbortBehindThatWouldCancelTheNextWindowsRequest)
{
    LoopbackHttpServer busy (trickle());
    LoopbackHttpServer server (test::answerWith ("fine"));
    ReplyRecorder first;

    {
        // Every web-request thread is held; "reused" waits in the queue when the window closes.
        Bridge bridge;
        for (int i = 0; i < Bridge::mostRequestsAtOnce; ++i)
            bridge.invoke ("http", httpPayload (busy.url ("/" + juce::String (i)), "held-" + juce::String (i)), first.reply());
        ASSERT_TRUE (busy.waitForRequests (Bridge::mostRequestsAtOnce, 20000));
        // This request is still queued when the block ends and the Bridge is destroyed.
        bridge.invoke ("http", httpPayload (server.url(), "reused"), first.reply());
    }
    // The queued request was dropped without ever connecting.
    EXPECT_EQ (server.connectionCount(), 0);

    // The next window's page starts its ids afresh.
    Bridge bridge;
    ReplyRecorder next;
    bridge.invoke ("http", httpPayload (server.url(), "reused"), next.reply());
    ASSERT_TRUE (next.waitFor (1));
    EXPECT_EQ ((int) resultOf (next.text (0))["status"], 200) << next.text (0);
    // Destroying the Bridge left no cancelled id behind, so the same id used in a new Bridge runs
    // normally.
    EXPECT_EQ (countCancelledRequestIds(), 0);
}

// Four hundred requests with 1 MiB bodies once waited in one Bridge's queue at once.
TEST (WebRequestBridge, beyondTheJobLimitARequestIsAnsweredBusyAtOnceAndNothingIsSent)
{
    LoopbackHttpServer held (trickle());
    LoopbackHttpServer untouched (test::answerWith ("never"));
    ReplyRecorder recorder;
    Bridge bridge;

    // As many as may run at once run (held by trickling answers), the rest wait in the queue.
    for (int i = 0; i < Bridge::mostJobs; ++i)
        bridge.invoke ("http", httpPayload (held.url ("/" + juce::String (i)), "held-" + juce::String (i), 600000), recorder.reply());
    ASSERT_TRUE (held.waitForRequests (Bridge::mostRequestsAtOnce, 20000));
    // Running and queued requests alike are still unanswered, so every job slot is taken.
    EXPECT_EQ (recorder.count(), 0u);

    ReplyRecorder refused;
    bridge.invoke ("http", httpPayload (untouched.url(), "one-too-many"), refused.reply());
    bridge.invoke ("storage.read", "{\"key\": \"k\"}", refused.reply());
    bridge.invoke ("decodeAudio", "{\"base64\": \"\"}", refused.reply());
    // Refusals are answered synchronously, before invoke returns.
    ASSERT_EQ (refused.count(), 3u); // all before invoke returned
    // A web request over the limit gets an ordinary status-0 result; other commands get an error
    // envelope instead.
    EXPECT_EQ (refused.text (0), "{\"result\": {\"status\": 0, \"headers\": {}, \"body\": \"Quarvel is already busy with 16 jobs; "
                                 "try again when one has finished.\"}}");
    EXPECT_EQ (refused.text (1), "{\"error\": {\"code\": \"unsupported\", \"message\": \"Quarvel is busy with other work; try again in a moment.\"}}");
    EXPECT_EQ (refused.text (2), refused.text (1));
    EXPECT_EQ (untouched.connectionCount(), 0);
    // A refused request leaves no cancelled id behind.
    EXPECT_FALSE (isRequestCancelled ("one-too-many"));

    // Once the held requests end, the Bridge takes requests again.
    for (int i = 0; i < Bridge::mostJobs; ++i)
        test::invokeInline (bridge, "http.abort", abortPayload ("held-" + juce::String (i)));
    ASSERT_TRUE (recorder.waitFor ((size_t) Bridge::mostJobs));
    for (const auto& answer : recorder.all())
        EXPECT_TRUE (isCancelledResult (answer.text)) << answer.text;

    ReplyRecorder later;
    bridge.invoke ("http", httpPayload (untouched.url(), "later"), later.reply());
    ASSERT_TRUE (later.waitFor (1));
    // The slots freed by the aborts take a new request that completes normally.
    EXPECT_EQ ((int) resultOf (later.text (0))["status"], 200) << later.text (0);
}

//==============================================================================
// "/?size=N&delay=D&trickle=T": N body bytes after D ms, in pieces of T bytes when T > 0.
void answerAsAsked (const ReceivedRequest& request, ServerConnection& c)
{
    // For example, "/?size=10&delay=5&trickle=4" waits 5 ms, announces 10 bytes and sends pieces
    // of 4, 4 and 2, pausing 5 ms after each one.
    const auto query = juce::String (request.target).fromFirstOccurrenceOf ("?", false, false);
    juce::StringPairArray fields;
    for (const auto& pair : juce::StringArray::fromTokens (query, "&", ""))
        fields.set (pair.upToFirstOccurrenceOf ("=", false, false), pair.fromFirstOccurrenceOf ("=", false, false));

    // A missing field reads as 0, which means no body, no delay, or 65536-byte pieces.
    const auto size = (size_t) fields["size"].getLargeIntValue();
    const auto trickle = (size_t) fields["trickle"].getIntValue();
    if (! c.pause (fields["delay"].getIntValue()))
        return;
    if (! c.send ("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string (size) + "\r\n\r\n"))
        return;

    const std::string piece (trickle > 0 ? trickle : 65536, 'b');
    for (size_t sent = 0; sent < size;)
    {
        const auto n = std::min (piece.size(), size - sent);
        if (! c.send (piece.data(), n) || (trickle > 0 && ! c.pause (5)))
            return;
        sent += n;
    }
}

// A few hundred requests through one Bridge while the page aborts some at random moments and
// the server answers with random sizes and delays.
TEST (WebRequestBridge, hundredsOfRequestsWithRandomAbortsEachGetExactlyOneReplyAndLeaveNothingRegistered)
{
    LoopbackHttpServer server (answerAsAsked);
    // A fixed seed replays the same sizes, delays and aborts on every run, so a failure can be
    // repeated.
    std::mt19937 random (20261212);
    constexpr int requestCount = 300;

    std::map<juce::String, size_t> sizes;
    std::vector<juce::String> ids;
    ReplyRecorder recorder;
    std::mutex lock;
    std::map<juce::String, int> repliesPerId;

    {
        Bridge bridge;
        for (int i = 0; i < requestCount; ++i)
        {
            // As fast as the Bridge takes them: never more than it keeps waiting at once.
            for (int waited = 0; i - (int) recorder.count() >= Bridge::mostJobs && waited < 300000; waited += 2)
                std::this_thread::sleep_for (std::chrono::milliseconds (2));

            const auto pick = random() % 100;
            // About 3% of sizes are over the byte cap and 7% fall in 410000–809999. The remaining
            // 90% are under 50000, and picks from 90 up also trickle.
            const size_t size = pick < 3    ? maxResponseBytes + 1 + random() % 100000 // over the byte cap
                                : pick < 10 ? 410000 + random() % 400000 // over the character limit
                                            : random() % 50000;
            const auto id = "load-" + juce::String (i);
            ids.push_back (id);
            sizes[id] = size;

            const auto url = server.url ("/?size=" + juce::String ((juce::int64) size) + "&delay=" + juce::String ((int) (random() % 30))
                                         + "&trickle=" + juce::String (pick >= 90 ? 200 : 0));
            // Each reply is counted per id under the lock, so a second reply to any id is caught
            // below.
            bridge.invoke ("http", httpPayload (url, id, 20000), [&, id, inner = recorder.reply()] (const juce::String& text) {
                {
                    const std::lock_guard<std::mutex> guard (lock);
                    ++repliesPerId[id];
                }
                inner (text + " " + id); // the id rides along for the checks below
            });

            // Roughly one iteration in four aborts a random id issued so far. That request may be
            // queued, running, already finished, or the one just sent.
            if (random() % 4 == 0)
                test::invokeInline (bridge, "http.abort", abortPayload (ids[random() % ids.size()]));
        }

        for (int waited = 0; recorder.count() < (size_t) requestCount && waited < 300000; waited += 2)
        {
            if (random() % 8 == 0)
                test::invokeInline (bridge, "http.abort", abortPayload (ids[random() % ids.size()]));
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        // The Bridge is destroyed only after every reply has arrived.
        ASSERT_EQ (recorder.count(), (size_t) requestCount);
    }

    int cancelled = 0, capped = 0;
    for (const auto& answer : recorder.all())
    {
        // The id follows the last space, because the JSON reply itself may contain spaces.
        const auto id = answer.text.fromLastOccurrenceOf (" ", false, false);
        const auto reply = resultOf (answer.text.upToLastOccurrenceOf (" ", false, false));
        ASSERT_EQ (repliesPerId[id], 1) << id;
        const auto status = (int) reply["status"];

        // Cancellation is checked first, since a cancelled request gives status 0 whatever its
        // size.
        if (reply.hasProperty ("cancelled"))
        {
            ++cancelled;
            EXPECT_EQ (status, 0);
        }
        else if (sizes[id] > maxResponseBytes)
        {
            ++capped;
            EXPECT_EQ (status, 413) << id;
            EXPECT_TRUE (reply["body"].toString().contains ("far more data")) << id;
        }
        else if (sizes[id] > (size_t) maxReplyChars)
        {
            EXPECT_EQ (status, 413) << id;
            EXPECT_TRUE (reply["body"].toString().contains ("Type the model ID by hand")) << id;
        }
        else
        {
            EXPECT_EQ (status, 200) << id;
            EXPECT_EQ ((size_t) reply["body"].toString().length(), sizes[id]) << id;
        }
    }

    EXPECT_GT (cancelled, 0);
    EXPECT_GT (capped, 0);
    // Every request, whether aborted, capped or completed, has left the active registry.
    EXPECT_EQ (countActiveRequests(), 0);

    // Only aborts that came after their request had ended are still remembered.
    for (const auto& id : ids)
        forgetCancelledRequest (id);
    // Forgetting every id must leave nothing, so no abort is remembered for an id that was never
    // issued.
    EXPECT_EQ (countCancelledRequestIds(), 0);
}

//==============================================================================
// "http.stream" as the page meets it: pieces as "httpChunk" events on the message thread, and the
// reply posted to the message thread after them, as the editor delivers it.
struct StreamedCall
{
    struct Chunk
    {
        juce::String requestId;
        int seq = 0;
        juce::String text;
    };

    // Holds every chunk event in arrival order, with the request id, sequence number and text of
    // each.
    std::vector<Chunk> chunks;
    std::optional<juce::var> reply;
    // The number of chunks already seen when the reply was handled. If it equals the final count,
    // no chunk came after the reply.
    size_t chunksWhenReplied = 0;

    void install (Bridge& bridge)
    {
        bridge.sendEvent = [this] (const juce::String& eventId, const juce::var& object) {
            // Chunk events must be delivered on the message thread.
            EXPECT_TRUE (juce::MessageManager::existsAndIsCurrentThread());
            EXPECT_EQ (eventId, "httpChunk");
            chunks.push_back ({ object["requestId"].toString(), (int) object["seq"], object["text"].toString() });
        };
    }

    Bridge::Reply replyFunction()
    {
        return [this] (const juce::String& text) {
            // Posting the reply to the message thread puts it behind any chunk events already
            // queued there, as the editor's delivery does.
            juce::MessageManager::callAsync ([this, text] {
                chunksWhenReplied = chunks.size();
                reply = resultOf (text);
            });
        };
    }

    juce::String joined() const
    {
        juce::String all;
        for (const auto& c : chunks)
            all += c.text;
        return all;
    }
};

juce::String streamPayload (const juce::String& url, const juce::String& requestId)
{
    // The URL and id are pasted in unescaped.
    return "{\"url\": \"" + url + "\", \"requestId\": \"" + requestId + "\"}";
}

LoopbackHttpServer::Handler fastStream (size_t totalBytes)
{
    return [totalBytes] (const ReceivedRequest&, ServerConnection& c) {
        // Sends byte i as the letter ('a' + (i / 7) % 26), in blocks of up to 4096. Bytes 0–6 are
        // 'a' and 7–13 are 'b', and byte 182 starts again at 'a'. A lost, repeated or reordered
        // block therefore changes the joined text.
        if (! c.send ("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string (totalBytes) + "\r\n\r\n"))
            return;
        std::string block;
        for (size_t sent = 0; sent < totalBytes; sent += block.size())
        {
            block.clear();
            for (size_t i = sent; i < totalBytes && block.size() < 4096; ++i)
                block += (char) ('a' + (i / 7) % 26);
            if (! c.send (block))
                return;
        }
    };
}

std::string expectedFastStream (size_t totalBytes)
{
    std::string all;
    for (size_t i = 0; i < totalBytes; ++i)
        all += (char) ('a' + (i / 7) % 26);
    return all;
}

TEST (WebRequestBridge, aStreamArrivesAsNumberedChunksInOrderWithNothingLostOrRepeatedAndTheReplyAfterThem)
{
    // Far larger than the in-flight limit, so the reader has to wait for the page to take pieces.
    constexpr size_t total = 1500000;
    LoopbackHttpServer server (fastStream (total));
    Bridge bridge;
    StreamedCall call;
    call.install (bridge);

    bridge.invoke ("http.stream", streamPayload (server.url(), "stream-order"), call.replyFunction());

    // The page is slow: nothing is handed over for a while, and reading waits meanwhile.
    juce::Thread::sleep (300);
    // Nothing is pumped during the sleep, so chunks pile up. The held bytes stay within the limit
    // plus one read chunk, because a read may end past the limit.
    EXPECT_LE (bridge.streamBytesInFlight(), Bridge::mostStreamBytesInFlight + (size_t) webReadChunkBytes);
    EXPECT_GT (bridge.streamBytesInFlight(), 0u);

    // Pumping hands over the queued chunks and lets reading continue until the reply lands.
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return call.reply.has_value(); }, 30000));
    EXPECT_EQ ((int) (*call.reply)["status"], 200);
    // The reply reports how many chunks were sent, which must match what arrived.
    EXPECT_EQ ((int) (*call.reply)["chunks"], (int) call.chunks.size());
    EXPECT_EQ (call.chunksWhenReplied, call.chunks.size());
    for (size_t i = 0; i < call.chunks.size(); ++i)
    {
        // Sequence numbers start at 0 and run without gaps.
        EXPECT_EQ (call.chunks[i].seq, (int) i);
        EXPECT_EQ (call.chunks[i].requestId, "stream-order");
    }
    EXPECT_TRUE (call.joined().toStdString() == expectedFastStream (total));
    // Every held byte was handed over, so the in-flight count returned to zero.
    EXPECT_EQ (bridge.streamBytesInFlight(), 0u);
}

// Eight variations stream at once; before, two ran and the others followed them.
TEST (WebRequestBridge, eightStreamsRunAtOnceAndAStorageReadIsAnsweredWhileTheyRun)
{
    LoopbackHttpServer server (trickle());
    std::vector<std::unique_ptr<StreamedCall>> calls; // outlives the Bridge and what it posts
    Bridge bridge;

    for (int i = 0; i < Bridge::mostRequestsAtOnce; ++i)
    {
        calls.push_back (std::make_unique<StreamedCall>());
        calls.back()->install (bridge);
        bridge.invoke ("http.stream", streamPayload (server.url ("/" + juce::String (i)), "together-" + juce::String (i)),
                       calls.back()->replyFunction());
    }
    EXPECT_TRUE (server.waitForRequests (Bridge::mostRequestsAtOnce, 20000));
    // All the streams are running at once, not waiting in the queue behind one another.
    EXPECT_TRUE (eventually ([] { return countActiveRequests() == Bridge::mostRequestsAtOnce; }));

    // Storage keeps its own threads: the project loads while every stream is still arriving.
    ReplyRecorder read;
    // Answered even though every web-request thread is busy with a stream.
    bridge.invoke ("storage.read", "{\"key\": \"nothing-stored-here\"}", read.reply());
    ASSERT_TRUE (read.waitFor (1));
    EXPECT_EQ (read.text (0), "{\"result\": null}");
    // The storage read did not take a web-request slot or end any stream.
    EXPECT_EQ (countActiveRequests(), Bridge::mostRequestsAtOnce);

    for (int i = 0; i < Bridge::mostRequestsAtOnce; ++i)
        test::invokeInline (bridge, "http.abort", abortPayload ("together-" + juce::String (i)));
    ASSERT_TRUE (test::pumpMessagesUntil ([&] {
        return std::all_of (calls.begin(), calls.end(), [] (const auto& c) { return c->reply.has_value(); });
    },
                                          30000));
    // Each stream ended through its abort, with a cancelled reply.
    for (const auto& c : calls)
        EXPECT_TRUE ((bool) (*c->reply)["cancelled"]);
    EXPECT_TRUE (eventually ([] { return countActiveRequests() == 0; }));
    // These aborts came while their streams were running, so their ids are forgotten here to leave
    // the shared registry empty.
    for (int i = 0; i < Bridge::mostRequestsAtOnce; ++i)
        forgetCancelledRequest ("together-" + juce::String (i));
}

TEST (WebRequestBridge, noChunkArrivesAfterThePageHasItsAnswerToTheAbort)
{
    // 6000000 bytes keeps the stream running well past the abort below.
    LoopbackHttpServer server (fastStream (6000000));
    Bridge bridge;
    StreamedCall call;
    call.install (bridge);

    bridge.invoke ("http.stream", streamPayload (server.url(), "stream-abort"), call.replyFunction());
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return call.chunks.size() >= 3; }, 30000));
    // Let pieces pile up on their way, then abort while they wait.
    juce::Thread::sleep (100);
    EXPECT_EQ (test::invokeInline (bridge, "http.abort", abortPayload ("stream-abort")), "{\"result\": null}");
    // The page has its abort answer at this point, so any chunk counted after it would have come
    // too late.
    const auto chunksAtAbort = call.chunks.size();

    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return call.reply.has_value(); }, 30000));
    // Extra pumping gives any late chunk a chance to show up before the count is compared.
    test::pumpMessagesFor (50);
    EXPECT_EQ (call.chunks.size(), chunksAtAbort);
    EXPECT_TRUE ((bool) (*call.reply)["cancelled"]);
    EXPECT_TRUE (eventually ([] { return countActiveRequests() == 0; }));
    forgetCancelledRequest ("stream-abort");
}
} // namespace
} // namespace quarvel
