#pragma once

#include "support/MessagePump.h"

#include "bridge/Base64Text.h"
#include "services/AppFolders.h"
#include "support/TempDataHome.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

namespace juce
{
// JUCE's own step of its message loop (Linux); tests pump it to run posted calls and dialogs.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace quarvel::test
{
/** Collects the one reply of a bridge method; safe to fill from any thread. */
struct ReplyCatcher
{
    struct State
    {
        juce::CriticalSection lock;
        juce::StringArray replies;
    };

    std::shared_ptr<State> state = std::make_shared<State>();

    std::function<void (const juce::String&)> reply() const
    {
        return [s = state] (const juce::String& text) {
            const juce::ScopedLock sl (s->lock);
            s->replies.add (text);
        };
    }

    int count() const
    {
        const juce::ScopedLock sl (state->lock);
        return state->replies.size();
    }

    juce::String text() const
    {
        const juce::ScopedLock sl (state->lock);
        return state->replies[0];
    }

    juce::var envelope() const { return juce::JSON::parse (text()); }
    juce::var result() const { return envelope()["result"]; }
    juce::String errorCode() const { return envelope()["error"]["code"].toString(); }
    juce::String errorMessage() const { return envelope()["error"]["message"].toString(); }
    bool isNullResult() const { return text() == R"({"result": null})"; }
};

/** Runs the message loop until done() holds or the time is up; true when done() held. */
inline bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 10000)
{
    return pumpMessagesUntil (done, timeoutMs);
}

/** Runs every message already posted (and what they post in turn, for a short while). */
inline void pumpPending (int forMs = 100)
{
    pumpUntil ([] { return false; }, forMs);
}

inline juce::String base64Of (const juce::MemoryBlock& bytes)
{
    return Base64Text::encode (bytes.getData(), bytes.getSize());
}

inline juce::String base64Of (const juce::String& text)
{
    return Base64Text::encode (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

inline juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto o = std::make_unique<juce::DynamicObject>();

    for (auto& [name, value] : members)
        o->setProperty (name, value);

    return juce::var (o.release());
}

/** Runs a program with an argument list, bounded in time; true when it exited with status 0. */
inline bool runProgram (const juce::StringArray& arguments, int timeoutMs = 120000)
{
    juce::ChildProcess child;

    if (! child.start (arguments, 0))
        return false;

    if (! child.waitForProcessToFinish (timeoutMs))
    {
        child.kill();
        return false;
    }

    return child.getExitCode() == 0;
}

/** Sets an environment variable for its lifetime. */
class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* nameIn, const juce::String& value) : name (nameIn)
    {
        if (const char* old = std::getenv (name))
            previous = juce::String::fromUTF8 (old);
        else
            hadNone = true;

        ::setenv (name, value.toRawUTF8(), 1);
    }

    ~ScopedEnvironment()
    {
        if (hadNone)
            ::unsetenv (name);
        else
            ::setenv (name, previous.toRawUTF8(), 1);
    }

private:
    const char* name;
    juce::String previous;
    bool hadNone = false;
};
} // namespace quarvel::test
