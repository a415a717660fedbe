#pragma once

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>

/** QUARVEL_ASSERT_MESSAGE_THREAD at the top of a message-side entry point stops a call from any
    other thread: in debug builds (like JUCE_ASSERT_MESSAGE_THREAD) and in builds configured with
    QUARVEL_THREAD_CHECKS (the sanitizer stages), where JUCE's own assertions are compiled out.
    Released plug-ins carry no check: a host's odd thread must not bring the host down. */
#if JUCE_DEBUG || QUARVEL_THREAD_CHECKS
 #define QUARVEL_ASSERT_MESSAGE_THREAD ::quarvel::checkMessageThread (__func__, __FILE__, __LINE__);
#else
 #define QUARVEL_ASSERT_MESSAGE_THREAD
#endif

namespace quarvel
{
/** True on a thread while it does a Bridge's ordered work (a large call's parse and write):
    every other call of that Bridge waits meanwhile, so for that work the thread stands in for
    the message thread. */
inline thread_local bool onOrderedLane = false;

struct ScopedOrderedLane
{
    ScopedOrderedLane() { onOrderedLane = true; }
    ~ScopedOrderedLane() { onOrderedLane = false; }
};

inline void checkMessageThread (const char* function, const char* file, int line)
{
    if (juce::MessageManager::existsAndIsCurrentThread() || onOrderedLane)
        return;
    std::fprintf (stderr, "%s:%d: %s called off the message thread\n", file, line, function);
    jassertfalse;
    std::abort();
}
} // namespace quarvel
