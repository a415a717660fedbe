// What a hostile page can make the host hold: the heap taken on top of what was there before,
// and how long the calls take, for the ways a page once took a host to gigabytes: payloads of
// 100 MiB to a method that does not exist, sixteen decodes asked for at once, four hundred
// requests with 1 MiB bodies queued at once; and the cost of many aborts of ids that never run.
#include "HeapPeak.h"

#include "../tests/services/LoopbackHttpServer.h"
#include "bridge/Base64Text.h"
#include "bridge/Bridge.h"
#include "services/WebRequest.h"
#include "services/WebRequestRegistry.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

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
        return [this] (const juce::String& text)
        {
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
    LoopbackHttpServer server ([] (const quarvel::test::ReceivedRequest&, quarvel::test::ServerConnection& c)
    {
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
