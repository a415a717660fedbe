// quarvel_render: renders an audition clip to a WAV file through QuarvelProcessor, block by
// block as a host would, and reports the CPU time spent in processBlock.
//
//   quarvel_render clip.json out.wav [--rate 48000] [--block 512] [--seconds N] [--report file]
//
// The figures go to standard output, or to the report file.
// The clip is the JSON object the page sends with "audition.load". The bank is found the way the
// plug-in finds it (its folder, /usr/share/Quarvel, the application-data folder, then Debian's
// default General MIDI bank). Without --seconds, rendering runs until the last note has ended (or
// the clip stopped by itself at its length + 2 beats) and every voice has fallen silent.
#include "core/QuarvelProcessor.h"
#include "services/VarNumbers.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <ctime>
#include <iostream>
#include <sstream>

using namespace quarvel;

namespace
{
double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

int fail (const juce::String& message)
{
    std::cerr << "quarvel_render: " << message << std::endl;
    return 1;
}

double lastNoteEnd (const juce::var& clip)
{
    double end = 0.0;
    if (const auto* notes = clip["notes"].getArray())
        for (const auto& note : *notes)
        {
            const double e = numberOf (note["start"]) + numberOf (note["duration"]);
            if (std::isfinite (e))
                end = std::max (end, e);
        }
    return end;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceRuntime;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    const auto option = [&] (const char* name, double fallback) {
        const auto at = args.indexOf (name);
        if (at < 0 || at + 1 >= args.size())
            return fallback;
        const auto value = args[at + 1].getDoubleValue();
        args.removeRange (at, 2);
        return value;
    };

    juce::String reportPath;
    if (const auto at = args.indexOf ("--report"); at >= 0 && at + 1 < args.size())
    {
        reportPath = args[at + 1];
        args.removeRange (at, 2);
    }

    const auto rate = option ("--rate", 48000.0);
    const auto blockSize = (int) option ("--block", 512.0);
    const auto fixedSeconds = option ("--seconds", 0.0);

    if (args.size() != 2 || rate <= 0.0 || blockSize < 1)
        return fail ("usage: quarvel_render clip.json out.wav [--rate 48000] [--block 512] [--seconds N] [--report file]");

    const juce::File clipFile (juce::File::getCurrentWorkingDirectory().getChildFile (args[0]));
    const juce::File outFile (juce::File::getCurrentWorkingDirectory().getChildFile (args[1]));

    const auto clip = juce::JSON::parse (clipFile.loadFileAsString());
    if (! clip.isObject())
        return fail (clipFile.getFullPathName() + " does not hold a JSON object.");

    const auto bankStart = threadCpuSeconds();
    QuarvelProcessor processor;
    const auto bankCpu = threadCpuSeconds() - bankStart;
    if (! processor.getBank().isLoaded())
        return fail ("no instrument bank was found; install a General MIDI bank (scripts/install-deps.sh).");
    std::cerr << "bank: " << processor.getBank().getPath() << std::endl;

    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);

    const auto loadStart = juce::Time::getMillisecondCounterHiRes();
    const auto loadCpuStart = threadCpuSeconds();
    processor.loadClip (clip);
    const auto loadCpu = threadCpuSeconds() - loadCpuStart;
    const auto loadMs = juce::Time::getMillisecondCounterHiRes() - loadStart;
    // A compressed bank decodes the clip's samples in the background; an offline render waits
    // for them, so the file is the clip as it sounds once decoded.
    const auto decodeStart = juce::Time::getMillisecondCounterHiRes();
    if (! processor.getBank().waitUntilDecoded (600000))
        return fail ("the bank's samples were still decoding after ten minutes.");
    const auto decodeMs = juce::Time::getMillisecondCounterHiRes() - decodeStart;
    processor.playFrom (0.0);

    const auto& engine = processor.getAuditionEngine();
    const double noteEnd = lastNoteEnd (clip);
    const auto maxSamples = (std::int64_t) (rate * (fixedSeconds > 0.0 ? fixedSeconds : 3600.0));

    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> output (2, 0);
    std::vector<float> left, right;
    double cpu = 0.0;
    std::int64_t rendered = 0;
    double voiceSamples = 0.0;

    while (rendered < maxSamples)
    {
        const auto start = threadCpuSeconds();
        processor.processBlock (block, midi);
        cpu += threadCpuSeconds() - start;
        voiceSamples += (double) engine.countSoundingVoices() * blockSize;

        left.insert (left.end(), block.getReadPointer (0), block.getReadPointer (0) + blockSize);
        right.insert (right.end(), block.getReadPointer (1), block.getReadPointer (1) + blockSize);
        rendered += blockSize;

        if (fixedSeconds <= 0.0)
        {
            const bool clipOver = ! engine.isPlaying() || engine.getCurrentBeat() >= noteEnd;
            if (clipOver && engine.countSoundingVoices() == 0)
                break;
        }
    }

    juce::AudioBuffer<float> all (2, (int) left.size());
    all.copyFrom (0, 0, left.data(), (int) left.size());
    all.copyFrom (1, 0, right.data(), (int) right.size());

    outFile.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (outFile), rate, 2, 16, {}, 0));
    if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (all, 0, all.getNumSamples()))
        return fail ("could not write " + outFile.getFullPathName());
    writer.reset();

    const auto seconds = (double) rendered / rate;
    std::ostringstream report;
    report << "rendered_seconds " << seconds << "\n"
           << "load_clip_ms " << loadMs << "\n"
           << "load_clip_cpu_ms " << loadCpu * 1000.0 << "\n"
           << "decode_wait_ms " << decodeMs << "\n"
           << "bank_load_cpu_ms " << bankCpu * 1000.0 << "\n"
           << "process_cpu_ms " << cpu * 1000.0 << "\n"
           << "voice_samples " << (std::int64_t) voiceSamples << "\n"
           << "ns_per_voice_sample " << (voiceSamples > 0.0 ? cpu * 1.0e9 / voiceSamples : 0.0) << "\n";
    if (reportPath.isEmpty())
        std::cout << report.str();
    else if (! juce::File::getCurrentWorkingDirectory().getChildFile (reportPath).replaceWithText (report.str()))
        return fail ("could not write " + reportPath);
    return 0;
}
