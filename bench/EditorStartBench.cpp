// Editor start: from creating the editor to the page's first answered invoke, with the real
// WebKit helper on the session's display (run under scripts/test-env.sh). The page calls
// "getHost" first and, once that is answered, "log" with its ready line; the time runs until
// that line arrives. Counters give the memory (PSS) of the helper and its WebKit processes.
#include "core/QuarvelProcessor.h"
#include "editor/QuarvelEditor.h"
#include "webview/LinuxWebViewBackend.h"
#include "services/AppFolders.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <unistd.h>
#include <map>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
int readyLines()
{
    const auto text = quarvel::appDataFolder().getChildFile ("quarvel.log").loadFileAsString();
    int n = 0;
    for (auto at = text.indexOf ("ui: page ready"); at >= 0; at = text.indexOf (at + 1, "ui: page ready"))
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

/** Every process below this one, with its proportional set size in KiB. */
std::map<int, long> descendantPss()
{
    std::multimap<int, int> children;
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto pid = entry.getFileName().getIntValue();
        if (pid <= 0)
            continue;
        const auto stat = entry.getChildFile ("stat").loadFileAsString();
        const auto afterName = stat.fromLastOccurrenceOf (")", false, false).trim();
        const auto fields = juce::StringArray::fromTokens (afterName, " ", "");
        if (fields.size() > 1)
            children.insert ({ fields[1].getIntValue(), pid });
    }

    std::map<int, long> pss;
    std::vector<int> todo { static_cast<int> (getpid()) };
    while (! todo.empty())
    {
        const auto parent = todo.back();
        todo.pop_back();
        const auto [from, to] = children.equal_range (parent);
        for (auto it = from; it != to; ++it)
        {
            todo.push_back (it->second);
            long kib = 0;
            for (const auto& line : juce::StringArray::fromLines (
                     juce::File ("/proc/" + juce::String (it->second) + "/smaps_rollup").loadFileAsString()))
                if (line.startsWith ("Pss:"))
                    kib = line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
            pss[it->second] = kib;
        }
    }
    return pss;
}

void editorStartToFirstAnsweredInvoke (benchmark::State& state)
{
    const quarvel::LinuxWebViewBackend::ScopedHelperExecutable helper { juce::File (QUARVEL_WEBHELPER_PATH) };
    quarvel::QuarvelProcessor processor;
    double pssMiB = 0.0;
    double processes = 0.0;

    for (auto _ : state)
    {
        const auto before = readyLines();
        auto editor = std::make_unique<quarvel::QuarvelEditor> (processor);
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);

        if (! pumpUntil ([&] { return readyLines() > before; }, 30000))
        {
            state.SkipWithError ("the page did not answer within 30 s");
            break;
        }

        state.PauseTiming();
        juce::Thread::sleep (300);  // let WebKit's processes settle before measuring
        const auto pss = descendantPss();
        long total = 0;
        for (const auto& [pid, kib] : pss)
            total += kib;
        pssMiB = static_cast<double> (total) / 1024.0;
        processes = static_cast<double> (pss.size());
        editor.reset();
        pumpUntil ([] { return descendantPss().empty(); }, 10000);
        state.ResumeTiming();
    }

    state.counters["helper_pss_MiB"] = pssMiB;
    state.counters["helper_processes"] = processes;
}
} // namespace

BENCHMARK (editorStartToFirstAnsweredInvoke)->Unit (benchmark::kMillisecond)->Iterations (10)->UseRealTime();

int main (int argc, char** argv)
{
    // Logs go to a scratch data folder, never the user's.
    const auto scratch = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getNonexistentChildFile ("quarvel-bench-data", "", false);
    scratch.createDirectory();
    ::setenv ("XDG_DATA_HOME", scratch.getFullPathName().toRawUTF8(), 1);

    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        benchmark::Initialize (&argc, argv);
        if (benchmark::ReportUnrecognizedArguments (argc, argv))
            return 1;
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    scratch.deleteRecursively();
    return result;
}
