#pragma once

#include <juce_core/juce_core.h>

namespace quarvel
{
/** Sends one web request of the page (the "http" payload object) and gives the web reply record
    {"status", "headers", "body"[, "cancelled"]}. Runs on a Bridge worker thread. */
juce::var sendWebRequest (const juce::var& request);

/** Cancels the request with this id, now or when it is about to be sent. Any thread. */
void abortRequest (const juce::String& requestId);

/** Connection time-out when the page gives none. */
inline constexpr int defaultWebRequestTimeoutMs = 120000;
/** The connection time-out for the page's "timeoutMs": the default for 0 or below. */
constexpr int connectionTimeoutMsFor (int requestedMs) noexcept
{
    return requestedMs > 0 ? requestedMs : defaultWebRequestTimeoutMs;
}
/** Size of each read from the server. */
inline constexpr int webReadChunkBytes = 16384;
/** Reading stops with status 413 once more than this has arrived. */
inline constexpr size_t maxResponseBytes = 8388608;
/** Largest response text, in characters, passed on to the page. */
inline constexpr int maxReplyChars = 409600;
} // namespace quarvel
