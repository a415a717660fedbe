/*
 * Builds the two envelopes a bridge call answers with: each is a fresh DynamicObject printed by
 * JUCE's JSON writer.
 */
#include "bridge/MethodReply.h"

namespace quarvel
{
juce::String resultEnvelope (const juce::var& value)
{
    auto envelope = std::make_unique<juce::DynamicObject>();
    envelope->setProperty ("result", value);
    // The var takes over the released object by reference count, and true asks the writer for
    // one-line output.
    return juce::JSON::toString (juce::var (envelope.release()), true);
}

juce::String errorEnvelope (const juce::String& code, const juce::String& message)
{
    auto error = std::make_unique<juce::DynamicObject>();
    error->setProperty ("code", code);
    error->setProperty ("message", message);

    auto envelope = std::make_unique<juce::DynamicObject>();
    envelope->setProperty ("error", juce::var (error.release()));
    return juce::JSON::toString (juce::var (envelope.release()), true);
}
} // namespace quarvel
