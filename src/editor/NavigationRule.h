#pragma once

#include <juce_core/juce_core.h>

namespace quarvel
{
/** The web view's navigation lock: only pages under the resource root (compared case-sensitively
    over the root's length) and exactly "about:blank" may load. */
bool isNavigationAllowed (const juce::String& url, const juce::String& resourceRoot);
} // namespace quarvel
