#pragma once

#include <juce_core/juce_core.h>

#include <variant>
#include <vector>

namespace quarvel
{
/** A request of the page that passed every check, with key references already replaced by the
    stored keys. Holds key values: never log it. */
struct PreparedWebRequest
{
    juce::String url; // exactly as the page gave it
    juce::String scheme; // "https" or "http"
    juce::String host; // normalised: lower case, default port dropped, never empty
    juce::String method; // upper case, possibly empty
    juce::StringArray headerLines; // "Name: value", in the page's order
    juce::String body;
    int timeoutMs = 0; // as read; 0 or below means the default
    juce::String requestId;

    /** Every key value put into a header, with the reference it replaced, so that the reply can
        be cleaned of it before it reaches the page. */
    struct InsertedKey
    {
        juce::String value, reference;
    };
    std::vector<InsertedKey> insertedKeys;
};

/** Either the request to send or a finished web reply record (a refusal). */
using WebRequestPreparation = std::variant<PreparedWebRequest, juce::var>;

/** Reads the page's request object, checks its URL and headers and inserts stored keys into
    header values, only for the host each key is bound to and only over https (or loopback).
    Any thread; touches no network. */
WebRequestPreparation prepareWebRequest (const juce::var& request);

/** The web reply record {"status", "headers": {}, "body"}. */
juce::var makeHttpReply (int status, const juce::String& body);

/** The one host a key saved under this name may be sent to, or empty text when there is none. */
juce::String boundHostForKey (const juce::String& keyName);

/** Replaces every echo of an inserted key in text (as it is, or encoded: see KeyEchoScrubber) by
    its reference: a server that echoes the request (or an error page that quotes it) must not
    hand a key back to the page. */
juce::String withKeysReplacedByReferences (juce::String text, const std::vector<PreparedWebRequest::InsertedKey>& keys);

/** The request methods the proxy sends. */
bool isAllowedRequestMethod (const juce::String& upperCaseMethod);

/** True when name is an RFC 9110 token (the only form a header field name may take). */
bool isHeaderNameToken (const juce::String& name);

/** Headers that frame or route the message (Host, Content-Length, Transfer-Encoding, ...): only the
    transport writes them, since the page could otherwise smuggle a second request or redirect one. */
bool isFramingOrRoutingHeader (const juce::String& name);

/** Headers that carry a service's credentials: the only place a key reference is replaced. */
bool isCredentialHeader (const juce::String& name);

/** True when the normalised host names this machine: localhost, 127.0.0.1 or [::1], any port. */
bool isLoopbackHost (const juce::String& host);

/** Host names of the four services that have keys of their own. */
inline const juce::String openAiHost { "api.openai.com" };
inline const juce::String anthropicHost { "api.anthropic.com" };
inline const juce::String geminiHost { "generativelanguage.googleapis.com" };
inline const juce::String openRouterHost { "openrouter.ai" };
} // namespace quarvel
