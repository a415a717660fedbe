#pragma once

#include <juce_core/juce_core.h>

namespace quarvel
{
/** Deepest nesting of arrays and objects that is parsed. JUCE's parser recurses once per
    level, so an outside text of a million brackets would otherwise exhaust the stack. */
inline constexpr int maxJsonNesting = 512;

/** juce::JSON::parse (top-level object or array only), refusing texts nested deeper than
    maxJsonNesting. Gives false for text that does not parse; white space alone parses as void.
    Any thread. */
bool parseJson (const juce::String& text, juce::var& result);
} // namespace quarvel
