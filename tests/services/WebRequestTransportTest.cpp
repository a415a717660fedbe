#include "LoopbackHttpServer.h"
#include "WebRequestTestSupport.h"
#include "services/SecretsStore.h"
#include "services/WebRequest.h"
#include "services/WebRequestRegistry.h"
#include "support/TempDataHome.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
constexpr int replyWaitMs = 30000;

juce::String headerOf (const juce::var& reply, const char* name) { return reply["headers"][name].toString(); }

juce::var withId (juce::var request, const juce::String& id) { return withProperty (std::move (request), "requestId", id); }
juce::var withTimeout (juce::var request, int ms) { return withProperty (std::move (request), "timeoutMs", ms); }

bool isCancelledReply (const juce::var& reply)
{
    return (int) reply["status"] == 0 && reply["body"].toString() == "Cancelled." && (bool) reply["cancelled"]
           && reply["headers"].getDynamicObject() != nullptr && reply["headers"].getDynamicObject()->getProperties().isEmpty();
}

/** sendWebRequest on a thread of its own, as a Bridge worker would run it. */
class RunningRequest
{
public:
    explicit RunningRequest (juce::var request)
        : requestId (request["requestId"].toString()),
          thread ([this, request] {
              auto reply = sendWebRequest (request);
              const std::lock_guard<std::mutex> guard (lock);
              result = reply;
              done.notify_all();
          })
    {
    }

    ~RunningRequest()
    {
        abortRequest (requestId); // never leave a thread behind, whatever the test did
        thread.join();
        forgetCancelledRequest (requestId);
    }

    std::optional<juce::var> waitForReply (int ms = replyWaitMs)
    {
        std::unique_lock<std::mutex> guard (lock);
        if (! done.wait_for (guard, std::chrono::milliseconds (ms), [this] { return result.has_value(); }))
            return std::nullopt;
        return result;
    }

private:
    juce::String requestId;
    std::mutex lock;
    std::condition_variable done;
    std::optional<juce::var> result;
    std::thread thread;
};

/** A handler that sends a head, then one byte of body at a time until the client goes. */
LoopbackHttpServer::Handler trickle()
{
    return [] (const ReceivedRequest&, ServerConnection& c) {
        if (! c.send (std::string ("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")))
            return;
        while (c.send (std::string ("x")) && c.pause (20)) {}
    };
}

LoopbackHttpServer::Handler neverAnswer()
{
    return [] (const ReceivedRequest&, ServerConnection& c) { while (c.pause (20)) {} };
}

bool waitUntil (const std::function<bool()>& condition, int ms = replyWaitMs)
{
    for (int waited = 0; waited < ms; waited += 5)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return condition();
}

class WebRequestTransportTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        EXPECT_EQ (countActiveRequests(), 0);
    }
};

//==============================================================================
TEST_F (WebRequestTransportTest, statusCodesReachThePageUnchangedWithEveryHeaderInLowerCase)
{
    LoopbackHttpServer elsewhere (test::answerWith ("elsewhere"));

    for (const int status : { 200, 204, 301, 302, 404, 500 })
    {
        const std::string body = status == 204 ? "" : "body of " + std::to_string (status);
        LoopbackHttpServer server ([&] (const ReceivedRequest&, ServerConnection& c) {
            // The first header line is the one JUCE's curl backend used to lose.
            c.send ("HTTP/1.1 " + std::to_string (status) + " Whatever\r\nX-First-Header: first\r\nContent-Type: text/plain\r\n"
                                                            "Location: "
                    + elsewhere.url().toStdString() + "\r\nX-Repeat: one\r\nx-repeat: two\r\n"
                                                      "Content-Length: "
                    + std::to_string (body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        });

        const auto reply = sendWebRequest (webRequest (server.url ("/status")));
        EXPECT_EQ ((int) reply["status"], status);
        EXPECT_EQ (reply["body"].toString(), juce::String (body));
        EXPECT_EQ (headerOf (reply, "x-first-header"), "first") << status;
        EXPECT_EQ (headerOf (reply, "content-type"), "text/plain");
        EXPECT_EQ (headerOf (reply, "location"), elsewhere.url());
        EXPECT_EQ (headerOf (reply, "x-repeat"), "two");
        EXPECT_FALSE (reply["headers"].hasProperty ("Content-Type"));
        EXPECT_FALSE (reply.hasProperty ("cancelled"));
        EXPECT_EQ (server.connectionCount(), 1);
    }

    EXPECT_EQ (elsewhere.connectionCount(), 0); // redirects are never followed
    EXPECT_TRUE (test::readLog().contains ("debug  http  127.0.0.1 -> 302"));
}

// Following a redirect would carry the key's header to whatever host the Location names (libcurl
// forwards headers such as x-api-key to other hosts when following is on).
TEST_F (WebRequestTransportTest, aRedirectFromTheBoundHostOfAKeySendsNothingAnywhere)
{
    LoopbackHttpServer elsewhere (test::answerWith ("never"));
    LoopbackHttpServer server ([&elsewhere] (const ReceivedRequest&, ServerConnection& c) {
        c.respond (302, { "Location: " + elsewhere.url ("/steal").toStdString() }, "moved");
    });
    const auto name = "apiKey.compat.127.0.0.1:" + juce::String (server.port());
    const auto key = "sk-redirected-" + juce::String (server.port());
    ASSERT_TRUE (storeSecret (name, key));

    for (const auto* header : { "x-api-key", "Authorization" })
    {
        const auto reply = sendWebRequest (webRequest (server.url ("/v1/models"), { { header, test::keyReference (name) } }));
        EXPECT_EQ ((int) reply["status"], 302) << header;
        EXPECT_FALSE (juce::JSON::toString (reply).contains (key)) << header;
    }
    EXPECT_EQ (server.connectionCount(), 2);
    EXPECT_EQ (elsewhere.connectionCount(), 0);
}

TEST_F (WebRequestTransportTest, methodHeadersAndBodyArriveAsThePageGaveThem)
{
    LoopbackHttpServer server (test::answerWith ("ok"));

    struct Case
    {
        const char* method;
        const char* body;
        const char* sentMethod;
    };
    const Case cases[] = {
        { "post", "{\"prompt\":\"é\"}", "POST" },
        { "", "body without a method", "GET" },
        { "DELETE", "", "DELETE" },
        { "", "", "GET" },
        { "head", "", "HEAD" }, // answered without waiting for the body its head announces
    };

    for (const auto& c : cases)
    {
        const auto reply = sendWebRequest (webRequest (server.url ("/v1/x?q=1"), { { "X-One", "1" }, { "Content-Type", "application/json" } },
                                                       c.method, juce::String::fromUTF8 (c.body)));
        ASSERT_EQ ((int) reply["status"], 200);
        const auto received = server.requests().back();
        EXPECT_EQ (received.method, c.sentMethod);
        EXPECT_EQ (received.target, "/v1/x?q=1");
        EXPECT_EQ (received.body, c.body);
        EXPECT_EQ (received.header ("X-One"), "1");
        EXPECT_EQ (received.header ("Content-Type"), "application/json");
    }
}

//==============================================================================
std::string modelList (size_t entries, size_t padding)
{
    std::string text = "{\"object\":\"list\",\"data\":[";
    for (size_t i = 0; i < entries; ++i)
    {
        text.append (i > 0 ? "," : "").append ("{\"id\":\"model-").append (std::to_string (i));
        text.append ("\",\"owned_by\":\"someone\",\"pad\":\"").append (padding, 'p').append ("\"}");
    }
    return text + "]}";
}

TEST_F (WebRequestTransportTest, aBodyOfExactlyEightMebibytesIsReadToItsEndAndOneByteMoreIsCutOff)
{
    // A model list padded to exactly the byte cap: read whole, then slimmed to fit the page.
    auto exact = modelList (64, 131000);
    ASSERT_LT (exact.size(), maxResponseBytes);
    exact += std::string (maxResponseBytes - exact.size(), ' ');
    ASSERT_EQ (exact.size(), maxResponseBytes);

    for (const bool oneMore : { false, true })
    {
        const auto body = oneMore ? exact + " " : exact;
        LoopbackHttpServer server (test::answerWith (body, { "Content-Type: application/json" }));
        const auto reply = sendWebRequest (webRequest (server.url()));

        if (! oneMore)
        {
            EXPECT_EQ ((int) reply["status"], 200);
            EXPECT_TRUE (reply["body"].toString().startsWith ("{\"data\": [{\"id\": \"model-0\"}, {\"id\": \"model-1\"}"));
            EXPECT_TRUE (reply["body"].toString().endsWith ("{\"id\": \"model-63\"}]}"));
        }
        else
        {
            EXPECT_EQ ((int) reply["status"], 413);
            EXPECT_EQ (reply["body"].toString(), "{\"error\":{\"message\":\"The server sent far more data than any reply should contain, "
                                                 "so Quarvel stopped reading it.\"}}");
            EXPECT_TRUE (reply["headers"].getDynamicObject()->getProperties().isEmpty());
        }
    }

    EXPECT_TRUE (test::readLog().contains ("warn   http 127.0.0.1 sent more than 8 MB; stopped reading"));
}

TEST_F (WebRequestTransportTest, theCharacterLimitPassesItsOwnSizeAndSlimsOrRefusesAnythingLarger)
{
    const auto twoByteChar = juce::String::fromUTF8 ("é").toStdString();
    std::string exactly;
    for (int i = 0; i < maxReplyChars; ++i)
        exactly += twoByteChar; // characters are counted, not bytes

    LoopbackHttpServer exact (test::answerWith (exactly));
    const auto passed = sendWebRequest (webRequest (exact.url()));
    EXPECT_EQ ((int) passed["status"], 200);
    EXPECT_EQ (passed["body"].toString().length(), maxReplyChars);
    EXPECT_EQ (passed["body"].toString().toStdString(), exactly);

    LoopbackHttpServer over (test::answerWith (exactly + "x"));
    const auto refused = sendWebRequest (webRequest (over.url()));
    EXPECT_EQ ((int) refused["status"], 413);
    EXPECT_EQ (refused["body"].toString(), "{\"error\":{\"message\":\"The response was 400 KB, which is too large to pass into the plugin UI. "
                                           "Type the model ID by hand instead of listing them.\"}}");
    EXPECT_TRUE (test::readLog().contains ("warn   http 127.0.0.1 returned 409601 chars, over the 409600 limit"));
}

TEST_F (WebRequestTransportTest, aLargeModelListArrivesAsOneLineOfIdsWithTheServersStatusAndHeaders)
{
    const auto list = modelList (3000, 200);
    ASSERT_GT (list.size(), (size_t) maxReplyChars);
    LoopbackHttpServer server ([&] (const ReceivedRequest&, ServerConnection& c) {
        c.respond (203, { "Content-Type: application/json", "X-Request-Id: r1" }, list);
    });

    const auto reply = sendWebRequest (webRequest (server.url ("/v1/models")));
    EXPECT_EQ ((int) reply["status"], 203);
    EXPECT_EQ (headerOf (reply, "x-request-id"), "r1");
    EXPECT_EQ (headerOf (reply, "content-length"), juce::String ((int) list.size()));

    juce::String expected = "{\"data\": [";
    for (int i = 0; i < 3000; ++i)
        expected << (i > 0 ? ", " : "") << "{\"id\": \"model-" << i << "\"}";
    expected << "]}";
    EXPECT_EQ (reply["body"].toString(), expected);
    EXPECT_TRUE (test::readLog().contains ("info   http 127.0.0.1 model list slimmed from " + juce::String ((int) list.size() / 1024)
                                           + " KB to " + juce::String (expected.length() / 1024) + " KB"));
}

TEST_F (WebRequestTransportTest, anOversizedListThatCannotBeSlimmedEndsWithTheTypeTheModelByHandMessage)
{
    const std::string numericId = "{\"data\":[{\"id\":\"a\"},{\"id\":7}],\"pad\":\"" + std::string (500000, 'p') + "\"}";
    const std::string notJson = std::string (500000, '{');
    const std::string stillTooLarge = "{\"data\":[{\"id\":\"" + std::string (450000, 'i') + "\"}]}";

    for (const auto* body : { &numericId, &notJson, &stillTooLarge })
    {
        LoopbackHttpServer server (test::answerWith (*body));
        const auto reply = sendWebRequest (webRequest (server.url()));
        EXPECT_EQ ((int) reply["status"], 413);
        EXPECT_TRUE (reply["body"].toString().endsWith ("KB, which is too large to pass into the plugin UI. "
                                                        "Type the model ID by hand instead of listing them.\"}}"));
    }
}

//==============================================================================
TEST_F (WebRequestTransportTest, aServerThatAcceptsButNeverAnswersEndsAfterTheTimeOutAsUnreachable)
{
    LoopbackHttpServer server (neverAnswer());
    RunningRequest running (withTimeout (webRequest (server.url ("/slow?key=x")), 300));

    const auto reply = running.waitForReply();
    ASSERT_TRUE (reply.has_value());
    EXPECT_EQ ((int) (*reply)["status"], 0);
    EXPECT_EQ ((*reply)["body"].toString(), "Could not reach 127.0.0.1");
    EXPECT_EQ (server.connectionCount(), 1);
}

TEST_F (WebRequestTransportTest, aServerThatFallsSilentMidBodyEndsAfterTheTimeOutAndIsNeverPassedOnAsWhole)
{
    LoopbackHttpServer silent ([] (const ReceivedRequest&, ServerConnection& c) {
        c.send (std::string ("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npartial"));
        while (c.pause (20)) {}
    });
    LoopbackHttpServer cut ([] (const ReceivedRequest&, ServerConnection& c) {
        c.send (std::string ("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npartial"));
    });

    for (auto* server : { &silent, &cut })
    {
        RunningRequest running (withTimeout (webRequest (server->url()), 300));
        const auto reply = running.waitForReply();
        ASSERT_TRUE (reply.has_value());
        EXPECT_EQ ((int) (*reply)["status"], 0);
        EXPECT_EQ ((*reply)["body"].toString(), "Could not reach 127.0.0.1");
    }
}

TEST_F (WebRequestTransportTest, aSlowButSteadyServerIsNotCutOffByTheTimeOut)
{
    // 40 bytes a second for longer than the time-out: slow, but never silent for long.
    LoopbackHttpServer server ([] (const ReceivedRequest&, ServerConnection& c) {
        c.send (std::string ("HTTP/1.1 200 OK\r\nContent-Length: 60\r\n\r\n"));
        for (int i = 0; i < 60 && c.pause (25); ++i)
            c.send (std::string ("s"));
    });

    const auto reply = sendWebRequest (withTimeout (webRequest (server.url()), 1000));
    EXPECT_EQ ((int) reply["status"], 200);
    EXPECT_EQ (reply["body"].toString(), juce::String::repeatedString ("s", 60));
}

TEST_F (WebRequestTransportTest, aClosedPortOrAServerThatDoesNotSpeakHttpIsUnreachableNamedByItsHostAlone)
{
    const auto port = juce::String (LoopbackHttpServer::closedPort());
    LoopbackHttpServer hangUp ([] (const ReceivedRequest&, ServerConnection&) {});
    LoopbackHttpServer garbage ([] (const ReceivedRequest&, ServerConnection& c) { c.send (std::string ("SSH-2.0-OpenSSH\r\n\r\n")); });

    const std::pair<juce::String, const char*> cases[] = {
        { "http://127.0.0.1:" + port + "/v1/models?key=secret#frag", "Could not reach 127.0.0.1" },
        { "http://LOCALHOST:" + port + "/v1", "Could not reach LOCALHOST" }, // the host as written
        { hangUp.url ("/x"), "Could not reach 127.0.0.1" },
        { garbage.url ("/x"), "Could not reach 127.0.0.1" },
    };

    for (const auto& [url, message] : cases)
    {
        const auto reply = sendWebRequest (webRequest (url));
        EXPECT_EQ ((int) reply["status"], 0) << url;
        EXPECT_EQ (reply["body"].toString(), juce::String (message)) << url;
        EXPECT_TRUE (reply["headers"].getDynamicObject()->getProperties().isEmpty());
    }
}

TEST_F (WebRequestTransportTest, theIpv6LoopbackIsReachedWhereTheMachineHasIt)
{
    LoopbackHttpServer server (test::answerWith ("over v6"), LoopbackHttpServer::Family::ipv6);
    if (! server.isListening())
        GTEST_SKIP() << "no IPv6 loopback on this machine";

    const auto reply = sendWebRequest (webRequest (server.url ("/v6")));
    EXPECT_EQ ((int) reply["status"], 200);
    EXPECT_EQ (reply["body"].toString(), "over v6");
}

//==============================================================================
TEST_F (WebRequestTransportTest, anAbortBeforeTheRequestIsSentAnswersCancelledWithoutAnyTraffic)
{
    LoopbackHttpServer server (test::answerWith ("never"));
    abortRequest ("early");
    const auto reply = sendWebRequest (withId (webRequest (server.url()), "early"));
    EXPECT_TRUE (isCancelledReply (reply));
    EXPECT_EQ (juce::JSON::toString (reply, true), "{\"status\": 0, \"headers\": {}, \"body\": \"Cancelled.\", \"cancelled\": true}");
    EXPECT_EQ (server.connectionCount(), 0);
    EXPECT_FALSE (isRequestCancelled ("early")); // the cancelled reply forgets the id

    // An abort for an id that already ended is remembered: the next request with it is cancelled.
    EXPECT_EQ ((int) sendWebRequest (withId (webRequest (server.url()), "late"))["status"], 200);
    abortRequest ("late");
    EXPECT_TRUE (isCancelledReply (sendWebRequest (withId (webRequest (server.url()), "late"))));
    EXPECT_EQ (server.connectionCount(), 1);
}

TEST_F (WebRequestTransportTest, anAbortWithAnEmptyOrUnknownIdChangesNothing)
{
    LoopbackHttpServer server (test::answerWith ("fine"));
    abortRequest ("");
    abortRequest ("nobody-has-this");
    EXPECT_EQ ((int) sendWebRequest (webRequest (server.url()))["status"], 200);
    EXPECT_EQ ((int) sendWebRequest (withId (webRequest (server.url()), "someone"))["status"], 200);
    EXPECT_FALSE (isRequestCancelled (""));
    forgetCancelledRequest ("nobody-has-this");
}

TEST_F (WebRequestTransportTest, anAbortEndsARequestWhoseConnectionIsStillBeingMade)
{
    // A listener that never accepts, with its one queue place taken: further connection
    // attempts get no answer at all, so the request hangs in the TCP connect.
    LoopbackHttpServer full ({}, LoopbackHttpServer::Family::ipv4, 0, false);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i)
    {
        const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons ((uint16_t) full.port());
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address));
        fillers.push_back (fd);
    }

    {
        RunningRequest running (withId (withTimeout (webRequest (full.url()), 600000), "connecting"));
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        EXPECT_FALSE (running.waitForReply (0).has_value());
        abortRequest ("connecting");
        const auto reply = running.waitForReply();
        ASSERT_TRUE (reply.has_value());
        EXPECT_TRUE (isCancelledReply (*reply));
    }

    for (auto fd : fillers)
        ::close (fd);
}

TEST_F (WebRequestTransportTest, anAbortEndsARequestThatWaitsForTheResponseOrReadsATricklingBody)
{
    LoopbackHttpServer silent (neverAnswer());
    LoopbackHttpServer trickling (trickle());

    for (auto* server : { &silent, &trickling })
    {
        RunningRequest running (withId (withTimeout (webRequest (server->url()), 600000), "busy"));
        ASSERT_TRUE (server->waitForRequests (1, replyWaitMs));
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        EXPECT_FALSE (running.waitForReply (0).has_value());

        abortRequest ("busy");
        const auto reply = running.waitForReply();
        ASSERT_TRUE (reply.has_value());
        EXPECT_TRUE (isCancelledReply (*reply));
        EXPECT_FALSE (isRequestCancelled ("busy"));
    }
}

TEST_F (WebRequestTransportTest, oneAbortEndsEveryRunningRequestThatSharesTheId)
{
    LoopbackHttpServer server (trickle());
    RunningRequest first (withId (webRequest (server.url ("/1")), "shared"));
    RunningRequest second (withId (webRequest (server.url ("/2")), "shared"));
    ASSERT_TRUE (server.waitForRequests (2, replyWaitMs));
    ASSERT_TRUE (waitUntil ([] { return countActiveRequests() == 2; }));

    abortRequest ("shared");
    const auto a = first.waitForReply();
    const auto b = second.waitForReply();
    ASSERT_TRUE (a.has_value() && b.has_value());
    EXPECT_TRUE (isCancelledReply (*a));
    EXPECT_TRUE (isCancelledReply (*b));
}

//==============================================================================
// Every stored key, and where it may go. The recording servers log every header they receive.
TEST_F (WebRequestTransportTest, aStoredKeyArrivesOnlyAtItsBoundHostAndNowhereElse)
{
    LoopbackHttpServer v4 (test::answerWith ("v4"));
    LoopbackHttpServer other (test::answerWith ("other"));
    LoopbackHttpServer v6 (test::answerWith ("v6"), LoopbackHttpServer::Family::ipv6);

    const auto v4Port = juce::String (v4.port());
    const auto otherPort = juce::String (other.port());

    struct Key
    {
        juce::String name, value;
        juce::String boundUrlHost;
    };
    std::vector<Key> keys = {
        { "apiKey.compat.127.0.0.1:" + v4Port, "secret-v4-by-address-" + v4Port, "127.0.0.1:" + v4Port },
        { "apiKey.compat.localhost:" + v4Port, "secret-v4-by-name-" + v4Port, "localhost:" + v4Port },
        { "apiKey.compat.127.0.0.1:" + otherPort, "secret-other-" + otherPort, "127.0.0.1:" + otherPort },
    };
    if (v6.isListening())
        keys.push_back ({ "apiKey.compat.[::1]:" + juce::String (v6.port()), "secret-v6-" + juce::String (v6.port()), "[::1]:" + juce::String (v6.port()) });

    for (const auto& [name, value] : test::fixedTestKeys())
        keys.push_back ({ name, value, "" }); // none of them bound to these servers' ports
    ASSERT_TRUE (test::storeFixedTestKeys());

    for (const auto& key : keys)
    {
        if (key.boundUrlHost.isNotEmpty())
        {
            ASSERT_TRUE (storeSecret (key.name, key.value));
        }
    }

    std::vector<std::pair<juce::String, LoopbackHttpServer*>> targets = {
        { "127.0.0.1:" + v4Port, &v4 },
        { "localhost:" + v4Port, &v4 },
        { "127.0.0.1:" + otherPort, &other },
    };
    if (v6.isListening())
        targets.push_back ({ "[::1]:" + juce::String (v6.port()), &v6 });

    int expectedSent = 0;
    for (const auto& [host, server] : targets)
    {
        for (const auto& key : keys)
        {
            for (const auto* scheme : { "http", "HTTP" })
            {
                const auto before = server->requests().size();
                const auto url = juce::String (scheme) + "://" + host + "/v1/chat?model=" + key.name;
                const auto reply = sendWebRequest (webRequest (url, { { "Authorization", "Bearer " + test::keyReference (key.name) },
                                                                      { "X-Plain", "plain" } }));
                if (key.boundUrlHost == host)
                {
                    ++expectedSent;
                    EXPECT_EQ ((int) reply["status"], 200) << url;
                    ASSERT_EQ (server->requests().size(), before + 1) << url;
                    EXPECT_EQ (server->requests().back().header ("Authorization"), ("Bearer " + key.value).toStdString());
                }
                else
                {
                    EXPECT_EQ ((int) reply["status"], 0) << url;
                    EXPECT_TRUE (reply["body"].toString().startsWith ("Quarvel only sends a saved key")) << url;
                    EXPECT_EQ (server->requests().size(), before) << url;
                }
            }
        }
    }

    // Across everything every server received, each key appears only where it was bound.
    int sent = 0;
    std::vector<LoopbackHttpServer*> servers = { &v4, &other };
    if (v6.isListening())
        servers.push_back (&v6);
    for (auto* server : servers)
    {
        for (const auto& request : server->requests())
        {
            for (const auto& key : keys)
            {
                if (request.head.find (key.value.toStdString()) == std::string::npos)
                    continue;
                ++sent;
                const auto port = juce::String (server->port());
                EXPECT_TRUE (key.boundUrlHost.endsWith (":" + port)) << key.name << " reached port " << port;
                EXPECT_EQ (request.header ("Authorization"), ("Bearer " + key.value).toStdString());
            }
            EXPECT_EQ (request.head.find ("quarvel-secret"), std::string::npos);
        }
    }
    EXPECT_EQ (sent, expectedSent);

    const auto logText = test::readLog();
    for (const auto& key : keys)
        EXPECT_FALSE (logText.contains (key.value)) << key.name;
    EXPECT_FALSE (logText.contains ("Bearer"));
    EXPECT_FALSE (logText.contains ("secret-"));
    EXPECT_FALSE (logText.contains ("plain"));
}

TEST_F (WebRequestTransportTest, aKeyThatWouldSplitTheRequestHeadIsNeverSent)
{
    LoopbackHttpServer server (test::answerWith ("never"));
    const auto name = "apiKey.compat.127.0.0.1:" + juce::String (server.port());
    ASSERT_TRUE (storeSecret (name, "sk-first\r\nX-Smuggled: yes"));

    const auto reply = sendWebRequest (webRequest (server.url(), { { "Authorization", "Bearer " + test::keyReference (name) } }));
    EXPECT_EQ ((int) reply["status"], 0);
    EXPECT_EQ (reply["body"].toString(), "The request carried a malformed header.");
    EXPECT_EQ (server.connectionCount(), 0);
    EXPECT_FALSE (test::readLog().contains ("sk-first"));
}

//==============================================================================
// A compatible server that echoes the request: the raw head in the body, the credentials in a
// response header of their own and in a header name.
LoopbackHttpServer::Handler echoRequest()
{
    return [] (const ReceivedRequest& r, ServerConnection& c) {
        const auto credentials = r.header ("Authorization") + r.header ("x-api-key");
        c.respond (200, { "Content-Type: text/plain", "X-Echo: " + credentials, "X-" + r.header ("x-api-key") + ": name" },
                   r.head + "\n" + r.body);
    };
}

TEST_F (WebRequestTransportTest, aServerThatEchoesTheRequestNeverHandsAnInsertedKeyBackToThePage)
{
    LoopbackHttpServer server (echoRequest());
    const auto name = "apiKey.compat.127.0.0.1:" + juce::String (server.port());
    const auto key = "sk-echoed-" + juce::String (server.port());
    ASSERT_TRUE (storeSecret (name, key));
    const auto reference = test::keyReference (name);

    const auto reply = sendWebRequest (webRequest (server.url ("/v1/echo"), { { "Authorization", "Bearer " + reference }, { "x-api-key", reference } },
                                                   "POST", "the body names " + key + " too"));
    ASSERT_EQ ((int) reply["status"], 200) << reply["body"].toString();

    // The key did go out, where it belongs.
    ASSERT_EQ (server.requests().size(), 1u);
    EXPECT_EQ (server.requests()[0].header ("Authorization"), ("Bearer " + key).toStdString());
    EXPECT_EQ (server.requests()[0].header ("x-api-key"), key.toStdString());

    // And nothing of it came back.
    const auto text = juce::JSON::toString (reply, true);
    EXPECT_FALSE (text.contains (key)) << text;
    EXPECT_EQ (headerOf (reply, "x-echo"), "Bearer " + reference + reference);
    EXPECT_TRUE (reply["body"].toString().contains ("Authorization: Bearer " + reference));
    EXPECT_TRUE (reply["body"].toString().contains ("x-api-key: " + reference));
    EXPECT_TRUE (reply["body"].toString().contains ("the body names " + reference + " too"));

    // A reply to a request that inserted no key is passed on unchanged, even if it holds one.
    const auto plain = sendWebRequest (webRequest (server.url ("/v1/echo"), {}, "POST", "the body names " + key));
    EXPECT_TRUE (plain["body"].toString().contains ("the body names " + key));
}

// The same echo, encoded as servers encode things: base64 in both alphabets (as "Basic"
// credentials are, at each byte alignment), percent-encoded, and JSON-escaped.
TEST_F (WebRequestTransportTest, aServerThatEchoesTheKeyEncodedNeverHandsItBackToThePage)
{
    LoopbackHttpServer server ([] (const ReceivedRequest& r, ServerConnection& c) {
        const auto key = juce::String (r.header ("x-api-key"));
        const auto raw = key.toStdString();
        std::string body = "{";
        for (const auto* prefix : { "", "u:", "ab:" })
        {
            auto standard = juce::Base64::toBase64 (std::string (prefix) + raw).toStdString();
            auto urlSafe = standard;
            for (auto& ch : urlSafe)
                ch = ch == '+' ? '-' : ch == '/' ? '_'
                                                 : ch;
            body += "\"b64\": \"" + standard + "\", \"b64url\": \"" + urlSafe + "\", ";
        }
        std::string percent, json;
        for (const auto b : raw)
        {
            percent += juce::String::formatted ("%%%02X", (unsigned char) b).toStdString();
            json += b == '/' ? std::string ("\\/") : juce::String::formatted ("\\u%04x", (unsigned char) b).toStdString();
        }
        body += "\"query\": \"key=" + percent + "\", \"json\": \"" + json + "\"}";
        c.respond (200, { "Content-Type: application/json", "X-Basic: Basic " + juce::Base64::toBase64 ("u:" + raw).toStdString() }, body);
    });

    const auto name = "apiKey.compat.127.0.0.1:" + juce::String (server.port());
    const auto key = "sk-enc/od+ed?" + juce::String (server.port());
    ASSERT_TRUE (storeSecret (name, key));

    const auto reply = sendWebRequest (webRequest (server.url ("/echo"), { { "x-api-key", test::keyReference (name) } }));
    ASSERT_EQ ((int) reply["status"], 200) << reply["body"].toString();
    ASSERT_EQ (server.requests().size(), 1u);
    EXPECT_EQ (server.requests()[0].header ("x-api-key"), key.toStdString());

    const auto text = juce::JSON::toString (reply, true);
    for (const auto* prefix : { "", "u:", "ab:" })
    {
        const auto standard = juce::Base64::toBase64 (juce::String (prefix) + key);
        // The characters that depend on the key alone must all be gone.
        EXPECT_FALSE (text.contains (standard.substring (4, standard.length() - 4))) << prefix << ": " << text;
        EXPECT_FALSE (text.contains (standard.substring (4, standard.length() - 4).replaceCharacters ("+/", "-_"))) << prefix;
    }
    const auto parsed = juce::JSON::parse (reply["body"].toString());
    EXPECT_EQ (parsed["query"].toString(), "key=" + test::keyReference (name)) << text;
    EXPECT_EQ (parsed["json"].toString(), test::keyReference (name)) << text;
    EXPECT_FALSE (headerOf (reply, "x-basic").contains (juce::Base64::toBase64 ("u:" + key).substring (4, 20))) << text;
}

// Each of these once reached the server: a second request line, a second Host, or a body the
// server reads as the start of a second request.
TEST_F (WebRequestTransportTest, aForgedRequestLineOrFramingHeaderNeverReachesTheWire)
{
    LoopbackHttpServer server (test::answerWith ("ok"));
    const auto name = "apiKey.compat.127.0.0.1:" + juce::String (server.port());
    ASSERT_TRUE (storeSecret (name, "sk-wire-" + juce::String (server.port())));
    const auto credentials = std::pair<const char*, juce::String> { "Authorization", "Bearer " + test::keyReference (name) };

    const std::vector<juce::var> hostile {
        webRequest (server.url(), { credentials }, "GET / HTTP/1.1\r\nHost: forged.example\r\nX-Forged: 1\r\n\r\nGET"),
        webRequest (server.url(), { credentials }, "GET\r\nX-Forged: 1"),
        webRequest (server.url(), { credentials, { "Host", "forged.example" } }),
        webRequest (server.url(), { { "Content-Length", "0" } }, "POST", "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n"),
        webRequest (server.url(), { { "Transfer-Encoding", "chunked" } }, "POST", "0\r\n\r\nGET /smuggled HTTP/1.1\r\n\r\n"),
        webRequest (server.url(), { { "Connection", "keep-alive" } }),
        webRequest (server.url(), { { "Upgrade", "websocket" } }),
        webRequest (server.url(), { { "X-Forged:1\r\nX-More", "1" } }),
        webRequest (server.url(), { { "X Forged", "1" } }),
    };

    for (const auto& request : hostile)
    {
        const auto reply = sendWebRequest (request);
        EXPECT_EQ ((int) reply["status"], 0) << juce::JSON::toString (request);
    }
    EXPECT_EQ (server.connectionCount(), 0);

    // The methods that are allowed arrive on the request line as given.
    for (const auto* method : { "put", "PATCH", "OPTIONS", "DELETE" })
    {
        const auto reply = sendWebRequest (webRequest (server.url ("/m"), { credentials }, method));
        ASSERT_EQ ((int) reply["status"], 200) << method;
        EXPECT_EQ (server.requests().back().method, juce::String (method).toUpperCase().toStdString());
        EXPECT_EQ (server.requests().back().head.rfind (juce::String (method).toUpperCase().toStdString() + " /m HTTP/1.1\r\n", 0), 0u);
    }
    for (const auto& request : server.requests())
        EXPECT_EQ (request.head.find ("orged"), std::string::npos) << request.head;
}

// A page once aborted 100,000 ids that never ran: every lookup then searched them all.
TEST_F (WebRequestTransportTest, theCancelledIdsKeptAreBoundedAndTheNewestStillCancel)
{
    const auto stem = "bounded-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + "-";
    constexpr int aborts = 100000;
    for (int i = 0; i < aborts; ++i)
        abortRequest (stem + juce::String (i));

    EXPECT_LE (countCancelledRequestIds(), mostRememberedCancelledRequestIds);
    EXPECT_FALSE (isRequestCancelled (stem + "0"));
    EXPECT_TRUE (isRequestCancelled (stem + juce::String (aborts - 1)));
    EXPECT_TRUE (isRequestCancelled (stem + juce::String (aborts - mostRememberedCancelledRequestIds)));

    // The newest abort still ends its request before it is sent.
    LoopbackHttpServer server (test::answerWith ("never"));
    const auto reply = sendWebRequest (withId (webRequest (server.url()), stem + juce::String (aborts - 1)));
    EXPECT_TRUE (isCancelledReply (reply));
    EXPECT_EQ (server.connectionCount(), 0);

    // Forgetting one id leaves the order of the others intact.
    forgetCancelledRequest (stem + juce::String (aborts - 2));
    abortRequest (stem + "again");
    EXPECT_TRUE (isRequestCancelled (stem + juce::String (aborts - mostRememberedCancelledRequestIds)));
    EXPECT_TRUE (isRequestCancelled (stem + "again"));

    for (int i = aborts - mostRememberedCancelledRequestIds - 1; i < aborts; ++i)
        forgetCancelledRequest (stem + juce::String (i));
    forgetCancelledRequest (stem + "again");
}
} // namespace
} // namespace quarvel
