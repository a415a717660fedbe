// Drag start: the longest time the message thread goes without dispatching while the page's
// "startDrag" runs, with the real editor and WebKit helper on the session's display (run under
// scripts/test-env.sh). The helper is held stopped for the benchmark's argument in ms before it
// may answer, as a helper that is busy or slow to be scheduled would be. The time reported is
// the longest gap between two dispatch steps of the message thread from the "startDrag" call
// until a second after the helper resumed.
#include "core/QuarvelProcessor.h"
#include "editor/QuarvelEditor.h"
#include "webview/LinuxWebViewBackend.h"
#include "services/AppFolders.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <vector>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
int countLogLines (const juce::String& text)
{
    const auto log = quarvel::appDataFolder().getChildFile ("quarvel.log").loadFileAsString();
    int n = 0;
    for (auto at = log.indexOf (text); at >= 0; at = log.indexOf (at + 1, text))
        ++n;
    return n;
}

bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    return true;
}

void longestMessageThreadStallDuringDragStart (benchmark::State& state)
{
    // A negative argument measures the same window without a drag: the baseline of this setup.
    const auto withDrag = state.range (0) >= 0;
    const auto helperDelayMs = static_cast<int> (std::max<std::int64_t> (state.range (0), 0));
    const quarvel::LinuxWebViewBackend::ScopedHelperExecutable helper { juce::File (QUARVEL_WEBHELPER_PATH) };
    quarvel::LinuxWebViewBackend* backend = nullptr;
    const quarvel::ScopedWebViewBackendFactory factory ([&backend] {
        auto b = std::make_unique<quarvel::LinuxWebViewBackend>();
        backend = b.get();
        return b;
    });

    quarvel::QuarvelProcessor processor;
    auto editor = std::make_unique<quarvel::QuarvelEditor> (processor);
    editor->setTopLeftPosition (6000, 6000); // beyond the display: the pointer is never over it
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor->setVisible (true);
    if (! pumpUntil ([] { return countLogLines ("ui: page ready") > 0; }, 30000) || backend == nullptr)
    {
        state.SkipWithError ("the page did not start within 30 s");
        return;
    }
    pumpUntil ([] { return false; }, 300);

    const auto take = quarvel::takesFolder().getChildFile ("bench").getChildFile ("bench.mid");
    take.create();
    take.replaceWithText ("MThd");
    auto& bridge = editor->getBridge();
    bridge.lastSavedTakeMidi = take.getFullPathName();

    std::vector<double> stallsMs;
    for (auto _ : state)
    {
        const auto startsBefore = countLogLines ("drag: starting for bench.mid");
        const auto pid = backend->getHelperProcessId();
        if (withDrag)
            ::kill (pid, SIGSTOP);
        std::thread resume ([pid, helperDelayMs, withDrag] {
            std::this_thread::sleep_for (std::chrono::milliseconds (helperDelayMs));
            if (withDrag)
                ::kill (pid, SIGCONT);
        });

        juce::String reply = "{\"result\": null}";
        if (withDrag)
            bridge.invoke ("startDrag", "", [&reply] (const juce::String& r) { reply = r; });

        // Every dispatch step is timed; a wait inside one shows as the gap before the next. The
        // window covers the helper's delay and its answer afterwards.
        auto last = juce::Time::getHighResolutionTicks();
        double longest = 0.0;
        const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (helperDelayMs + 1000);
        while (juce::Time::getMillisecondCounter() < end)
        {
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
            const auto now = juce::Time::getHighResolutionTicks();
            longest = std::max (longest, juce::Time::highResolutionTicksToSeconds (now - last));
            last = now;
        }
        resume.join();

        if (reply != "{\"result\": null}" || (withDrag && countLogLines ("drag: starting for bench.mid") <= startsBefore))
        {
            state.SkipWithError (("the drag did not start; reply " + reply).toRawUTF8());
            break;
        }
        state.SetIterationTime (longest);
        stallsMs.push_back (longest * 1000.0);
    }

    // The machine is shared, so one iteration may be descheduled: the median says more than the worst.
    if (! stallsMs.empty())
    {
        std::sort (stallsMs.begin(), stallsMs.end());
        state.counters["median_stall_ms"] = stallsMs[stallsMs.size() / 2];
        state.counters["worst_stall_ms"] = stallsMs.back();
    }
    editor->removeFromDesktop();
    editor.reset();
    take.getParentDirectory().deleteRecursively();
}
} // namespace

BENCHMARK (longestMessageThreadStallDuringDragStart)
    ->Arg (-1)
    ->Arg (0)
    ->Arg (500)
    ->Arg (3000)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (5)
    ->UseManualTime();

int main (int argc, char** argv)
{
    // Logs and takes go to a scratch data folder, never the user's.
    const auto scratch = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getNonexistentChildFile ("quarvel-bench-data", "", false);
    scratch.createDirectory();
    ::setenv ("XDG_DATA_HOME", scratch.getFullPathName().toRawUTF8(), 1);

    {
        const juce::ScopedJuceInitialiser_GUI juce;
        benchmark::Initialize (&argc, argv);
        if (benchmark::ReportUnrecognizedArguments (argc, argv))
            return 1;
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    scratch.deleteRecursively();
    return 0;
}
