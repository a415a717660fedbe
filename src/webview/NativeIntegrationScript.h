#pragma once

#include <juce_core/juce_core.h>

namespace quarvel
{
/** The script every document of a WebBrowserComponent runs first. It defines window.__JUCE__
    (backend.emitEvent / addEventListener / removeEventListener and initialisationData with
    __juce__functions = functionNames), sends what the page emits to the native side, and turns
    clicks on links that leave root into navigation requests before WebKit starts loading them,
    so that a refused navigation causes no network traffic. */
juce::String nativeIntegrationScript (const juce::StringArray& functionNames, const juce::String& root);

/** The script that delivers one event from the native side to the page's listeners. */
juce::String eventDeliveryScript (const juce::String& eventId, const juce::var& payload);

/** The event id under which the script reports navigations it stopped ({"url", "newWindow"}). */
inline constexpr const char* navigationRequestEventId = "__quarvel__navigate";
} // namespace quarvel
