#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <limits>

namespace quarvel
{
/** Deepest nesting of arrays and objects that is parsed. JUCE's parser recurses once per
    level, so an outside text of a million brackets would otherwise exhaust the stack. */
inline constexpr int maxJsonNesting = 512;

/** What a parsed text may hold. A JSON tree costs far more than its text (an empty array is
    two characters of text and about a hundred bytes of tree), so a limit on the text's length
    alone does not bound the memory and time a parse takes; these counts do. */
struct JsonShape
{
    int mostDepth = maxJsonNesting;
    /** Members, elements and the top value, counted by their separators. */
    std::size_t mostValues = std::numeric_limits<std::size_t>::max();
    /** Objects and arrays. */
    std::size_t mostContainers = std::numeric_limits<std::size_t>::max();
};

enum class JsonParse
{
    parsed,
    malformed,
    tooComplex // well or badly formed, it holds more than the shape allows
};

/** juce::JSON::parse (top-level object or array only), refusing texts nested deeper than
    maxJsonNesting. Gives false for text that does not parse; white space alone parses as void.
    Any thread. */
bool parseJson (const juce::String& text, juce::var& result);

/** The same, refusing before any tree is built a text that holds more than shape allows. */
JsonParse parseJsonWithin (const juce::String& text, const JsonShape& shape, juce::var& result);

/** One line of standard JSON text for a value: juce::JSON::toString, except that the bell
    character, which JUCE alone writes as "\a", is written "\u0007", so that any JSON reader
    (the page's JSON.parse, a JavaScript string literal) reads back what was written. Any thread. */
juce::String writeJson (const juce::var& value);
} // namespace quarvel
