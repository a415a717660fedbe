// Web-request proxy speed against a server on 127.0.0.1: small replies, the 8 MiB cap, and how
// soon an abort ends a request that waits on a silent server or reads a trickling body.
#include "../tests/services/LoopbackHttpServer.h"
#include "services/WebRequest.h"
#include "services/WebRequestRegistry.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <thread>

namespace
{
using quarvel::test::LoopbackHttpServer;
using quarvel::test::ReceivedRequest;
using quarvel::test::ServerConnection;

juce::var request (const juce::String& url, const juce::String& id = {})
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("url", url);
    if (id.isNotEmpty())
        object->setProperty ("requestId", id);
    return object;
}

double peakResidentMiB()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_maxrss / 1024.0;
}

void BM_SmallReply (benchmark::State& state)
{
    LoopbackHttpServer server (quarvel::test::answerWith (std::string ((size_t) state.range (0), 'r')));
    for (auto _ : state)
    {
        auto reply = quarvel::sendWebRequest (request (server.url ("/v1/models")));
        benchmark::DoNotOptimize (reply);
        if ((int) reply["status"] != 200)
            state.SkipWithError ("request failed");
    }
    state.SetItemsProcessed (state.iterations());
    state.SetBytesProcessed (state.iterations() * state.range (0));
}
BENCHMARK (BM_SmallReply)->Arg (100)->Arg (100000)->Unit (benchmark::kMicrosecond);

// A body over the cap: read up to the cap, then stopped with 413. Peak memory shows the bound.
void BM_OverTheByteCap (benchmark::State& state)
{
    LoopbackHttpServer server (quarvel::test::answerWith (std::string (quarvel::maxResponseBytes + 1000000, 'b')));
    for (auto _ : state)
    {
        auto reply = quarvel::sendWebRequest (request (server.url()));
        if ((int) reply["status"] != 413)
            state.SkipWithError ("the cap did not hold");
    }
    state.SetBytesProcessed (state.iterations() * (int64_t) quarvel::maxResponseBytes);
    state.counters["peakResidentMiB"] = peakResidentMiB();
}
BENCHMARK (BM_OverTheByteCap)->Unit (benchmark::kMillisecond);

// Time from abortRequest to the cancelled reply, for a request blocked in a wait.
void abortLatency (benchmark::State& state, LoopbackHttpServer::Handler handler)
{
    LoopbackHttpServer server (std::move (handler));
    int round = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        const auto id = "bench-" + juce::String (++round);
        std::atomic<bool> done { false };
        std::thread worker ([&] {
            quarvel::sendWebRequest (request (server.url(), id));
            done = true;
        });
        while (! server.waitForRequests ((size_t) round, 50)) {}
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        state.ResumeTiming();

        quarvel::abortRequest (id);
        while (! done)
            std::this_thread::yield();

        state.PauseTiming();
        worker.join();
        state.ResumeTiming();
    }
}

void BM_AbortWhileWaitingForTheAnswer (benchmark::State& state)
{
    abortLatency (state, [] (const ReceivedRequest&, ServerConnection& c) { while (c.pause (10)) {} });
}
BENCHMARK (BM_AbortWhileWaitingForTheAnswer)->Unit (benchmark::kMillisecond)->Iterations (20);

void BM_AbortWhileReadingATrickle (benchmark::State& state)
{
    abortLatency (state, [] (const ReceivedRequest&, ServerConnection& c) {
        if (c.send (std::string ("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n")))
            while (c.send (std::string ("t")) && c.pause (200)) {}
    });
}
BENCHMARK (BM_AbortWhileReadingATrickle)->Unit (benchmark::kMillisecond)->Iterations (20);
} // namespace

int main (int argc, char** argv)
{
    // The proxy's log lines go to a scratch data folder, never into the user's own.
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
