#pragma once

#include <juce_core/juce_core.h>

#include <variant>

namespace quarvel
{
/** A request of the page that passed every check, with key references already replaced by the
    stored keys. Holds key values: never log it. */
struct PreparedWebRequest
{
    juce::String url;             // exactly as the page gave it
    juce::String scheme;          // "https" or "http"
    juce::String host;            // normalised: lower case, default port dropped, never empty
    juce::String method;          // upper case, possibly empty
    juce::StringArray headerLines; // "Name: value", in the page's order
    juce::String body;
    int timeoutMs = 0;            // as read; 0 or below means the default
    juce::String requestId;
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

/** True when the normalised host names this machine: localhost, 127.0.0.1 or [::1], any port. */
bool isLoopbackHost (const juce::String& host);

/** Host names of the four services that have keys of their own. */
inline const juce::String openAiHost { "api.openai.com" };
inline const juce::String anthropicHost { "api.anthropic.com" };
inline const juce::String geminiHost { "generativelanguage.googleapis.com" };
inline const juce::String openRouterHost { "openrouter.ai" };
} // namespace quarvel
