#pragma once

#include "support/TempDataHome.h"

#include <juce_events/juce_events.h>

#include <functional>

namespace juce
{
// JUCE's own step of its dispatch loop on Linux; the test build has no modal loops to call it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace quarvel::test
{
/** Runs posted messages on this (the message) thread until done() or the time limit. */
inline bool pumpMessagesUntil (const std::function<bool()>& done, int timeoutMs = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
    }
    return true;
}

inline void pumpMessagesFor (int ms)
{
    pumpMessagesUntil ([] { return false; }, ms);
}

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
