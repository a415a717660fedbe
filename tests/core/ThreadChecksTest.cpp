// Message-side entry points called from another thread stop a thread-checked build (debug
// builds and the sanitizer stages) with a line naming the function.
#include "audition/AuditionEngine.h"
#include "bridge/TakeMethods.h"
#include "services/JsonStorage.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace quarvel;

namespace
{
[[maybe_unused]] void callFromAnotherThread (const std::function<void()>& call)
{
    std::thread other (call);
    other.join();
}
} // namespace

TEST (ThreadChecks, aMessageSideCallFromAnotherThreadStopsAThreadCheckedBuild)
{
#if ! (JUCE_DEBUG || QUARVEL_THREAD_CHECKS)
    GTEST_SKIP() << "this build carries no thread checks";
#else
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    struct Case
    {
        const char* function;
        std::function<void()> call;
    };
    const Case cases[] = {
        { "loadClip", [] { AuditionEngine().loadClip (juce::JSON::parse (R"({"tempo": 120, "notes": []})")); } },
        { "playFrom", [] { AuditionEngine().playFrom (0.0); } },
        { "previewNote", [] { AuditionEngine().previewNote (60, 100, 0, 0, false); } },
        { "writeStorageValue", [] { writeStorage ("thread-check", juce::var (1)); } },
        { "startDrag", [] { TakeMethods::startDrag ({}, {}, nullptr, [] (const juce::String&) {}); } },
    };

    for (const auto& c : cases)
        EXPECT_DEATH (callFromAnotherThread (c.call), std::string (c.function) + " called off the message thread")
            << c.function;

    // The same calls on the message thread (this one) go through.
    AuditionEngine engine;
    engine.playFrom (0.0);
    engine.stopPlayback();
#endif
}
