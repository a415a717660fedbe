#pragma once

#include "bridge/Bridge.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

namespace quarvel
{
/** How the page's invoke (method, payload) call reaches the Bridge and how its reply gets back:
    the argument rules, the "qvb64:" wrapping of long replies, and the reply function that
    delivers on the message thread while the editor lives. */
class ReplyDelivery
{
public:
    /** Replies longer than this many characters are sent base64-wrapped. */
    static constexpr int longestPlainReply = 16384;

    struct Call
    {
        juce::String method;
        juce::String payload;
    };

    /** Method = first argument, payload = second; missing ones are empty, further ones ignored. */
    static Call readArguments (const juce::Array<juce::var>& args);

    /** The reply unchanged, or "qvb64:" + base64 of its UTF-8 bytes when it is too long. */
    static juce::String wrap (const juce::String& reply);

    using Completion = std::function<void (juce::var)>;
    using Liveness = std::shared_ptr<std::atomic<bool>>;

    /** A reply function for Bridge::invoke, callable once from any thread: logs one debug line,
        wraps, and calls completion on the message thread if *alive is still true there. */
    static std::function<void (const juce::String&)> makeReply (Completion completion,
                                                                const juce::String& method,
                                                                Liveness alive);

    /** One native "invoke" call: its arguments read, the Bridge asked, the reply delivered
        through completion as above. Message thread. */
    static void invoke (Bridge& bridge, const juce::Array<juce::var>& args, Completion completion, Liveness alive);
};
} // namespace quarvel
