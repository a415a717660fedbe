// What a hostile page can make the host hold: the heap taken on top of what was there before,
// and how long the calls take, for the ways a page once took a host to gigabytes: payloads of
// 100 MiB to a method that does not exist, sixteen decodes asked for at once, four hundred
// requests with 1 MiB bodies queued at once; and the cost of many aborts of ids that never run.
//
// The "page" benchmarks drive the same shapes end to end, as a hostile page would: the real
// editor, its WebKit helper and the page on the session's display (run under
// scripts/test-env.sh), with a script run in the page. Each reports the host process's peak
// resident memory over what it held just before, and the longest time its message thread went
// without dispatching.
#include "HeapPeak.h"

#include "core/QuarvelProcessor.h"
#include "editor/LockedWebView.h"
#include "editor/QuarvelEditor.h"
#include "services/AppFolders.h"
#include "webview/LinuxWebViewBackend.h"

#include "../tests/services/LoopbackHttpServer.h"
#include "bridge/Base64Text.h"
#include "bridge/Bridge.h"
#include "services/WebRequest.h"
#include "services/WebRequestRegistry.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
using quarvel::bench::heapInUse;
using quarvel::bench::heapPeak;
using quarvel::bench::resetHeapPeak;
using quarvel::test::LoopbackHttpServer;

/** Counts the answers of many calls and waits for all of them. */
struct Answers
{
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0, busy = 0;

    quarvel::Bridge::Reply reply()
    {
        return [this] (const juce::String& text) {
            const std::lock_guard<std::mutex> lock (mutex);
            ++count;
            busy += text.contains ("busy") ? 1 : 0;
            changed.notify_all();
        };
    }

    void waitFor (int n)
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait (lock, [&] { return count >= n; });
    }
};

double megabytes (std::int64_t bytes) { return (double) bytes / 1.0e6; }

// Three payloads of 100 MiB to a name the Bridge does not have.
void hugePayloadsToAnUnknownMethod (benchmark::State& state)
{
    const auto payload = "{\"x\": \"" + juce::String::repeatedString ("x", 100 * 1024 * 1024) + "\"}";
    quarvel::Bridge bridge;
    std::int64_t worst = 0;

    for (auto _ : state)
    {
        const auto before = heapInUse();
        resetHeapPeak();
        Answers answers;
        for (int i = 0; i < 3; ++i)
            bridge.invoke ("no.such", payload, answers.reply());
        answers.waitFor (3);
        worst = std::max (worst, heapPeak() - before);
    }
    state.counters["peak_MB"] = megabytes (worst);
}

// Sixteen decodes of a small file that decodes to five minutes of audio, asked for at once.
juce::String silencePayload()
{
    const auto file = juce::File::createTempFile (".flac");
    juce::ChildProcess sox;
    if (! sox.start (juce::StringArray { "sox", "-n", "-r", "44100", "-c", "2", "-b", "16", file.getFullPathName(), "trim", "0", "300" })
        || ! sox.waitForProcessToFinish (120000) || sox.getExitCode() != 0)
    {
        std::fprintf (stderr, "sox could not make the fixture\n");
        std::exit (1);
    }
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    file.deleteFile();
    return "{\"base64\": \"" + quarvel::Base64Text::encode (bytes.getData(), bytes.getSize()) + "\"}";
}

void sixteenDecodesAtOnce (benchmark::State& state)
{
    static const auto payload = silencePayload();
    quarvel::Bridge bridge;
    std::int64_t worst = 0;

    for (auto _ : state)
    {
        const auto before = heapInUse();
        resetHeapPeak();
        Answers answers;
        for (int i = 0; i < 16; ++i)
            bridge.invoke ("decodeAudio", payload, answers.reply());
        answers.waitFor (16);
        worst = std::max (worst, heapPeak() - before);
    }
    state.counters["payload_kB"] = (double) payload.getNumBytesAsUTF8() / 1.0e3;
    state.counters["peak_MB"] = megabytes (worst);
}

// Four hundred requests with 1 MiB bodies, asked for at once, to a server that takes 500 ms each.
void fourHundredLargeRequestsAtOnce (benchmark::State& state)
{
    LoopbackHttpServer server ([] (const quarvel::test::ReceivedRequest&, quarvel::test::ServerConnection& c) {
        if (c.pause (500))
            c.respond (200, {}, "ok");
    });
    server.setKeepsBodies (false);

    auto* object = new juce::DynamicObject();
    object->setProperty ("url", server.url());
    object->setProperty ("method", "POST");
    object->setProperty ("body", juce::String::repeatedString ("b", 1024 * 1024));
    const auto payload = juce::JSON::toString (juce::var (object), true);

    std::int64_t worst = 0;
    int busy = 0;
    for (auto _ : state)
    {
        const auto before = heapInUse();
        resetHeapPeak();
        Answers answers;
        {
            quarvel::Bridge bridge;
            for (int i = 0; i < 400; ++i)
                bridge.invoke ("http", payload, answers.reply());
            answers.waitFor (400);
        }
        worst = std::max (worst, heapPeak() - before);
        busy = answers.busy;
    }
    state.counters["answered_busy"] = busy;
    state.counters["peak_MB"] = megabytes (worst);
}

// Aborts of ids that never run, then one lookup such as every chunk of a request makes.
void manyAbortsOfIdsThatNeverRun (benchmark::State& state)
{
    int round = 0;
    for (auto _ : state)
    {
        const auto stem = "never-" + juce::String (++round) + "-";
        for (int i = 0; i < state.range (0); ++i)
            quarvel::abortRequest (stem + juce::String (i));
        benchmark::DoNotOptimize (quarvel::isRequestCancelled ("some-running-request"));
    }
    state.SetItemsProcessed (state.iterations() * state.range (0));
    state.counters["ids_kept"] = quarvel::countCancelledRequestIds();
}

//==============================================================================
// Through the real page.

std::int64_t procStatusKiB (const char* field)
{
    const auto status = juce::File ("/proc/self/status").loadFileAsString();
    const auto line = status.fromFirstOccurrenceOf (field, false, false).upToFirstOccurrenceOf ("\n", false, false);
    return line.trim().getLargeIntValue();
}

/** Resets the kernel's record of the process's peak resident memory to what it holds now. */
void resetPeakResidentMemory()
{
    std::ofstream ("/proc/self/clear_refs") << "5";
}

int countInLog (const juce::String& text)
{
    const auto log = quarvel::appDataFolder().getChildFile ("quarvel.log").loadFileAsString();
    int n = 0;
    for (auto at = log.indexOf (text); at >= 0; at = log.indexOf (at + 1, text))
        ++n;
    return n;
}

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

/** The message thread's CPU time in its longest dispatch step: what a step costs, whatever the
    machine's load does to the wall-clock gaps. */
double longestStepCpu = 0.0;

/** Pumps the message thread until done() or the time limit; gives the longest gap between two
    dispatch steps (a long step shows as the gap before the next). */
double pumpTiming (const std::function<bool()>& done, int timeoutMs, bool& finished)
{
    auto last = juce::Time::getHighResolutionTicks();
    double longest = 0.0;
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    finished = false;

    auto nextCheck = juce::Time::getMillisecondCounter();
    while (juce::Time::getMillisecondCounter() < end)
    {
        // The check reads the log: done now and then, and left out of the gaps.
        if (juce::Time::getMillisecondCounter() >= nextCheck)
        {
            if (done())
            {
                finished = true;
                break;
            }
            nextCheck = juce::Time::getMillisecondCounter() + 100;
            last = juce::Time::getHighResolutionTicks();
        }
        const auto cpuBefore = threadCpuSeconds();
        const auto dispatched = juce::dispatchNextMessageOnSystemQueue (true);
        longestStepCpu = std::max (longestStepCpu, threadCpuSeconds() - cpuBefore);
        if (! dispatched)
            juce::Thread::sleep (1);
        const auto now = juce::Time::getHighResolutionTicks();
        longest = std::max (longest, juce::Time::highResolutionTicksToSeconds (now - last));
        last = now;
    }
    return longest;
}

/** A page script: "call (method, payloadText)" makes a native call as the page's bridge does. */
juce::String pageScript (const juce::String& body)
{
    return "(function () { var b = window.__JUCE__.backend; var id = 1000000000;"
           " function call (m, p) { b.emitEvent ('__juce__invoke', { name: 'invoke', params: [m, p], resultId: id++ }); }"
           + body + " }) ();";
}

struct Shape
{
    const char* name;
    juce::String script;
    juce::String waitFor; // a log text
    int count; // how many of it
};

Shape shapeFor (int index, int port)
{
    switch (index)
    {
        case 0: // six 63 MiB envelopes of an unknown event, made of empty arrays
            return { "six 63 MiB envelopes of empty arrays", pageScript ("var t = '{\"eventId\":\"x\",\"payload\":[' + '[],'.repeat (22020096) + '[]]}';"
                                                                         " for (var i = 0; i < 6; ++i) window.webkit.messageHandlers.quarvel.postMessage (t);"
                                                                         " call ('log', JSON.stringify ({ level: 'info', message: 'bench: shape done' }));"),
                     "bench: shape done", 1 };
        case 1: // six 64 MiB "saveTakeAsset" payloads made of empty arrays
            return { "six 64 MiB saveTakeAsset payloads of empty arrays", pageScript ("var p = '{\"folder\":\"bench\",\"name\":\"a.txt\",\"x\":[' + '[],'.repeat (22300000) + '[]]}';"
                                                                                      " for (var i = 0; i < 6; ++i) call ('saveTakeAsset', p);"),
                     "bridge saveTakeAsset -> reply", 6 };
        case 2: // sixteen decodes of a 44-byte WAV header claiming a long file
            return { "sixteen decodes of a WAV header claiming a long file", pageScript ("var h = [82,73,70,70,255,255,255,127,87,65,86,69,102,109,116,32,16,0,0,0,1,0,1,0,68,172,0,0,136,88,1,0,2,0,16,0,"
                                                                                         "100,97,116,97,240,255,255,127];"
                                                                                         " var p = JSON.stringify ({ base64: btoa (String.fromCharCode.apply (null, h)) });"
                                                                                         " for (var i = 0; i < 16; ++i) call ('decodeAudio', p);"),
                     "bridge decodeAudio -> reply", 16 };
        case 3: // 400 requests with 1 MiB bodies to a server that never answers, aborted after 3 s
            return { "400 requests of 1 MiB to a silent server", pageScript ("var body = 'b'.repeat (1048576);"
                                                                             " for (var i = 0; i < 400; ++i) call ('http', JSON.stringify ({ url: 'http://127.0.0.1:"
                                                                             + juce::String (port) + "/', method: 'POST', body: body, requestId: 'bench-' + i }));"
                                                                                                     " setTimeout (function () { for (var i = 0; i < 400; ++i) call ('http.abort', JSON.stringify ({ requestId: 'bench-' + i })); }, 3000);"),
                     "bridge http -> reply", 400 };
        default: // twenty 16 MiB storage writes
            return { "twenty 16 MiB storage writes", pageScript ("var v = 'x'.repeat (16777000);"
                                                                 " for (var i = 0; i < 20; ++i) call ('storage.write', JSON.stringify ({ key: 'bench-' + i, value: v }));"),
                     "bridge storage.write -> reply", 20 };
    }
}

void throughThePage (benchmark::State& state)
{
    LoopbackHttpServer silent ([] (const quarvel::test::ReceivedRequest&, quarvel::test::ServerConnection& c) { c.pause (600000); });
    silent.setKeepsBodies (false);

    const quarvel::LinuxWebViewBackend::ScopedHelperExecutable helper { juce::File (QUARVEL_WEBHELPER_PATH) };
    const quarvel::ScopedWebViewBackendFactory factory ([] { return std::make_unique<quarvel::LinuxWebViewBackend>(); });

    quarvel::QuarvelProcessor processor;
    auto editor = std::make_unique<quarvel::QuarvelEditor> (processor);
    editor->setTopLeftPosition (6000, 6000);
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor->setVisible (true);

    bool ready = false;
    pumpTiming ([] { return countInLog ("ui: page ready") > 0; }, 60000, ready);
    if (! ready)
    {
        state.SkipWithError ("the page did not start within 60 s (run under scripts/test-env.sh)");
        return;
    }
    bool idle = false;
    pumpTiming ([] { return false; }, 1000, idle);

    const auto shape = shapeFor ((int) state.range (0), silent.port());
    state.SetLabel (shape.name);
    double worstStall = 0.0, worstPeakMiB = 0.0, worstStepCpu = 0.0;

    for (auto _ : state)
    {
        const auto before = countInLog (shape.waitFor);
        resetPeakResidentMemory();
        const auto idleKiB = procStatusKiB ("VmRSS:");

        editor->getWebView()->evaluateJavascript (shape.script, nullptr);
        bool finished = false;
        longestStepCpu = 0.0;
        const auto stall = pumpTiming ([&] { return countInLog (shape.waitFor) >= before + shape.count; }, 300000, finished);
        const auto peakKiB = procStatusKiB ("VmHWM:");

        if (! finished)
        {
            state.SkipWithError ("the page's calls were not all answered within 5 minutes");
            break;
        }
        worstStall = std::max (worstStall, stall);
        worstStepCpu = std::max (worstStepCpu, longestStepCpu);
        worstPeakMiB = std::max (worstPeakMiB, (double) (peakKiB - idleKiB) / 1024.0);
        state.SetIterationTime (stall);

        // Let what is still on its way settle before the next round.
        bool settled = false;
        pumpTiming ([] { return false; }, 2000, settled);
    }

    state.counters["peak_over_idle_MiB"] = worstPeakMiB;
    state.counters["longest_stall_ms"] = worstStall * 1000.0;
    state.counters["longest_step_cpu_ms"] = worstStepCpu * 1000.0;

    editor->removeFromDesktop();
    editor.reset();
    quarvel::takesFolder().getChildFile ("bench").deleteRecursively();
    for (int i = 0; i < 20; ++i)
        quarvel::appDataFolder().getChildFile ("bench-" + juce::String (i) + ".json").deleteFile();
}

BENCHMARK (throughThePage)->DenseRange (0, 4)->Iterations (2)->UseManualTime()->Unit (benchmark::kMillisecond);

BENCHMARK (hugePayloadsToAnUnknownMethod)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);
BENCHMARK (sixteenDecodesAtOnce)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (2);
BENCHMARK (fourHundredLargeRequestsAtOnce)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (2);
BENCHMARK (manyAbortsOfIdsThatNeverRun)->Arg (100000)->Unit (benchmark::kMillisecond)->Iterations (3);
} // namespace

int main (int argc, char** argv)
{
    // Log lines go to a scratch data folder, never into the user's own.
    const auto dataHome = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getNonexistentChildFile ("quarvel-bench-data", "", false);
    dataHome.createDirectory();
    ::setenv ("XDG_DATA_HOME", dataHome.getFullPathName().toRawUTF8(), 1);

    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    dataHome.deleteRecursively();
    return 0;
}
