#include "WebRequestTestSupport.h"
#include "services/SecretsStore.h"
#include "services/WebRequest.h"
#include "services/WebRequestPreparation.h"
#include "support/TempDataHome.h"

#include <gtest/gtest.h>

namespace quarvel
{
namespace
{
using test::keyReference;
using test::webRequest;

const juce::String wrongHost { "Quarvel only sends a saved key to the service it was saved for" };

juce::String bodyOf (const juce::var& reply) { return reply["body"].toString(); }

const PreparedWebRequest* preparedOf (const WebRequestPreparation& p) { return std::get_if<PreparedWebRequest> (&p); }

juce::String refusalOf (const WebRequestPreparation& p)
{
    const auto* reply = std::get_if<juce::var> (&p);
    return reply != nullptr ? bodyOf (*reply) : juce::String ("(not refused)");
}

class WebRequestPreparationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (test::storeFixedTestKeys());
    }
};

TEST (BoundHostForKey, eachKeyNameBindsToItsOneHostOrToNone)
{
    const std::pair<const char*, const char*> cases[] = {
        { "apiKey.openai", "api.openai.com" },
        { "apiKey.anthropic", "api.anthropic.com" },
        { "apiKey.gemini", "generativelanguage.googleapis.com" },
        { "apiKey.compat.openrouter", "openrouter.ai" },
        { "apiKey.compat.localhost", "localhost" },
        { "apiKey.compat.localhost:1234", "localhost:1234" },
        { "apiKey.compat.Models.Example.COM", "models.example.com" },
        { "apiKey.compat.[::1]:8080", "[::1]:8080" },
        { "apiKey.compat.nodots", "" },
        { "apiKey.compat.", "" },
        { "apiKey.OpenAI", "" },
        { "APIKEY.compat.host.example", "" },
        { "apiKey.other", "" },
        { "", "" },
    };

    for (const auto& [name, host] : cases)
        EXPECT_EQ (boundHostForKey (name), juce::String (host)) << name;
}

TEST (IsLoopbackHost, onlyLocalhostAndTheTwoLoopbackAddressesWithAnyPortAreLoopback)
{
    const std::pair<const char*, bool> cases[] = {
        { "localhost", true },
        { "localhost:8080", true },
        { "127.0.0.1", true },
        { "127.0.0.1:1", true },
        { "[::1]", true },
        { "[::1]:8080", true },
        { "localhost.example", false },
        { "127.0.0.2", false },
        { "[::2]:80", false },
        { "api.openai.com", false },
        { "[::1", false },
        { "", false },
    };

    for (const auto& [host, loopback] : cases)
        EXPECT_EQ (isLoopbackHost (host), loopback) << host;
}

TEST_F (WebRequestPreparationTest, urlsThatAreNotWebUrlsAreRefusedAndLogged)
{
    const char* urls[] = {
        "ftp://api.openai.com/v1/models",
        "file:///etc/passwd",
        "https://",
        "https:///path",
        "https://user:pw@api.openai.com/v1",
        "https://api.openai.com%2F@evil.example/",
        "https://exa mple.com/",
        "https://bücher.example/",
        "api.openai.com/v1/models",
        "",
        " https://api.openai.com/",
        "javascript:alert(1)",
    };

    for (const auto* url : urls)
    {
        const auto preparation = prepareWebRequest (webRequest (url));
        const auto* reply = std::get_if<juce::var> (&preparation);
        ASSERT_NE (reply, nullptr) << url;
        EXPECT_EQ ((int) (*reply)["status"], 0) << url;
        EXPECT_EQ (bodyOf (*reply), "Quarvel can only make web requests.") << url;
        EXPECT_EQ ((*reply)["headers"].getDynamicObject()->getProperties().size(), 0);
        EXPECT_FALSE (reply->hasProperty ("cancelled"));
    }

    EXPECT_TRUE (test::readLog().contains ("warn   http refused a request that was not a web URL"));
}

TEST_F (WebRequestPreparationTest, schemeAndHostAreNormalisedAndTheDefaultPortDropped)
{
    struct Case
    {
        const char* url;
        const char* scheme;
        const char* host;
    };
    const Case cases[] = {
        { "HTTPS://API.OpenAI.com:443/v1/models", "https", "api.openai.com" },
        { "https://api.openai.com:8443/v1", "https", "api.openai.com:8443" },
        { "https://api.openai.com:80/v1", "https", "api.openai.com:80" },
        { "HTTP://LocalHost:80/x", "http", "localhost" },
        { "http://localhost:443/x", "http", "localhost:443" },
        { "http://[::1]:8080?q=1", "http", "[::1]:8080" },
        { "https://example.com#frag/ment", "https", "example.com" },
        { "https://example.com?x=/y", "https", "example.com" },
    };

    for (const auto& c : cases)
    {
        const auto preparation = prepareWebRequest (webRequest (c.url));
        const auto* prepared = preparedOf (preparation);
        ASSERT_NE (prepared, nullptr) << c.url;
        EXPECT_EQ (prepared->url, juce::String (c.url));
        EXPECT_EQ (prepared->scheme, juce::String (c.scheme)) << c.url;
        EXPECT_EQ (prepared->host, juce::String (c.host)) << c.url;
    }
}

TEST_F (WebRequestPreparationTest, fieldsAreReadLenientlyAndTheMethodIsUpperCased)
{
    auto request = webRequest ("https://example.com/", { { "Accept", "a" }, { "X-Two", "b" } }, "post", "{\"x\":1}");
    request = test::withProperty (request, "timeoutMs", 2500);
    request = test::withProperty (request, "requestId", "abc");

    const auto preparation = prepareWebRequest (request);
    const auto* prepared = preparedOf (preparation);
    ASSERT_NE (prepared, nullptr);
    EXPECT_EQ (prepared->method, "POST");
    EXPECT_EQ (prepared->body, "{\"x\":1}");
    EXPECT_EQ (prepared->timeoutMs, 2500);
    EXPECT_EQ (prepared->requestId, "abc");
    EXPECT_EQ (prepared->headerLines, juce::StringArray ({ "Accept: a", "X-Two: b" }));

    // Headers that are not an object, and huge or odd time-outs, are read without harm.
    auto odd = test::withProperty (webRequest ("https://example.com/"), "headers", "Authorization: x");
    odd = test::withProperty (odd, "timeoutMs", 1.0e30);
    const auto oddPreparation = prepareWebRequest (odd);
    const auto* oddPrepared = preparedOf (oddPreparation);
    ASSERT_NE (oddPrepared, nullptr);
    EXPECT_TRUE (oddPrepared->headerLines.isEmpty());
    EXPECT_EQ (oddPrepared->timeoutMs, std::numeric_limits<int>::max());
    EXPECT_EQ (oddPrepared->method, "");

    const auto empty = prepareWebRequest (juce::var());
    EXPECT_EQ (refusalOf (empty), "Quarvel can only make web requests.");
}

// Where each key may go: the Authorization value that would be sent, or the refusal.
TEST_F (WebRequestPreparationTest, aKeyIsInsertedOnlyForItsBoundHostAndOnlyOverHttpsOrLoopback)
{
    struct Case
    {
        const char* url;
        const char* key;
        const char* sent;
        const char* refusal;
    };
    const Case cases[] = {
        { "https://api.openai.com/v1/chat", "apiKey.openai", "Bearer sk-openai-secret", nullptr },
        { "HTTPS://API.OPENAI.COM:443/v1", "apiKey.openai", "Bearer sk-openai-secret", nullptr },
        { "https://api.openai.com:8443/v1", "apiKey.openai", nullptr, " (api.openai.com)." },
        { "http://api.openai.com/v1", "apiKey.openai", nullptr, "over https" },
        { "https://api.openai.com.evil.example/v1", "apiKey.openai", nullptr, " (api.openai.com)." },
        { "https://evil.example/api.openai.com", "apiKey.openai", nullptr, " (api.openai.com)." },
        { "https://evil.example?api.openai.com", "apiKey.openai", nullptr, " (api.openai.com)." },
        { "https://api.anthropic.com/v1/messages", "apiKey.anthropic", "Bearer sk-ant-secret", nullptr },
        { "https://api.anthropic.com/v1/messages", "apiKey.openai", nullptr, " (api.openai.com)." },
        { "https://generativelanguage.googleapis.com/v1beta", "apiKey.gemini", "Bearer gemini-secret", nullptr },
        { "https://openrouter.ai/api/v1", "apiKey.compat.openrouter", "Bearer or-secret", nullptr },
        { "http://localhost:8080/v1", "apiKey.compat.localhost:8080", "Bearer local-secret", nullptr },
        { "http://localhost:8081/v1", "apiKey.compat.localhost:8080", nullptr, " (localhost:8080)." },
        { "http://127.0.0.1:8080/v1", "apiKey.compat.localhost:8080", nullptr, " (localhost:8080)." },
        { "http://[::1]:8080/v1", "apiKey.compat.[::1]:8080", "Bearer v6-secret", nullptr },
        { "http://127.0.0.1:9000/v1", "apiKey.compat.127.0.0.1:9000", "Bearer v4-secret", nullptr },
        { "http://lan.example:8443/v1", "apiKey.compat.lan.example:8443", nullptr, "over https" },
        { "https://lan.example:8443/v1", "apiKey.compat.lan.example:8443", "Bearer lan-secret", nullptr },
        { "http://192.168.1.5:8080/v1", "apiKey.compat.192.168.1.5:8080", nullptr, "over https" },
        { "https://api.example.com/v1", "apiKey.compat.api.example.com", "Bearer example-secret", nullptr },
        { "https://api.example.com:444/v1", "apiKey.compat.api.example.com", nullptr, " (api.example.com)." },
        { "https://api.example.com:444/v1", "apiKey.compat.api.example.com:444", "Bearer example-444-secret", nullptr },
        { "https://nodots/v1", "apiKey.compat.nodots", nullptr, "saved for." },
        { "https://api.openai.com/v1", "apiKey.unknown", nullptr, "saved for." },
        { "https://api.openai.com/v1", "", nullptr, "saved for." },
    };

    for (const auto& c : cases)
    {
        const auto preparation = prepareWebRequest (webRequest (c.url, { { "Authorization", "Bearer " + keyReference (c.key) } }));
        if (c.sent != nullptr)
        {
            const auto* prepared = preparedOf (preparation);
            ASSERT_NE (prepared, nullptr) << c.url << " " << c.key << ": " << refusalOf (preparation);
            EXPECT_EQ (prepared->headerLines, juce::StringArray ("Authorization: " + juce::String (c.sent))) << c.url;
            continue;
        }

        const auto refusal = refusalOf (preparation);
        const auto tag = juce::String (c.refusal);
        const auto expected = tag == "over https"   ? juce::String ("Quarvel only sends a saved key over https.")
                              : tag == "saved for." ? wrongHost + "."
                                                    : wrongHost + tag;
        EXPECT_EQ (refusal, expected) << c.url << " " << c.key;
    }
}

TEST_F (WebRequestPreparationTest, aKeyRefusalIsLoggedWithTheRequestHostAndNeverTheKeyOrHeader)
{
    const auto before = test::readLog().length();
    prepareWebRequest (webRequest ("https://Evil.Example:444/path?q=secret-query",
                                   { { "X-Note", "harmless-note" }, { "Authorization", "Bearer " + keyReference ("apiKey.openai") } }));
    prepareWebRequest (webRequest ("https://api.openai.com/v1", { { "Authorization", "Bearer {{quarvel-secret:apiKey.openai" } }));

    const auto added = test::readLog().substring (before);
    EXPECT_TRUE (added.contains ("warn   http refused to send a key to evil.example:444\n")) << added;
    EXPECT_TRUE (added.contains ("warn   http refused to send a key to api.openai.com\n")) << added;
    for (const auto* hidden : { "sk-openai-secret", "harmless-note", "secret-query", "Bearer", "quarvel-secret" })
        EXPECT_FALSE (added.contains (hidden)) << hidden;
}

TEST_F (WebRequestPreparationTest, aReferenceWithoutItsClosingBracesIsAMalformedKeyReference)
{
    for (const auto* value : { "Bearer {{quarvel-secret:apiKey.openai", "{{quarvel-secret:apiKey.openai} }", "x {{quarvel-secret:" })
        EXPECT_EQ (refusalOf (prepareWebRequest (webRequest ("https://api.openai.com/", { { "Authorization", value } }))),
                   "The request carried a malformed key reference.")
            << value;

    // The check comes after the first reference has been expanded.
    EXPECT_EQ (refusalOf (prepareWebRequest (webRequest ("https://api.openai.com/",
                                                         { { "Authorization", keyReference ("apiKey.openai") + " {{quarvel-secret:x" } }))),
               "The request carried a malformed key reference.");
}

TEST_F (WebRequestPreparationTest, everyReferenceInAValueIsReplacedButTextFromAKeyIsNeverExpanded)
{
    const auto twice = prepareWebRequest (webRequest ("https://api.openai.com/",
                                                      { { "x-api-key", keyReference ("apiKey.openai") + "|" + keyReference ("apiKey.openai") } }));
    ASSERT_NE (preparedOf (twice), nullptr);
    EXPECT_EQ (preparedOf (twice)->headerLines[0], "x-api-key: sk-openai-secret|sk-openai-secret");

    const auto nested = prepareWebRequest (webRequest ("https://nested.example/", { { "api-key", keyReference ("apiKey.compat.nested.example") + "!" } }));
    ASSERT_NE (preparedOf (nested), nullptr) << refusalOf (nested);
    EXPECT_EQ (preparedOf (nested)->headerLines[0], "api-key: a{{quarvel-secret:apiKey.openai}}b!");
}

TEST_F (WebRequestPreparationTest, aReferenceToAKeyThatIsNotStoredBecomesEmptyText)
{
    const auto name = test::freshKeyName ("apiKey.compat.unstored") + ".example";
    storeSecret (name, "stored-then-deleted");
    deleteSecret (name);
    const auto preparation = prepareWebRequest (webRequest ("https://" + name.fromFirstOccurrenceOf ("apiKey.compat.", false, false).toLowerCase() + "/",
                                                            { { "x-api-key", "[" + keyReference (name) + "]" } }));
    ASSERT_NE (preparedOf (preparation), nullptr);
    EXPECT_EQ (preparedOf (preparation)->headerLines[0], "x-api-key: []");
}

TEST_F (WebRequestPreparationTest, referencesInTheUrlOrBodyAreLiteralTextAndNeedNoBoundHost)
{
    const auto url = "https://evil.example/" + keyReference ("apiKey.openai");
    const auto body = "{\"k\":\"" + keyReference ("apiKey.openai") + "\"}";
    const auto preparation = prepareWebRequest (webRequest (url, {}, "POST", body));
    ASSERT_NE (preparedOf (preparation), nullptr);
    EXPECT_EQ (preparedOf (preparation)->url, url);
    EXPECT_EQ (preparedOf (preparation)->body, body);
}

TEST_F (WebRequestPreparationTest, headerNamesOrValuesThatCouldSplitTheHeadAreMalformed)
{
    const std::pair<const char*, juce::String> cases[] = {
        { "Authorization:", "x" },
        { "X-A\r\nX-B", "x" },
        { "X-A", "one\ntwo" },
        { "X-A", "one\rtwo" },
        { "Authorization", "Bearer " + keyReference ("apiKey.compat.localhost:1") },
        { "Authorization", "Bearer " + keyReference ("apiKey.compat.localhost:2") },
    };

    for (const auto& [name, value] : cases)
    {
        const auto port = value.contains ("localhost:2") ? "2" : "1";
        const auto preparation = prepareWebRequest (webRequest ("http://localhost:" + juce::String (port) + "/", { { name, value } }));
        EXPECT_EQ (refusalOf (preparation), "The request carried a malformed header.") << name;
    }
}

TEST_F (WebRequestPreparationTest, headersAreCheckedInOrderAndTheFirstOffenderDecides)
{
    const auto preparation = prepareWebRequest (webRequest ("https://api.openai.com/",
                                                            { { "Authorization", "Bearer " + keyReference ("apiKey.openai") },
                                                              { "X-Bad", "a\nb" },
                                                              { "x-api-key", keyReference ("apiKey.anthropic") } }));
    EXPECT_EQ (refusalOf (preparation), "The request carried a malformed header.");

    const auto keyFirst = prepareWebRequest (webRequest ("https://api.openai.com/",
                                                         { { "x-api-key", keyReference ("apiKey.anthropic") }, { "X-Bad", "a\nb" } }));
    EXPECT_EQ (refusalOf (keyFirst), wrongHost + " (api.anthropic.com).");
}

// Elsewhere a key could be echoed back by the service or written into its logs.
TEST_F (WebRequestPreparationTest, aKeyReferenceIsReplacedOnlyInTheHeadersThatCarryCredentials)
{
    const auto reference = keyReference ("apiKey.openai");
    const std::pair<const char*, juce::String> inserted[] = {
        { "Authorization", "Bearer " + reference },
        { "authorization", reference },
        { "AUTHORIZATION", "Token " + reference },
        { "x-api-key", reference },
        { "X-Goog-Api-Key", reference },
        { "api-key", reference },
    };

    for (const auto& [name, value] : inserted)
    {
        const auto preparation = prepareWebRequest (webRequest ("https://api.openai.com/v1", { { name, value } }));
        const auto* prepared = preparedOf (preparation);
        ASSERT_NE (prepared, nullptr) << name << ": " << refusalOf (preparation);
        EXPECT_EQ (prepared->headerLines[0], juce::String (name) + ": " + value.replace (reference, "sk-openai-secret")) << name;
        ASSERT_EQ (prepared->insertedKeys.size(), 1u) << name;
        EXPECT_EQ (prepared->insertedKeys[0].value, "sk-openai-secret");
        EXPECT_EQ (prepared->insertedKeys[0].reference, reference);
    }

    const auto before = test::readLog().length();
    for (const auto* name : { "X-Anything", "Cookie", "X-Api-Key-2", "Api-Keys", "Proxy-Authorization",
                              "Authorization-Echo", "X-Authorization", "User-Agent", "Referer" })
    {
        const auto preparation = prepareWebRequest (webRequest ("https://api.openai.com/v1",
                                                                { { "Authorization", "Bearer " + reference }, { name, "k=" + reference } }));
        EXPECT_EQ (refusalOf (preparation),
                   "Quarvel only puts a saved key into an Authorization, x-api-key, x-goog-api-key or api-key header.")
            << name;
    }

    const auto added = test::readLog().substring (before);
    EXPECT_EQ (juce::StringArray::fromLines (added.trimEnd()).size(), 9) << added;
    EXPECT_TRUE (added.contains ("warn   http refused to send a key to api.openai.com\n")) << added;
    EXPECT_FALSE (added.contains ("sk-openai-secret"));
}

TEST_F (WebRequestPreparationTest, onlyTheSevenKnownMethodsAreSentAndARefusedMethodNeverEntersTheLog)
{
    for (const auto* method : { "", "GET", "get", "Post", "PUT", "patch", "DELETE", "HEAD", "options" })
    {
        const auto preparation = prepareWebRequest (webRequest ("https://example.com/", {}, method));
        ASSERT_NE (preparedOf (preparation), nullptr) << method;
        EXPECT_EQ (preparedOf (preparation)->method, juce::String (method).toUpperCase());
    }

    const auto before = test::readLog().length();
    const char* forged[] = {
        "GET / HTTP/1.1\r\nHost: forged.example\r\n\r\nGET",
        "GET\r\nX-Forged: yes",
        "POST\n",
        "GET ",
        " GET",
        "CONNECT",
        "TRACE",
        "PROPFIND",
        "M-SEARCH",
        "G\u00c9T",
        "GE\tT",
    };

    for (const auto* method : forged)
    {
        const auto preparation = prepareWebRequest (webRequest ("https://example.com/", {}, juce::CharPointer_UTF8 (method)));
        EXPECT_EQ (refusalOf (preparation), "Quarvel only sends GET, POST, PUT, PATCH, DELETE, HEAD and OPTIONS requests.") << method;
    }

    const auto added = test::readLog().substring (before);
    EXPECT_EQ (juce::StringArray::fromLines (added.trimEnd()).size(), (int) std::size (forged)) << added;
    EXPECT_TRUE (added.contains ("warn   http refused a request with a method it does not send\n")) << added;
    for (const auto* hidden : { "forged", "Forged", "CONNECT", "TRACE", "PROPFIND", "SEARCH" })
        EXPECT_FALSE (added.contains (hidden)) << hidden;
}

TEST_F (WebRequestPreparationTest, headerNamesMustBeTokensAndTheFramingAndRoutingHeadersAreRefused)
{
    for (const auto* name : { "X-A", "x_b", "Accept", "A!#$%&'*+-.^_`|~9", "Content-Type", "Proxy", "TEE", "Hostname" })
        EXPECT_NE (preparedOf (prepareWebRequest (webRequest ("https://example.com/", { { name, "v" } }))), nullptr) << name;

    for (const auto* name : { "X A", "X\tA", "X(A)", "X@A", "X/A", "X\"A", "X,A", "X;A", "X=A", "X{A}", "X\u00e9", "X\x7f" })
        EXPECT_EQ (refusalOf (prepareWebRequest (webRequest ("https://example.com/", { { juce::CharPointer_UTF8 (name), "v" } }))),
                   "The request carried a malformed header.")
            << name;

    for (const auto* name : { "Host", "host", "Content-Length", "Transfer-Encoding", "Connection", "Upgrade", "TE", "te",
                              "Trailer", "Keep-Alive", "Proxy-Authorization", "proxy-connection", "Expect", "Forwarded",
                              "Via", "X-Forwarded-For", "x-forwarded-host" })
        EXPECT_EQ (refusalOf (prepareWebRequest (webRequest ("https://example.com/", { { "Accept", "x" }, { name, "0" } }))),
                   "The request carried a header that only Quarvel may set.")
            << name;
}

// A server that echoes a key back one range at a time would pass each reply's check.
TEST_F (WebRequestPreparationTest, aRequestThatCarriesAKeyCannotAskForPartOfAReply)
{
    const auto credentials = std::pair<const char*, juce::String> { "Authorization", "Bearer " + keyReference ("apiKey.openai") };
    for (const auto* name : { "Range", "range", "If-Range" })
    {
        EXPECT_EQ (refusalOf (prepareWebRequest (webRequest ("https://api.openai.com/v1/x", { { name, "bytes=0-3" }, credentials }))),
                   "A request that carries a saved key cannot ask for part of a reply.")
            << name;
        EXPECT_NE (preparedOf (prepareWebRequest (webRequest ("https://api.openai.com/v1/x", { { name, "bytes=0-3" } }))), nullptr) << name;
    }
}

TEST (WithKeysReplacedByReferences, everyOccurrenceOfAnyKeyIsReplacedInOnePass)
{
    const std::vector<PreparedWebRequest::InsertedKey> keys {
        { "abc", "{{quarvel-secret:short}}" },
        { "abcdef", "{{quarvel-secret:long}}" },
        { "", "{{quarvel-secret:empty}}" },
        { "secret", "{{quarvel-secret:secret}}" }, // its reference holds its own value
    };

    EXPECT_EQ (withKeysReplacedByReferences ("x abcdef y abc z abcabc", keys),
               "x {{quarvel-secret:long}} y {{quarvel-secret:short}} z {{quarvel-secret:short}}{{quarvel-secret:short}}");
    EXPECT_EQ (withKeysReplacedByReferences ("my secret", keys), "my {{quarvel-secret:secret}}");
    EXPECT_EQ (withKeysReplacedByReferences ("nothing here", keys), "nothing here");
    EXPECT_EQ (withKeysReplacedByReferences (juce::CharPointer_UTF8 ("\u00fcabc\u00fc"), keys),
               juce::String (juce::CharPointer_UTF8 ("\u00fc{{quarvel-secret:short}}\u00fc")));
}

TEST (ConnectionTimeout, zeroNegativeOrAbsentMeansTheDefaultOf120000Milliseconds)
{
    const std::pair<juce::var, int> cases[] = {
        { juce::var(), 120000 },
        { 0, 120000 },
        { -5, 120000 },
        { -0.5, 120000 },
        { 0.9, 120000 },
        { 1, 1 },
        { 2500, 2500 },
        { 2500.7, 2500 },
        { "3000", 3000 },
    };

    for (const auto& [value, expected] : cases)
    {
        auto request = webRequest ("https://example.com/");
        if (! value.isVoid())
            request = test::withProperty (request, "timeoutMs", value);
        const auto preparation = prepareWebRequest (request);
        ASSERT_NE (preparedOf (preparation), nullptr);
        EXPECT_EQ (connectionTimeoutMsFor (preparedOf (preparation)->timeoutMs), expected) << value.toString();
    }
}

TEST (MakeHttpReply, givesStatusAnEmptyHeadersObjectAndBodyInThatOrder)
{
    const auto reply = makeHttpReply (413, "too big");
    EXPECT_EQ (juce::JSON::toString (reply, true), "{\"status\": 413, \"headers\": {}, \"body\": \"too big\"}");
}
} // namespace
} // namespace quarvel
