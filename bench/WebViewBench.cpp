// Editor web view start-up and cost, on the test session's virtual display (run it under
// scripts/test-env.sh):
//  - from creating the view to the page's first answered native call (the helper is spawned,
//    WebKit starts, the page is served from the resource provider and calls "ping");
//  - the proportional memory (PSS) of the helper and its WebKit processes once the page runs;
//  - the CPU the helper's processes spend on two seconds of animation, for each rendering setting.

#include "webview/LinuxWebViewBackend.h"
#include "webview/WebHelperProcess.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace juce
{
// pumpUntil calls this with true, so it returns at once when the queue is empty; a false return
// makes the loop sleep a millisecond instead of spinning.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
using quarvel::WebBrowserComponent;

// The spinning square keeps the page animating for the CPU benchmark. The script calls "ping" with
// resultId 1, and only when the completion for promise 1 comes back does it call "ready".
// OpenView's ready flag therefore means one full native round trip has been answered.
constexpr const char* page = R"html(<!doctype html><html><head><meta charset="utf-8">
<style>
  body { margin: 0; background: #121316; color: #ddd; font: 14px sans-serif; }
  .spin { width: 120px; height: 120px; margin: 40px; background: linear-gradient(45deg, #6fd3ae, #334);
          animation: spin 1s linear infinite; border-radius: 12px; }
  @keyframes spin { to { transform: rotate(360deg); } }
</style></head><body><div class="spin"></div><p>Quarvel</p>
<script>
  const backend = window.__JUCE__.backend;
  backend.addEventListener ("__juce__complete", (r) => {
    if (r.promiseId === 1) backend.emitEvent ("__juce__invoke", { name: "ready", params: [], resultId: 2 });
  });
  backend.emitEvent ("__juce__invoke", { name: "ping", params: [], resultId: 1 });
</script></body></html>)html";

// Runs this thread's message queue until done() holds or the timeout passes. The final done() is
// returned, so a condition that turns true at the deadline still counts. A predicate that is
// always false simply pumps for the whole timeout.
bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    while (! done() && juce::Time::getMillisecondCounter() < deadline)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    return done();
}

// Collects the root and all its descendants by scanning /proc again and again, adding any process
// whose parent is already in the tree, until a pass adds nothing. Extra passes catch a child
// listed before its parent.
std::vector<pid_t> processTree (pid_t rootPid)
{
    std::vector<pid_t> tree { rootPid };
    for (bool grew = true; grew;)
    {
        grew = false;
        for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
        {
            const auto pid = static_cast<pid_t> (entry.getFileName().getIntValue());
            if (pid <= 0 || std::find (tree.begin(), tree.end(), pid) != tree.end())
                continue;
            std::ifstream stat (entry.getChildFile ("stat").getFullPathName().toStdString());
            std::string line;
            std::getline (stat, line);
            // The command name in parentheses may itself hold spaces or ')', so the last ')' is
            // used. For "123 (Web Content) S 100 …" the rest is "S 100 …", giving state 'S' and
            // parent 100.
            const auto close = line.rfind (')');
            // A process that ended between the listing and the read gives an empty line and is
            // skipped.
            if (close == std::string::npos)
                continue;
            std::istringstream rest (line.substr (close + 2));
            char state;
            pid_t parent = 0;
            rest >> state >> parent;
            if (std::find (tree.begin(), tree.end(), parent) != tree.end())
            {
                tree.push_back (pid);
                grew = true;
            }
        }
    }
    return tree;
}

// Sums the "Pss:" value (in kB) from each process's smaps_rollup and converts it to MiB. A process
// that can no longer be read adds nothing.
double pssMiB (const std::vector<pid_t>& pids)
{
    double kib = 0;
    for (auto pid : pids)
    {
        std::ifstream rollup ("/proc/" + std::to_string (pid) + "/smaps_rollup");
        std::string key;
        double value;
        std::string unit;
        while (rollup >> key)
        {
            if (key == "Pss:" && rollup >> value >> unit)
            {
                kib += value;
                break;
            }
            // Skips the rest of a line that is not the Pss line.
            rollup.ignore (1 << 20, '\n');
        }
    }
    return kib / 1024.0;
}

// Sums fields 14 and 15 of each /proc stat line (user and system time, in clock ticks) and divides
// by the ticks per second. The count starts at 3 because the first field read after ')' is the
// state.
double cpuSeconds (const std::vector<pid_t>& pids)
{
    double ticks = 0;
    for (auto pid : pids)
    {
        std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
        std::string line;
        std::getline (stat, line);
        const auto close = line.rfind (')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest (line.substr (close + 2));
        std::string field;
        for (int i = 3; i <= 15; ++i)
        {
            rest >> field;
            if (i == 14 || i == 15)
                ticks += std::stod (field);
        }
    }
    return ticks / static_cast<double> (::sysconf (_SC_CLK_TCK));
}

struct OpenView
{
    OpenView()
    {
        // The factory is in effect only while the constructor runs; the view created below goes
        // through it, and that is when backend gets set.
        quarvel::ScopedWebViewBackendFactory factory ([this] {
            auto b = std::make_unique<quarvel::LinuxWebViewBackend>();
            backend = b.get();
            return b;
        });

        const auto options = WebBrowserComponent::Options()
                                 .withNativeIntegrationEnabled()
                                 .withResourceProvider ([] (const juce::String&) -> std::optional<WebBrowserComponent::Resource> {
                                     WebBrowserComponent::Resource r;
                                     r.mimeType = "text/html";
                                     for (auto c : std::string (page))
                                         r.data.push_back (static_cast<std::byte> (c));
                                     return r;
                                 })
                                 .withNativeFunction ("ping", [] (const juce::Array<juce::var>&, auto complete) { complete ("pong"); })
                                 .withNativeFunction ("ready", [this] (const juce::Array<juce::var>&, auto complete) {
                                     ready = true;
                                     complete (juce::var());
                                 });

        view = std::make_unique<WebBrowserComponent> (options);
        view->setBounds (0, 0, 960, 640);
        view->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        view->setVisible (true);
        // Loading the provider root starts the page, so the timing begins before WebKit has served
        // anything.
        view->goToURL (WebBrowserComponent::getResourceProviderRoot());
    }

    bool waitUntilReady()
    {
        return pumpUntil ([this] { return ready; }, 30000);
    }

    std::unique_ptr<WebBrowserComponent> view;
    quarvel::LinuxWebViewBackend* backend = nullptr;
    bool ready = false;
};

// Each iteration reports, as manual time, the span from creating the view until "ready" is
// answered. It then pumps for 300 ms and measures the helper tree's PSS. The counter holds the
// value from the last iteration.
void BM_SpawnToFirstAnsweredNativeCall (benchmark::State& state)
{
    double pss = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        OpenView open;
        if (! open.waitUntilReady())
        {
            state.SkipWithError ("the page never answered");
            // Leaving here destroys the view; the remaining iterations do not run.
            return;
        }
        const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime (elapsed);
        pumpUntil ([] { return false; }, 300); // let WebKit settle before measuring memory
        pss = pssMiB (processTree (open.backend->getHelperProcessId()));
    }
    state.counters["helper_pss_MiB"] = pss;
}
// Ten runs, each timed by hand and reported in milliseconds.
BENCHMARK (BM_SpawnToFirstAnsweredNativeCall)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (10);

// Arguments: disable the DMA-BUF renderer (0/1), software-only drawing policy (0/1).
void BM_AnimationCpuPerRenderingSetting (benchmark::State& state)
{
    // The rendering settings are shared. They are saved and restored at the end, so the benchmark
    // cases that follow start from the original values.
    auto& rendering = quarvel::WebHelperProcess::rendering();
    const auto saved = rendering;
    rendering.disableDmabufRenderer = state.range (0) != 0;
    rendering.softwareOnly = state.range (1) != 0;

    double cpu = 0;
    for (auto _ : state)
    {
        OpenView open;
        if (! open.waitUntilReady())
        {
            state.SkipWithError ("the page never answered");
            break;
        }
        // The process tree is read again after the window, so processes that started during the
        // animation are counted as well.
        const auto pids = processTree (open.backend->getHelperProcessId());
        const auto before = cpuSeconds (pids);
        pumpUntil ([] { return false; }, 2000);
        cpu = cpuSeconds (processTree (open.backend->getHelperProcessId())) - before;
        // The CPU seconds are reported as the iteration time, so the reported milliseconds are CPU
        // milliseconds spent per two seconds of wall time.
        state.SetIterationTime (cpu);
    }
    state.counters["cpu_seconds_per_2s"] = cpu;
    rendering = saved;
}
// Every combination of the two settings, each run three times.
BENCHMARK (BM_AnimationCpuPerRenderingSetting)
    ->Args ({ 1, 1 })
    ->Args ({ 1, 0 })
    ->Args ({ 0, 1 })
    ->Args ({ 0, 0 })
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond)
    ->Iterations (3);
} // namespace

int main (int argc, char** argv)
{
    // JUCE's GUI support must exist before any web view or benchmark runs, and it lasts until main
    // returns.
    juce::ScopedJuceInitialiser_GUI juce;
    // The helper executable's path is fixed at build time and stays set for every benchmark.
    quarvel::LinuxWebViewBackend::ScopedHelperExecutable helper { juce::File (QUARVEL_WEBHELPER_PATH) };
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
