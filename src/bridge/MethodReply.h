#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace quarvel
{
/** The reply function of one bridge call: takes the envelope text, callable from any thread. */
using MethodReply = std::function<void (const juce::String&)>;

/** {"result": value} on one line, as JUCE's JSON writer prints it. */
juce::String resultEnvelope (const juce::var& value);

/** {"error": {"code": code, "message": message}} on one line. */
juce::String errorEnvelope (const juce::String& code, const juce::String& message);
} // namespace quarvel
