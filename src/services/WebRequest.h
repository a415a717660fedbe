#pragma once

#include <juce_core/juce_core.h>

namespace quarvel
{
/** Sends one web request of the page (the "http" payload object) and gives the web reply record
    {"status", "headers", "body"[, "cancelled"]}. Runs on a Bridge worker thread. */
juce::var sendWebRequest (const juce::var& request);

/** Cancels the request with this id, now or when it is about to be sent. Any thread. */
void abortRequest (const juce::String& requestId);
} // namespace quarvel
