#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace quarvel
{
/** Sends one web request of the page (the "http" payload object) and gives the web reply record
    {"status", "headers", "body"[, "cancelled"]}. Runs on a Bridge worker thread. */
juce::var sendWebRequest (const juce::var& request);

/** Receives a streamed body, in order, on the request's worker thread; gives false to stop
    reading (the page cancelled or is gone). It may wait, which holds back the reading: that is
    how a slow page slows the transfer down instead of piling text up. */
using WebStreamSink = std::function<bool (const juce::String& text)>;

/** sendWebRequest with the same checks, key rules, limits and cancellation, except that a 2xx
    response's body goes to sink as it arrives, in pieces that never split a character or a key
    (a key echoed by the server is replaced by its reference, as in the whole reply). The reply
    record then has an empty "body", "chunks": the number of pieces given to sink, and
    "incomplete": true when the connection broke before the body's end. Only the 8 MiB cap
    applies to a stream: its pieces cross into the page one by one. Any other status is read and
    answered whole, as sendWebRequest does. Runs on a Bridge worker thread. */
juce::var streamWebRequest (const juce::var& request, const WebStreamSink& sink);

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
