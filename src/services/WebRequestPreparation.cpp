/*
 * Turns the page's request object into either a PreparedWebRequest or a finished refusal record
 * with status 0. It splits the URL into scheme and normalised host and checks the method. It then
 * walks each header value, replacing every key reference with the stored key, but only in a
 * credential header, only for the host the key is bound to, and only over https or loopback.
 * Names, line breaks and transport headers are checked after that replacement. Each inserted key
 * is kept with the reference it replaced, so that withKeysReplacedByReferences can later turn
 * echoes in a reply back into references.
 */
#include "services/WebRequestPreparation.h"
#include "services/KeyEchoScrubber.h"

#include "services/Log.h"
#include "services/SecretsStore.h"
#include "services/VarNumbers.h"

namespace quarvel
{
namespace
{
// A compat key names its own host after this prefix; boundHostForKey takes that rest of the name
// as the host.
const juce::String compatKeyPrefix { "apiKey.compat." };
// Lower case only, because the host is lower-cased before the check; any other character, such as
// '@' or '%', gives an empty host and so a refusal.
const juce::String hostCharacters { "abcdefghijklmnopqrstuvwxyz0123456789.-:[]" };

const juce::String notWebUrlMessage { "Quarvel can only make web requests." };
const juce::String malformedReferenceMessage { "The request carried a malformed key reference." };
const juce::String wrongHostMessage { "Quarvel only sends a saved key to the service it was saved for" };
const juce::String httpsOnlyMessage { "Quarvel only sends a saved key over https." };
const juce::String malformedHeaderMessage { "The request carried a malformed header." };
const juce::String methodMessage { "Quarvel only sends GET, POST, PUT, PATCH, DELETE, HEAD and OPTIONS requests." };
const juce::String transportHeaderMessage { "The request carried a header that only Quarvel may set." };
const juce::String rangeWithKeyMessage { "A request that carries a saved key cannot ask for part of a reply." };
const juce::String keyHeaderMessage { "Quarvel only puts a saved key into an Authorization, x-api-key, x-goog-api-key or api-key header." };

// RFC 9110 tchar, besides letters and digits.
const juce::String tokenPunctuation { "!#$%&'*+-.^_`|~" };

// The authority runs up to the first '/', '?' or '#'; for example "https" with
// "API.OpenAI.com:443/v1?x" gives "api.openai.com".
juce::String normalisedHost (const juce::String& scheme, const juce::String& remainder)
{
    auto end = remainder.length();
    // Keeps the smallest index among the three stops, so whichever comes first ends the host.
    for (auto stop : { '/', '?', '#' })
    {
        const auto at = remainder.indexOfChar (stop);
        if (at >= 0 && at < end)
            end = at;
    }

    auto host = remainder.substring (0, end).toLowerCase();
    if (host.isEmpty() || ! host.containsOnly (hostCharacters))
        return {};

    // Dropping the scheme's default port lets "api.openai.com:443" compare equal to the bound
    // host; any other port stays and must match the key's name.
    if (scheme == "https" && host.endsWith (":443"))
        host = host.dropLastCharacters (4);
    else if (scheme == "http" && host.endsWith (":80"))
        host = host.dropLastCharacters (3);

    return host;
}

// Only the host is logged, never the header value or the key name.
juce::var refuseKey (const juce::String& host, const juce::String& message)
{
    log ("warn", "http refused to send a key to " + host);
    return makeHttpReply (0, message);
}
} // namespace

bool isAllowedRequestMethod (const juce::String& method)
{
    static const juce::StringArray methods { "GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS" };
    return methods.contains (method); // case-sensitive: the method is upper-cased before
}

bool isHeaderNameToken (const juce::String& name)
{
    if (name.isEmpty())
        return false;

    // Walks code points, so any character outside ASCII letters, digits and tokenPunctuation
    // fails.
    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (! letterOrDigit && ! tokenPunctuation.containsChar (c))
            return false;
    }
    return true;
}

bool isFramingOrRoutingHeader (const juce::String& name)
{
    // Expect makes the transport wait for a go-ahead; Forwarded, Via and X-Forwarded-* tell a
    // server of proxies that are not there.
    static const juce::StringArray names { "host", "content-length", "transfer-encoding", "connection",
                                           "upgrade", "te", "trailer", "keep-alive", "expect",
                                           "forwarded", "via" };
    const auto lower = name.toLowerCase();
    return names.contains (lower) || lower.startsWith ("proxy-") || lower.startsWith ("x-forwarded-");
}

bool isCredentialHeader (const juce::String& name)
{
    static const juce::StringArray names { "authorization", "x-api-key", "x-goog-api-key", "api-key" };
    return names.contains (name.toLowerCase());
}

static std::vector<KeyEchoScrubber::Key> echoKeysOf (const std::vector<PreparedWebRequest::InsertedKey>& keys)
{
    std::vector<KeyEchoScrubber::Key> out;
    for (const auto& key : keys)
        out.push_back ({ key.value, key.reference });
    return out;
}

juce::String withKeysReplacedByReferences (juce::String text, const std::vector<PreparedWebRequest::InsertedKey>& keys)
{
    return KeyEchoScrubber (echoKeysOf (keys)).scrub (text);
}

// Refusals in this file all use status 0, with an empty headers object and the message as body.
juce::var makeHttpReply (int status, const juce::String& body)
{
    auto* reply = new juce::DynamicObject();
    reply->setProperty ("status", status);
    reply->setProperty ("headers", new juce::DynamicObject());
    reply->setProperty ("body", body);
    return reply;
}

// The four fixed names are tested before the compat rule, so "apiKey.compat.openrouter" binds to
// openRouterHost even though "openrouter" has no dot.
juce::String boundHostForKey (const juce::String& keyName)
{
    if (keyName == "apiKey.openai")
        return openAiHost;
    if (keyName == "apiKey.anthropic")
        return anthropicHost;
    if (keyName == "apiKey.gemini")
        return geminiHost;
    if (keyName == "apiKey.compat.openrouter")
        return openRouterHost;

    // A compat name counts as a host only if it contains '.' or ':', or is "localhost":
    // "apiKey.compat.Example.org:8443" gives "example.org:8443", while "apiKey.compat.foo" gives
    // empty text.
    if (keyName.startsWith (compatKeyPrefix) && keyName.length() > compatKeyPrefix.length())
    {
        const auto rest = keyName.substring (compatKeyPrefix.length()).toLowerCase();
        if (rest.containsChar ('.') || rest.containsChar (':') || rest == "localhost")
            return rest;
    }

    return {};
}

bool isLoopbackHost (const juce::String& host)
{
    const auto hostPart = host.startsWithChar ('[')
                              ? (host.containsChar (']') ? host.upToFirstOccurrenceOf ("]", true, false) : host)
                              : host.upToFirstOccurrenceOf (":", false, false);
    return hostPart == "localhost" || hostPart == "127.0.0.1" || hostPart == "[::1]";
}

WebRequestPreparation prepareWebRequest (const juce::var& request)
{
    PreparedWebRequest prepared;
    prepared.url = request["url"].toString();
    prepared.method = request["method"].toString().toUpperCase();
    prepared.body = request["body"].toString();
    // The value is kept as read; connectionTimeoutMsFor turns 0 or below into the default.
    prepared.timeoutMs = intOf (request["timeoutMs"]);
    prepared.requestId = request["requestId"].toString();

    // Without "://" the whole URL becomes the scheme and the remainder is empty, so the host is
    // empty and the request is refused below.
    const auto separator = prepared.url.indexOf ("://");
    prepared.scheme = (separator >= 0 ? prepared.url.substring (0, separator) : prepared.url).toLowerCase();
    const auto remainder = separator >= 0 ? prepared.url.substring (separator + 3) : juce::String();
    prepared.host = normalisedHost (prepared.scheme, remainder);

    if ((prepared.scheme != "https" && prepared.scheme != "http") || prepared.host.isEmpty())
    {
        log ("warn", "http refused a request that was not a web URL");
        return makeHttpReply (0, notWebUrlMessage);
    }

    // The method goes onto the request line as it is; anything but a known token could write a
    // request line or header of its own. The page's text never enters the log.
    if (prepared.method.isNotEmpty() && ! isAllowedRequestMethod (prepared.method))
    {
        log ("warn", "http refused a request with a method it does not send");
        return makeHttpReply (0, methodMessage);
    }

    // A "headers" value that is not an object is ignored, and the request goes out with no headers
    // of the page.
    if (auto* headers = request["headers"].getDynamicObject())
    {
        for (const auto& header : headers->getProperties())
        {
            const auto name = header.name.toString();
            auto value = header.value.toString();

            for (int searchStart = 0;;)
            {
                const auto i = value.indexOf (searchStart, secretPrefix);
                if (i < 0)
                    break;

                // The suffix is searched for from the prefix's own position; a prefix with no
                // suffix after it refuses the whole request.
                const auto j = value.indexOf (i, secretSuffix);
                if (j < 0)
                    return refuseKey (prepared.host, malformedReferenceMessage);

                // Elsewhere a key could be echoed back to the page by the service, or land in a
                // log; only the credentials header of each kind of service carries it.
                if (! isCredentialHeader (name))
                    return refuseKey (prepared.host, keyHeaderMessage);

                const auto keyName = value.substring (i + secretPrefix.length(), j);
                const auto boundHost = boundHostForKey (keyName);
                if (boundHost.isEmpty())
                    return refuseKey (prepared.host, wrongHostMessage + ".");
                if (boundHost != prepared.host)
                    return refuseKey (prepared.host, wrongHostMessage + " (" + boundHost + ").");
                // Plain http may carry a key only to this machine.
                if (prepared.scheme != "https" && ! isLoopbackHost (prepared.host))
                    return refuseKey (prepared.host, httpsOnlyMessage);

                const auto key = readSecret (keyName);
                // The recorded reference is the full prefix-to-suffix text, which is what a
                // scrubbed reply shows in place of the key.
                prepared.insertedKeys.push_back ({ key, value.substring (i, j + secretSuffix.length()) });
                value = value.substring (0, i) + key + value.substring (j + secretSuffix.length());
                // Text that came from a key is never searched again.
                searchStart = i + key.length();
            }

            // These checks run after substitution, so line breaks coming from a stored key are
            // refused too; these refusals are not logged.
            if (! isHeaderNameToken (name) || value.containsAnyOf ("\r\n"))
                return makeHttpReply (0, malformedHeaderMessage);

            if (isFramingOrRoutingHeader (name))
                return makeHttpReply (0, transportHeaderMessage);

            // Header lines keep the page's property order, and a header name may appear only once,
            // since it is an object property.
            prepared.headerLines.add (name + ": " + value);
        }

        // A key echoed back in pieces, one range at a time, would pass every reply's check.
        if (! prepared.insertedKeys.empty())
            for (const auto& header : headers->getProperties())
                if (header.name.toString().equalsIgnoreCase ("range") || header.name.toString().equalsIgnoreCase ("if-range"))
                    return refuseKey (prepared.host, rangeWithKeyMessage);
    }

    return prepared;
}
} // namespace quarvel
