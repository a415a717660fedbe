#pragma once

#include "support/MessagePump.h"

#include "support/TempDataHome.h"

#include <juce_events/juce_events.h>

#include <functional>

namespace juce
{
// JUCE's own step of its dispatch loop on Linux; the test build has no modal loops to call it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace quarvel::test
{
/** Lines of quarvel.log that contain the given text. */
inline int countLogLines (const juce::String& text)
{
    int n = 0;
    for (const auto& line : juce::StringArray::fromLines (readLog()))
        if (line.contains (text))
            ++n;
    return n;
}
} // namespace quarvel::test
