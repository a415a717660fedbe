// Editor start, with the real WebKit helper and the whole page on the session's display (run
// under scripts/test-env.sh): from creating the editor until the page is usable (its log line
// "ui: project loaded": settings, project and clip read and shown), for an instance's first
// window and for reopening one, and for a project with 1,000 kept variations (until its history
// is searchable too: "ui: variations loaded"). The page calls "getHost" first and, once that is answered, logs
// its ready line: that time is the first_answer_ms counter. Counters give the memory (PSS) of the
// helper and its WebKit processes.
#include "core/QuarvelProcessor.h"
#include "editor/QuarvelEditor.h"
#include "webview/LinuxWebViewBackend.h"
#include "services/AppFolders.h"
#include "services/JsonStorage.h"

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
int countLines (const char* marker)
{
    const auto text = quarvel::appDataFolder().getChildFile ("quarvel.log").loadFileAsString();
    int n = 0;
    for (auto at = text.indexOf (marker); at >= 0; at = text.indexOf (at + 1, marker))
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

/** Opens an editor on processor and waits for the page: its first answered call (the ready
    line) and its project loaded and shown (usable). False when the page did not get there. */
bool openAndWait (std::unique_ptr<quarvel::QuarvelEditor>& editor, quarvel::QuarvelProcessor& processor,
                  double& readyMs, double& usableMs)
{
    const auto ready = countLines ("ui: page ready"), usable = countLines ("ui: project loaded");
    const auto start = juce::Time::getMillisecondCounterHiRes();
    editor = std::make_unique<quarvel::QuarvelEditor> (processor);
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor->setVisible (true);

    if (! pumpUntil ([&] { return countLines ("ui: page ready") > ready; }, 30000))
        return false;
    readyMs = juce::Time::getMillisecondCounterHiRes() - start;
    if (! pumpUntil ([&] { return countLines ("ui: project loaded") > usable; }, 30000))
        return false;
    usableMs = juce::Time::getMillisecondCounterHiRes() - start;
    return true;
}

double totalPssMiB (double& processes)
{
    const auto pss = descendantPss();
    long total = 0;
    for (const auto& [pid, kib] : pss)
        total += kib;
    processes = static_cast<double> (pss.size());
    return static_cast<double> (total) / 1024.0;
}

/** The first window of an instance: the instance is created (starting its page early, as the
    plug-in's creation does, when the second argument is 1), the window opens after the first
    argument's milliseconds, and the time runs from the window's creation until the page is
    usable. Without the early start this is also what every opening cost before pages were kept. */
void editorFirstOpen (benchmark::State& state)
{
    const quarvel::LinuxWebViewBackend::ScopedHelperExecutable helper { juce::File (QUARVEL_WEBHELPER_PATH) };
    const auto gapMs = static_cast<int> (state.range (0));
    const bool early = state.range (1) != 0;
    double readySum = 0.0, pssMiB = 0.0, processes = 0.0;

    for (auto _ : state)
    {
        state.PauseTiming();
        auto processor = std::make_unique<quarvel::QuarvelProcessor>();
        if (early)
            quarvel::QuarvelEditor::startPageEarly (*processor);
        pumpUntil ([] { return false; }, gapMs);
        state.ResumeTiming();

        std::unique_ptr<quarvel::QuarvelEditor> editor;
        double readyMs = 0.0, usableMs = 0.0;
        if (! openAndWait (editor, *processor, readyMs, usableMs))
        {
            state.SkipWithError ("the page did not get ready within 30 s");
            break;
        }
        state.SetIterationTime (usableMs / 1000.0);
        readySum += readyMs;

        state.PauseTiming();
        juce::Thread::sleep (300); // let WebKit's processes settle before measuring
        pssMiB = totalPssMiB (processes);
        editor.reset();
        processor.reset();
        pumpUntil ([] { return descendantPss().empty(); }, 10000);
        state.ResumeTiming();
    }

    state.counters["first_answer_ms"] = benchmark::Counter (readySum, benchmark::Counter::kAvgIterations);
    state.counters["helper_pss_MiB"] = pssMiB;
    state.counters["helper_processes"] = processes;
}

/** Reopening: an instance whose window was open and closed a second ago opens it again; the
    time runs from the window's creation until the page is usable. The counters give the memory
    of the kept page while no window is open. */
void editorReopen (benchmark::State& state)
{
    const quarvel::LinuxWebViewBackend::ScopedHelperExecutable helper { juce::File (QUARVEL_WEBHELPER_PATH) };
    quarvel::QuarvelProcessor processor;
    std::unique_ptr<quarvel::QuarvelEditor> editor;
    double readyMs = 0.0, usableMs = 0.0, readySum = 0.0, keptMiB = 0.0, processes = 0.0;

    if (! openAndWait (editor, processor, readyMs, usableMs))
    {
        state.SkipWithError ("the page did not get ready within 30 s");
        return;
    }

    for (auto _ : state)
    {
        state.PauseTiming();
        editor.reset();
        pumpUntil ([] { return false; }, 1000); // closed for a second, as a musician would
        keptMiB = totalPssMiB (processes);
        state.ResumeTiming();

        if (! openAndWait (editor, processor, readyMs, usableMs))
        {
            state.SkipWithError ("the page did not get ready within 30 s");
            break;
        }
        state.SetIterationTime (usableMs / 1000.0);
        readySum += readyMs;
    }

    editor.reset();
    state.counters["first_answer_ms"] = benchmark::Counter (readySum, benchmark::Counter::kAvgIterations);
    state.counters["kept_pss_MiB"] = keptMiB;
    state.counters["kept_processes"] = processes;
}

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> fields)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [name, value] : fields)
        o->setProperty (name, value);
    return juce::var (o);
}

juce::var list (std::initializer_list<juce::var> items) { return juce::Array<juce::var> (items); }

const char* const partNames[] = { "Keys", "Bass", "Lead", "Drums" };

/** Four parts over 8 bars, 240 notes: the clip on the roll, in the project's stored form. */
juce::var projectClip()
{
    juce::Array<juce::var> tracks;
    for (int t = 0; t < 4; ++t)
    {
        juce::Array<juce::var> notes;
        for (int i = 0; i < 60; ++i)
            notes.add (object ({ { "pitch", t == 3 ? 36 + (i % 4) * 3 : 36 + t * 12 + (i * 5) % 12 }, { "start", i * 0.5 }, { "duration", 0.5 }, { "velocity", 80 + (i % 4) * 8 } }));
        tracks.add (object ({ { "name", partNames[t] }, { "program", t == 3 ? 0 : t * 30 + 4 }, { "isDrums", t == 3 }, { "notes", notes } }));
    }
    return object ({ { "tempo", 120 }, { "lengthBeats", 32 }, { "tracks", tracks } });
}

/** The same size of answer in the compact answer form a variation's notes are kept in. */
juce::String compactAnswer (int seed)
{
    juce::String text ("{\"tracks\":[");
    for (int t = 0; t < 4; ++t)
    {
        text << (t == 0 ? "" : ",") << "{\"name\":\"" << partNames[t] << "\",\"program\":" << t * 30 << ",\"isDrums\":" << (t == 3 ? "true" : "false")
             << ",\"velocity\":80,\"notes\":[";
        for (int i = 0; i < 60; ++i)
            text << (i == 0 ? "" : ",") << "[" << i * 6 << "," << 36 + t * 12 + (i * 7 + seed) % 12 << ",6" << (i % 4 == 0 ? ",96]" : "]");
        text << "]}";
    }
    return text + "],\"tempo\":120,\"lengthBeats\":32}";
}

/** A project with 1,000 kept variations as the page keeps them: the index, and an answers key per
    batch of four (the newest 200 with their answer's text), written before the window opens. */
void storeThousandVariations (const juce::String& session)
{
    constexpr int count = 1000, batch = 4;
    constexpr juce::int64 firstKey = 1764547200000;
    const auto system = juce::String::repeatedString ("You write music as JSON: tracks first, each with its notes as lists. ", 45);
    juce::Array<juce::var> entries;
    juce::Array<juce::var> records;
    for (int i = 0; i < count; ++i)
    {
        const auto prompt = "idea number " + juce::String (i % 50) + ": a groove with keys, bass, lead and drums";
        const auto time = (juce::int64) firstKey + (juce::int64) i * 60000;
        const auto parts = list ({ "Keys", "Bass", "Lead", "Drums" });
        const bool answerKept = i >= count - 200;
        const auto answers = firstKey + i / batch;
        entries.add (object ({ { "id", "r" + juce::String (i) }, { "time", time }, { "prompt", prompt }, { "label", "Generate" }, { "parts", parts }, { "service", "openai" }, { "model", "gpt-4.1" }, { "seed", 1000 + i }, { "answerKept", answerKept }, { "answers", answers } }));
        const auto request = object ({ { "service", "openai" }, { "model", "gpt-4.1" }, { "baseUrl", "https://api.openai.com/v1" }, { "system", 0 }, { "turns", list ({ object ({ { "role", "user" }, { "text", "Idea: " + prompt + "\nTempo: 120 BPM\nTime signature: 4/4, 8 bars" } }) }) }, { "temperature", 0.8 }, { "maxTokens", 4096 }, { "structured", true }, { "seed", 1000 + i } });
        records.add (object ({ { "id", "r" + juce::String (i) }, { "time", time }, { "prompt", prompt }, { "label", "Generate" }, { "parts", parts }, { "request", request }, { "defaults", object ({ { "tempo", 120 }, { "lengthBeats", 32 } }) }, { "answer", answerKept ? juce::var (compactAnswer (i)) : juce::var() }, { "notes", compactAnswer (i) } }));
        if (records.size() == batch)
        {
            quarvel::writeStorage ("quarvel-variations-" + session + "." + juce::String (answers),
                                   object ({ { "version", 1 }, { "systems", list ({ system }) }, { "records", records } }));
            records.clear();
        }
    }
    quarvel::writeStorage ("quarvel-variations-" + session,
                           object ({ { "version", 2 }, { "nextAnswers", firstKey + count / batch }, { "removedBelow", firstKey }, { "records", entries } }));
}

/** A project's first window, its instance made a second before (early start): with no kept
    variations (argument 0) or 1,000 (argument 1). The time runs until the page is usable;
    history_ms until its history is searchable ("ui: variations loaded"). */
void editorOpenProject (benchmark::State& state)
{
    const quarvel::LinuxWebViewBackend::ScopedHelperExecutable helper { juce::File (QUARVEL_WEBHELPER_PATH) };
    const juce::String session = state.range (0) != 0 ? "benchThousand" : "benchNone";
    quarvel::writeStorage ("quarvel-project-" + session, object ({ { "entries", juce::Array<juce::var>() }, { "current", projectClip() } }));
    if (state.range (0) != 0)
        storeThousandVariations (session);
    const auto loadedLine = "ui: variations loaded (" + juce::String (state.range (0) != 0 ? 1000 : 0) + ")";
    double historySum = 0.0;

    for (auto _ : state)
    {
        state.PauseTiming();
        auto processor = std::make_unique<quarvel::QuarvelProcessor>();
        processor->setSessionId (session);
        quarvel::QuarvelEditor::startPageEarly (*processor);
        pumpUntil ([] { return false; }, 1000);
        const auto histories = countLines (loadedLine.toRawUTF8());
        state.ResumeTiming();

        std::unique_ptr<quarvel::QuarvelEditor> editor;
        double readyMs = 0.0, usableMs = 0.0;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        if (! openAndWait (editor, *processor, readyMs, usableMs)
            || ! pumpUntil ([&] { return countLines (loadedLine.toRawUTF8()) > histories; }, 30000))
        {
            state.SkipWithError ("the page or its history did not load within 30 s");
            break;
        }
        historySum += juce::Time::getMillisecondCounterHiRes() - start;
        state.SetIterationTime (usableMs / 1000.0);

        state.PauseTiming();
        editor.reset();
        processor.reset();
        pumpUntil ([] { return descendantPss().empty(); }, 10000);
        state.ResumeTiming();
    }

    state.counters["history_ms"] = benchmark::Counter (historySum, benchmark::Counter::kAvgIterations);
}
} // namespace

BENCHMARK (editorFirstOpen)->ArgNames ({ "gap_ms", "early" })->Args ({ 0, 0 })->Args ({ 0, 1 })->Args ({ 1000, 1 })->Unit (benchmark::kMillisecond)->Iterations (5)->UseManualTime();
BENCHMARK (editorReopen)->Unit (benchmark::kMillisecond)->Iterations (10)->UseManualTime();
BENCHMARK (editorOpenProject)->ArgName ("variations")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (5)->UseManualTime();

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
