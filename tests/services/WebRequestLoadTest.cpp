#include "LoopbackHttpServer.h"
#include "WebRequestTestSupport.h"
#include "services/WebRequest.h"
#include "services/WebRequestRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace quarvel
{
namespace
{
using test::LoopbackHttpServer;
using test::ReceivedRequest;
using test::ServerConnection;

// "/?size=N&delay=D&trickle=T": N body bytes after D ms, in pieces of T bytes when T > 0.
void answerAsAsked (const ReceivedRequest& request, ServerConnection& c)
{
    const auto query = juce::String (request.target).fromFirstOccurrenceOf ("?", false, false);
    juce::StringPairArray fields;
    for (const auto& pair : juce::StringArray::fromTokens (query, "&", ""))
        fields.set (pair.upToFirstOccurrenceOf ("=", false, false), pair.fromFirstOccurrenceOf ("=", false, false));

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

// Many requests through two worker threads, as one Bridge runs them, with aborts at random
// moments: every request is answered exactly once, the byte cap holds for each, and the
// registry is left empty.
TEST (WebRequestLoad, hundredsOfRequestsWithRandomAbortsEachGetExactlyOneReplyAndLeaveNothingRegistered)
{
    LoopbackHttpServer server (answerAsAsked);
    std::mt19937 random (20261212);

    constexpr int requestCount = 300;
    std::mutex lock;
    std::map<juce::String, std::vector<juce::var>> replies;
    std::map<juce::String, size_t> sizes;
    std::atomic<int> finished { 0 };

    juce::ThreadPool workers (2);
    std::vector<juce::String> ids;

    for (int i = 0; i < requestCount; ++i)
    {
        const auto pick = random() % 100;
        const size_t size = pick < 3 ? maxResponseBytes + 1 + random() % 100000 // over the cap
                          : pick < 10 ? 100000 + random() % 400000              // over the character limit
                                      : random() % 50000;
        const auto delay = (int) (random() % 30);
        const auto trickle = pick >= 90 ? 200 : 0;

        const auto id = "load-" + juce::String (i);
        ids.push_back (id);
        sizes[id] = size;

        auto request = test::webRequest (server.url ("/?size=" + juce::String ((juce::int64) size) + "&delay=" + juce::String (delay)
                                                     + "&trickle=" + juce::String (trickle)));
        request = test::withProperty (request, "requestId", id);
        request = test::withProperty (request, "timeoutMs", 20000);

        workers.addJob ([request, id, &lock, &replies, &finished]
        {
            auto reply = sendWebRequest (request);
            const std::lock_guard<std::mutex> guard (lock);
            replies[id].push_back (reply);
            ++finished;
        });

        if (random() % 4 == 0)
            abortRequest (ids[random() % ids.size()]);
    }

    // Keep aborting while the queue drains.
    for (int waited = 0; finished < requestCount && waited < 300000; waited += 2)
    {
        if (random() % 8 == 0)
            abortRequest (ids[random() % ids.size()]);
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    ASSERT_EQ (finished.load(), requestCount);

    int cancelled = 0, capped = 0;
    for (const auto& id : ids)
    {
        const std::lock_guard<std::mutex> guard (lock);
        ASSERT_EQ (replies[id].size(), (size_t) 1) << id;
        const auto& reply = replies[id].front();
        const auto status = (int) reply["status"];

        if (reply.hasProperty ("cancelled"))
        {
            ++cancelled;
            EXPECT_EQ (status, 0);
            EXPECT_EQ (reply["body"].toString(), "Cancelled.");
            continue;
        }

        if (sizes[id] > maxResponseBytes)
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
    EXPECT_EQ (countActiveRequests(), 0);

    // Only aborts that came after their request had ended are still remembered.
    for (const auto& id : ids)
        forgetCancelledRequest (id);
    EXPECT_EQ (countCancelledRequestIds(), 0);
}
} // namespace
} // namespace quarvel
