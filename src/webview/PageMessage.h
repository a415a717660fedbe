#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>

namespace quarvel
{
/** One message that the page's native-integration script posts: {"eventId", "payload"}, where the
    payload of a native call is {"name", "params", "resultId"} and that of a stopped navigation is
    {"url", "newWindow"}.

    The page is outside input, so its messages are read by readPageMessage, which accepts only
    these shapes: any other structure (nested arrays, unknown members, objects where a string
    belongs) is refused where it starts, so a message costs no more than its text's own size
    however it is built. */
struct PageMessage
{
    juce::String eventId;

    // A native call.
    juce::String functionName;
    juce::Array<juce::var> params; // strings, numbers, booleans or null; nothing nested
    juce::var resultId;

    // A stopped navigation.
    juce::String url;
    bool newWindow = false;
};

/** The most arguments a native call may carry ("invoke" takes two). */
inline constexpr int mostNativeCallParams = 8;

/** The longest event id, function name, member name or result id accepted. */
inline constexpr std::size_t mostPageNameBytes = 256;

/** Reads a message as the helper delivers it (UTF-8 JSON text). Nothing when the text is not one
    of the shapes above; invalid UTF-8 inside strings reads as U+FFFD. Any thread. */
std::optional<PageMessage> readPageMessage (const char* text, std::size_t size);
std::optional<PageMessage> readPageMessage (const juce::String& text);
} // namespace quarvel
