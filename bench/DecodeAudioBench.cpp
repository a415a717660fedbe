// "decodeAudio" through the Bridge on five minutes of stereo 44.1 kHz audio, as FLAC and as mp3:
// time per decode, and the peak of heap memory the call takes on top of what was there before
// (the payload text, the file bytes, the decoder, the samples and the reply), next to the bound
// of two channel buffers, a mono copy and the base64 reply text.
#include "bridge/Base64Text.h"
#include "bridge/Bridge.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include "HeapPeak.h"

#include <condition_variable>
#include <mutex>

namespace
{
// Five minutes at 44100 Hz makes 13,230,000 frames, the count each decode's reply should report.
constexpr double seconds = 300.0;

// Builds one WAV with sox, converts it to FLAC and to 192 kbit/s mp3, and keeps each as the JSON
// text "decodeAudio" takes, with the bytes base64-encoded; the destructor removes the whole
// folder.
struct Fixtures
{
    // createTempFile only picks an unused name; the constructor then turns that name into a
    // directory.
    juce::File folder = juce::File::createTempFile ("quarvel-bench");
    juce::String flacPayload, mp3Payload;

    Fixtures()
    {
        folder.createDirectory();
        const auto wav = folder.getChildFile ("five-minutes.wav");
        const auto flac = folder.getChildFile ("five-minutes.flac");
        const auto mp3 = folder.getChildFile ("five-minutes.mp3");

        run ({ "sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav.getFullPathName(), "synth", juce::String (seconds),
               "sine", "110-1760", "sine", "1760-110", "vol", "0.5" });
        run ({ "sox", wav.getFullPathName(), flac.getFullPathName() });
        // Both conversions read the WAV, so it must be written first.
        run ({ "lame", "--quiet", "-b", "192", wav.getFullPathName(), mp3.getFullPathName() });

        flacPayload = payloadOf (flac);
        mp3Payload = payloadOf (mp3);
    }

    ~Fixtures() { folder.deleteRecursively(); }

    static void run (const juce::StringArray& arguments)
    {
        juce::ChildProcess child;
        // A failed start, a run longer than 600 s or a nonzero exit ends the program with code 1,
        // since no benchmark can run without its fixture.
        if (! child.start (arguments, 0) || ! child.waitForProcessToFinish (600000) || child.getExitCode() != 0)
        {
            std::fprintf (stderr, "could not run %s\n", arguments.joinIntoString (" ").toRawUTF8());
            std::exit (1);
        }
    }

    static juce::String payloadOf (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        return "{\"base64\": \"" + quarvel::Base64Text::encode (bytes.getData(), bytes.getSize()) + "\"}";
    }
};

// Built once on first use; main calls it before running, so encoding time and the encoders' heap
// stay out of every measurement.
Fixtures& fixtures()
{
    static Fixtures f;
    return f;
}

// The peak is reset right before each invoke, so peak minus the heap in use before it is what that
// one call added; the largest over the iterations is reported.
void decode (benchmark::State& state, const juce::String& payload)
{
    quarvel::Bridge bridge;
    std::int64_t worstExtra = 0, frames = 0;

    for (auto _ : state)
    {
        std::mutex mutex;
        std::condition_variable answered;
        juce::String reply;

        const auto before = quarvel::bench::heapInUse();
        quarvel::bench::resetHeapPeak();

        bridge.invoke ("decodeAudio", payload, [&] (const juce::String& text) {
            const std::lock_guard<std::mutex> lock (mutex);
            reply = text;
            answered.notify_all();
        });

        {
            std::unique_lock<std::mutex> lock (mutex);
            // Waits until the reply is non-empty, so a call that answers with empty text would
            // block here.
            answered.wait (lock, [&] { return reply.isNotEmpty(); });
        }

        worstExtra = std::max (worstExtra, quarvel::bench::heapPeak() - before);

        state.PauseTiming();
        // Parsing the reply is kept out of the timed part; frames keeps the last iteration's
        // count.
        frames = (std::int64_t) (juce::int64) juce::JSON::parse (reply)["result"]["frames"];
        state.ResumeTiming();
    }

    const auto floats = (double) frames * sizeof (float);
    // For 13,230,000 frames the floats are 52.92 MB, so the bound is 3 × 52.92 MB plus about 70.56
    // MB of base64 text, about 229.3 MB.
    const auto bound = 2 * floats + floats + (double) quarvel::Base64Text::encodedLength ((size_t) floats);
    state.counters["frames"] = (double) frames;
    state.counters["peak_MB"] = (double) worstExtra / 1.0e6;
    state.counters["bound_MB"] = bound / 1.0e6;
    state.counters["payload_MB"] = (double) payload.getNumBytesAsUTF8() / 1.0e6;
}

void fiveMinutesOfFlac (benchmark::State& state) { decode (state, fixtures().flacPayload); }
void fiveMinutesOfMp3 (benchmark::State& state) { decode (state, fixtures().mp3Payload); }

BENCHMARK (fiveMinutesOfFlac)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);
BENCHMARK (fiveMinutesOfMp3)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    fixtures();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
