/*
 * Opens a built Quarvel bundle through JUCE's plug-in hosting and counts each check through
 * expect(), printing every failure. run() finds the bundle's single description and runs the
 * identity, processing and editor checks on one instance at 44100 Hz with 512-sample blocks. It
 * then runs the state checks on instances of their own. HostState and PluginState dig Quarvel's
 * own JSON state out of what a host saves and write it back. This lets the state check plant a
 * session id and follow it through save, restore and a second instance. run() returns the number
 * of failed checks.
 */
#include "HostChecks.h"
#include "services/AppFolders.h"

#include <cmath>
#include <iostream>
#include <thread>

namespace juce
{
// JUCE's dispatch step on Linux: the check runs the message loop itself while the editor opens.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace quarvel::hostcheck
{
namespace
{
// checkProcessing pairs each of these 3 rates with each of the 7 block sizes, giving 21 prepares
// of the same instance with two checks each.
constexpr double rates[] { 44100.0, 48000.0, 96000.0 };
constexpr int blockSizes[] { 1, 7, 64, 511, 512, 1024, 4096 };

/** Quarvel's own state ends at its first zero byte; wrappers may append data after it. */
struct PluginState
{
    juce::MemoryBlock bytes;

    // Parses the bytes up to the first zero byte, or the whole block if there is none, as JSON and
    // reads "sessionId". For example, {"sessionId":"x"} followed by a zero byte and wrapper data
    // gives "x". Text that does not parse, or has no such property, gives an empty string.
    juce::String sessionId() const
    {
        const auto* data = static_cast<const char*> (bytes.getData());
        const auto end = std::find (data, data + bytes.getSize(), '\0');
        return juce::JSON::parse (juce::String::fromUTF8 (data, (int) (end - data)))["sessionId"].toString();
    }

    // Rebuilds the JSON with only "version" and "sessionId", so any other property of the old JSON
    // is not kept. The zero byte and everything after it are copied unchanged. For example, 10
    // bytes of JSON followed by 5 bytes of zero byte and tail leave end = 10 < 15, so those 5
    // bytes are appended; with no zero byte, one is added.
    void setSessionId (const juce::String& id)
    {
        const auto* data = static_cast<const char*> (bytes.getData());
        const auto end = (size_t) (std::find (data, data + bytes.getSize(), '\0') - data);

        auto* object = new juce::DynamicObject();
        object->setProperty ("version", JucePlugin_VersionString);
        object->setProperty ("sessionId", id);
        const auto json = juce::JSON::toString (juce::var (object));

        juce::MemoryBlock replaced (json.toRawUTF8(), json.getNumBytesAsUTF8());
        if (end < bytes.getSize())
            replaced.append (data + end, bytes.getSize() - end); // the zero byte and what follows
        else
            replaced.append ("", 1);
        bytes = replaced;
    }
};

/** Reaches Quarvel's own state inside what a host saves: the VST3 host's XML with the component
    state in base64, or the LV2 host's Turtle with the state string. */
struct HostState
{
    juce::String format;
    juce::MemoryBlock bytes;

    // An empty or unfound encoded string decodes to an empty block, which the checks read as a
    // failed save.
    PluginState plugin() const
    {
        PluginState state;
        state.bytes.fromBase64Encoding (encoded());
        return state;
    }

    // For VST3 the host blob is JUCE's binary XML: the IComponent element's text is replaced and
    // the XML is written back. A blob that is not XML is left as it was. For LV2 the base64
    // replaces the text between the quotes after StateString>, and nothing changes if those quotes
    // are not found.
    void setPlugin (const PluginState& state)
    {
        const auto text = state.bytes.toBase64Encoding();

        if (format == "VST3")
        {
            auto xml = juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize());
            if (xml == nullptr)
                return;
            if (auto* component = xml->getChildByName ("IComponent"))
            {
                component->deleteAllTextElements();
                component->addTextElement (text);
            }
            bytes.reset();
            juce::AudioProcessor::copyXmlToBinary (*xml, bytes);
        }
        else
        {
            auto turtle = bytes.toString();
            const auto [start, end] = stringSpan (turtle);
            if (start < 0)
                return;
            turtle = turtle.substring (0, start) + text + turtle.substring (end);
            bytes.replaceAll (turtle.toRawUTF8(), turtle.getNumBytesAsUTF8());
        }
    }

private:
    // Finds the first quote after "StateString>" and the next quote after that one, and returns
    // the span between them: open + 1 up to, but not including, close. If the key or either quote
    // is missing it returns (-1, -1). Base64 holds no quote character, so the closing quote ends
    // the string.
    static std::pair<int, int> stringSpan (const juce::String& turtle)
    {
        const auto key = turtle.indexOf ("StateString>");
        const auto open = key < 0 ? -1 : turtle.indexOfChar (key, '"');
        const auto close = open < 0 ? -1 : turtle.indexOfChar (open + 1, '"');
        return close < 0 ? std::pair { -1, -1 } : std::pair { open + 1, close };
    }

    juce::String encoded() const
    {
        if (format == "VST3")
        {
            auto xml = juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize());
            auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;
            return component != nullptr ? component->getAllSubText() : juce::String();
        }

        const auto turtle = bytes.toString();
        const auto [start, end] = stringSpan (turtle);
        return start < 0 ? juce::String() : turtle.substring (start, end);
    }
};

HostState saveState (juce::AudioPluginInstance& instance, const juce::String& format)
{
    HostState state { format, {} };
    instance.getStateInformation (state.bytes);
    return state;
}

// Turns each buffer into the ordered list of "samplePosition:hex bytes" strings and compares the
// two lists. With allEvents false only note on and note off enter the lists, so other events the
// plug-in adds or drops do not matter.
bool sameNoteEvents (const juce::MidiBuffer& a, const juce::MidiBuffer& b, bool allEvents)
{
    const auto collect = [allEvents] (const juce::MidiBuffer& buffer) {
        juce::StringArray events;
        for (const auto m : buffer)
        {
            const auto message = m.getMessage();
            if (allEvents || message.isNoteOnOrOff())
                events.add (juce::String (m.samplePosition) + ":" + juce::String::toHexString (m.data, m.numBytes));
        }
        return events;
    };
    return collect (a) == collect (b);
}
} // namespace

// Exactly one format is added, so run() can take getFormat(0) as the format being checked.
HostChecks::HostChecks (juce::String format, juce::File bundleToCheck)
    : formatName (std::move (format)), bundle (std::move (bundleToCheck))
{
    if (formatName == "VST3")
        formats.addFormat (new juce::VST3PluginFormat());
    else
        formats.addFormat (new juce::LV2PluginFormat());
}

void HostChecks::expect (bool condition, const juce::String& what)
{
    if (condition)
    {
        ++passed;
        return;
    }
    ++failed;
    std::cout << "FAILED: " << what << std::endl;
}

// A failed instantiation counts as one failed check, and JUCE's error text goes into the message.
std::unique_ptr<juce::AudioPluginInstance> HostChecks::createInstance (double rate, int block)
{
    juce::String error;
    auto instance = formats.createPluginInstance (description, rate, block, error);
    expect (instance != nullptr, "the plug-in instantiates (" + error + ")");
    return instance;
}

// For VST3 the bundle file itself is scanned. For LV2 the bundle's parent folder is searched, and
// only URIs containing "quarvel" (ignoring case) are described, so other bundles in that folder
// are skipped. The state checks create their own instances, so they run even when the first
// instance fails.
int HostChecks::run()
{
    auto* format = formats.getFormat (0);
    juce::OwnedArray<juce::PluginDescription> found;

    if (formatName == "VST3")
    {
        format->findAllTypesForFile (found, bundle.getFullPathName());
    }
    else
    {
        const juce::FileSearchPath path (bundle.getParentDirectory().getFullPathName());
        for (const auto& uri : format->searchPathsForPlugins (path, true, false))
            if (uri.containsIgnoreCase ("quarvel"))
                format->findAllTypesForFile (found, uri);
    }

    // More than one description counts as a failure, but the first one is still used below; only
    // finding none stops the run.
    expect (found.size() == 1, "the bundle holds exactly one plug-in: " + bundle.getFullPathName());
    if (found.isEmpty())
        return failed;

    description = *found[0];
    std::cout << "checking " << description.name << " (" << formatName << ") from "
              << bundle.getFullPathName() << std::endl;

    if (auto instance = createInstance (44100.0, 512))
    {
        checkIdentity (*instance);
        checkProcessing (*instance);
        checkEditor (*instance);
    }
    checkState();
    checkStateWhileProcessing();

    std::cout << passed << " passed, " << failed << " failed" << std::endl;
    return failed;
}

void HostChecks::checkIdentity (juce::AudioPluginInstance& instance)
{
    expect (description.name == "Quarvel", "the description's name is Quarvel, not " + description.name);
    expect (description.isInstrument, "the plug-in presents itself as an instrument");
    expect (instance.getName() == "Quarvel", "the instance's name is Quarvel");
    expect (instance.acceptsMidi(), "the plug-in takes MIDI in");
    expect (instance.producesMidi(), "the plug-in gives MIDI out");
    expect (instance.getTotalNumInputChannels() == 0, "the plug-in has no audio input");
    expect (instance.getBusCount (false) == 1, "the plug-in has one output bus");
    expect (instance.getChannelCountOfBus (false, 0) == 2, "the output bus is stereo");
}

void HostChecks::checkProcessing (juce::AudioPluginInstance& instance)
{
    // VST3 carries only notes as events. For LV2 a channel-2 controller is also sent, and every
    // event must come back unchanged.
    const bool allEventsPass = formatName == "LV2"; // VST3 carries only notes as events

    for (auto rate : rates)
    {
        for (auto block : blockSizes)
        {
            // Rate and size change without releaseResources in between, as hosts do.
            instance.prepareToPlay (rate, block);

            juce::AudioBuffer<float> buffer (2, block);
            bool clean = true, midiMatches = true;

            // Four blocks, each with a note on at sample 0 and its note off at the last sample.
            // With a block of 1, block - 1 and block / 2 are both 0, so all of the block's events
            // share sample 0.
            for (int n = 0; n < 4; ++n)
            {
                juce::MidiBuffer midi;
                midi.addEvent (juce::MidiMessage::noteOn (1, 60 + n, (juce::uint8) 100), 0);
                midi.addEvent (juce::MidiMessage::noteOff (1, 60 + n, (juce::uint8) 0), block - 1);
                if (allEventsPass)
                    midi.addEvent (juce::MidiMessage::controllerEvent (2, 7, 90 + n), block / 2);
                // Copied before processing, because processBlock replaces midi with the plug-in's
                // output.
                const auto sent = midi;

                buffer.clear();
                instance.processBlock (buffer, midi);
                midiMatches = midiMatches && sameNoteEvents (sent, midi, allEventsPass);

                for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                    for (int i = 0; i < block; ++i)
                    {
                        // Only zero and normal values pass; subnormal, infinite and NaN samples
                        // all clear the flag.
                        const auto kind = std::fpclassify (buffer.getSample (ch, i));
                        clean = clean && (kind == FP_ZERO || kind == FP_NORMAL);
                    }
            }

            // A zero-length block after the four, with no check on its output; the run only has to
            // get past it.
            juce::AudioBuffer<float> empty (2, 0);
            juce::MidiBuffer none;
            instance.processBlock (empty, none);

            const auto where = " at " + juce::String (rate) + " Hz, blocks of " + juce::String (block);
            expect (clean, "no NaN, infinity or subnormal in the output" + where);
            expect (midiMatches, "MIDI out equals MIDI in" + where);
        }
    }
}

void HostChecks::checkState()
{
    // Saves a fresh instance, plants a random session id into its state, restores it, and saves
    // again. It then restores that saved state into a second instance and requires the second
    // instance to save the same bytes.
    auto first = createInstance (48000.0, 256);
    if (first == nullptr)
        return;

    auto state = saveState (*first, formatName);
    const auto fresh = state.plugin();
    expect (fresh.bytes.getSize() > 0 && fresh.sessionId().isEmpty(),
            "a fresh instance saves Quarvel's state with an empty session id");

    // "hostcheck-" plus a random 64-bit value in hex, so the id cannot match an empty or stale
    // one.
    const auto id = "hostcheck-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());
    auto withId = fresh;
    withId.setSessionId (id);
    state.setPlugin (withId);
    // The modified host blob goes back into the same instance that produced it.
    first->setStateInformation (state.bytes.getData(), (int) state.bytes.getSize());

    const auto saved = saveState (*first, formatName);
    expect (saved.plugin().sessionId() == id, "a restored session id is saved again");

    auto second = createInstance (48000.0, 256);
    if (second == nullptr)
        return;

    second->setStateInformation (saved.bytes.getData(), (int) saved.bytes.getSize());
    const auto readBack = saveState (*second, formatName);
    expect (readBack.plugin().sessionId() == id, "a fresh instance restores the saved session id");
    // Compares the whole host blob, wrapper data included, not just the session id.
    expect (readBack.bytes == saved.bytes, "the state read back after restoring is byte-identical");
}

// An audio thread processes 128-sample blocks, each with one note on, cycling through notes 40 to
// 79. Meanwhile this thread restores the same saved state 200 times and saves after each restore.
// stop is set and the thread joined before either result is read.
void HostChecks::checkStateWhileProcessing()
{
    auto instance = createInstance (48000.0, 128);
    if (instance == nullptr)
        return;

    instance->prepareToPlay (48000.0, 128);

    std::atomic<bool> stop { false };
    std::atomic<bool> clean { true };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 128);
        juce::MidiBuffer midi;
        for (int n = 0; ! stop; ++n)
        {
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 40 + n % 40, (juce::uint8) 90), 0);
            instance->processBlock (buffer, midi);
            // getMagnitude(0, 128) is the peak over every channel of the block, and it must be
            // finite.
            if (! std::isfinite (buffer.getMagnitude (0, 128)))
                clean = false;
        }
    });

    bool stable = true;
    const auto original = saveState (*instance, formatName);
    for (int i = 0; i < 200; ++i)
    {
        instance->setStateInformation (original.bytes.getData(), (int) original.bytes.getSize());
        stable = stable && saveState (*instance, formatName).plugin().bytes.getSize() > 0;
    }
    stop = true;
    audio.join();

    expect (stable, "the state can be read and written while audio is processed on another thread");
    expect (clean, "the output stays finite while the state changes");
}

// Runs only where DISPLAY is set. Readiness is detected by counting "ui: page ready" lines in the
// shared log before and after opening, so lines left by earlier runs are not taken as this run's
// page. Once the editor is shown, this thread runs JUCE's message dispatch itself for up to 30
// seconds, sleeping 5 ms whenever the queue is empty.
void HostChecks::checkEditor (juce::AudioPluginInstance& instance)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        std::cout << "no display: the editor is not opened" << std::endl;
        return;
    }

    // The plug-in logs to the same data folder as this process; its page logs when it is ready.
    const auto logFile = appDataFolder().getChildFile ("quarvel.log");
    const auto readyLines = [&logFile] {
        const auto text = logFile.loadFileAsString();
        int n = 0;
        // Each search starts one character after the last match, so every occurrence is counted
        // once.
        for (auto at = text.indexOf ("ui: page ready"); at >= 0; at = text.indexOf (at + 1, "ui: page ready"))
            ++n;
        return n;
    };
    const auto readyBefore = readyLines();
    const auto pageReady = [&] { return readyLines() > readyBefore; };

    expect (instance.hasEditor(), "the plug-in has an editor");
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance.createEditorIfNeeded());
    expect (editor != nullptr, "the editor opens");
    if (editor == nullptr)
        return;

    {
        juce::DocumentWindow window ("Quarvel " + formatName, juce::Colours::black, 0);
        window.setContentNonOwned (editor.get(), true);
        window.setTopLeftPosition (40, 40);
        window.setVisible (true);

        const auto deadline = juce::Time::getMillisecondCounter() + 30000;
        while (! pageReady() && juce::Time::getMillisecondCounter() < deadline)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (5);

        expect (pageReady(), "the editor shows its page in a window (the page reported that it is ready)");
        expect (editor->getWidth() == 960 && editor->getHeight() == 640,
                "the editor opens at 960 x 640, not " + juce::String (editor->getWidth()) + " x "
                    + juce::String (editor->getHeight()));
        // The window does not own the editor, so the editor is taken out before the window's
        // destructor runs and is destroyed afterwards by the reset below.
        window.clearContentComponent();
    }
    editor.reset();

    // Gives messages queued by the closing editor a chance to run; each call returns at once when
    // nothing is pending, so this loop never blocks.
    for (int i = 0; i < 20; ++i)
        juce::dispatchNextMessageOnSystemQueue (true);
}
} // namespace quarvel::hostcheck
