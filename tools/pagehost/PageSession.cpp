/*
 * Drives the real Bridge and processor from JSON messages instead of an editor window. The
 * constructor installs the editor's hooks and wraps the audition-state and audio-settings hooks so
 * a test can pose as the Standalone app. It sends Bridge events out as "event" lines that carry a
 * delivery script, and it starts the simulated audio and a 250 ms news timer. handle() dispatches
 * one parsed message by its "type". Most messages get an "answer" carrying the same "id", invoke
 * gets a "reply", and a file drop goes out as an "evaluate" that a later "evaluated" message
 * resolves. The shared alive flag lets callbacks that outlive the session write nothing.
 */
#include "tools/pagehost/PageSession.h"
#include "editor/BridgeHooks.h"
#include "editor/FileDropHandler.h"
#include "editor/ReplyDelivery.h"
#include "webview/NativeIntegrationScript.h"
#include "tools/pagehost/LineChannel.h"

namespace quarvel::pagehost
{
namespace
{
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [name, value] : properties)
        o->setProperty (name, value);
    return juce::var (o);
}

// Echoes the message's "id", so the other side can match the answer to its request; an absent id
// stays absent.
void answer (const juce::var& message, const juce::var& value)
{
    LineChannel::write (object ({ { "type", "answer" }, { "id", message["id"] }, { "value", value } }));
}

void fail (const juce::var& message, const juce::String& why)
{
    LineChannel::write (object ({ { "type", "answer" }, { "id", message["id"] }, { "error", why } }));
}
} // namespace

PageSession::PageSession()
{
    BridgeHooks::install (bridge, processor);
    // Stands in for the Standalone app's audio device once a test asks for it ("standaloneAudio").
    bridge.getAuditionState = [this, hooked = bridge.getAuditionState] {
        auto state = hooked();
        if (auto* o = state.getDynamicObject(); o != nullptr && standalone && ! audioOutput)
            o->setProperty ("audioOutput", false);
        return state;
    };
    // In standalone mode the real hook is not called; the openings are only counted and reported
    // back by setStandaloneAudio.
    bridge.openAudioSettings = [this, hooked = bridge.openAudioSettings] {
        if (! standalone)
            return hooked();
        ++settingsOpened;
        return true;
    };
    // Captures the alive flag rather than this, so an event raised after the destructor cleared it
    // is dropped.
    bridge.sendEvent = [alive = alive] (const juce::String& eventId, const juce::var& payload) {
        if (alive->load())
            LineChannel::write (object ({ { "type", "event" },
                                          { "name", eventId },
                                          { "payload", payload },
                                          { "script", eventDeliveryScript (eventId, payload) } }));
    };
    audio.start();
    // The editor's cadence for host news.
    startTimer (250);
}

// The timer stops and alive is cleared before the audio stops, so no news or Bridge event is
// written while the session is torn down.
PageSession::~PageSession()
{
    stopTimer();
    alive->store (false);
    audio.stop();
}

// Returns false only for "quit", after answering it; an unknown type gets an error answer and the
// session goes on.
bool PageSession::handle (const juce::var& message)
{
    const auto type = message["type"].toString();

    if (type == "invoke")
        invoke (message);
    else if (type == "setHost")
        setHost (message);
    else if (type == "standaloneAudio")
        answer (message, setStandaloneAudio (message));
    else if (type == "midi")
        answer (message, playMidi (message));
    else if (type == "level")
        answer (message, readLevel());
    else if (type == "drop")
        answer (message, dropFile (message));
    else if (type == "evaluated")
        evaluated (message);
    else if (type == "quit")
    {
        answer (message, {});
        return false;
    }
    else
        fail (message, "unknown message type \"" + type + "\"");

    return true;
}

void PageSession::invoke (const juce::var& message)
{
    // The page's arguments as the web view hands them to the editor: [method, payload].
    juce::Array<juce::var> args;
    // A "params" array is passed on as it is; otherwise the arguments are built as [method,
    // payload].
    if (const auto* params = message["params"].getArray())
        args = *params;
    else
        args = { message["method"], message["payload"] };

    auto completion = [id = message["id"]] (juce::var result) { LineChannel::write (object ({ { "type", "reply" }, { "id", id }, { "result", result } })); };

    ReplyDelivery::invoke (bridge, args, std::move (completion), alive);
}

void PageSession::setHost (const juce::var& message)
{
    // Each host field is optional, and a time signature is applied only when it has exactly two
    // numbers.
    if (message.hasProperty ("bpm"))
        playHead.setTempo ((double) message["bpm"]);
    if (const auto* sig = message["timeSig"].getArray(); sig != nullptr && sig->size() == 2)
        playHead.setTimeSignature ((int) (*sig)[0], (int) (*sig)[1]);
    if (message.hasProperty ("playing"))
        playHead.setPlaying ((bool) message["playing"]);
    answer (message, {});
}

juce::var PageSession::setStandaloneAudio (const juce::var& message)
{
    standalone = true;
    if (message.hasProperty ("output"))
        audioOutput = (bool) message["output"];
    return object ({ { "settingsOpened", settingsOpened } });
}

juce::var PageSession::playMidi (const juce::var& message)
{
    int queued = 0;
    if (const auto* events = message["events"].getArray())
        for (const auto& e : *events)
        {
            const auto kind = e["type"].toString();
            // Values are clamped rather than rejected. For example, channel 0 becomes 1 and
            // channel 20 becomes 16; a missing note reads as 0, and a missing velocity defaults to
            // 100.
            const auto channel = juce::jlimit (1, 16, e.hasProperty ("channel") ? (int) e["channel"] : 1);
            const auto note = (juce::uint8) juce::jlimit (0, 127, (int) e["note"]);
            const auto velocity = (juce::uint8) juce::jlimit (0, 127, e.hasProperty ("velocity") ? (int) e["velocity"] : 100);

            // A noteOn on channel 2 gives 0x90 | 1 = 0x91. Any other type gives 0 and is skipped.
            const auto status = kind == "noteOn" ? 0x90 : kind == "noteOff" ? 0x80
                                                                            : 0;
            // Counted only when queueMidi accepts the event, so "queued" can be lower than the
            // number of events sent.
            if (status != 0 && audio.queueMidi ((juce::uint8) (status | (channel - 1)), note, velocity))
                ++queued;
        }
    return object ({ { "queued", queued } });
}

juce::var PageSession::readLevel() const
{
    const auto level = audio.readLevel();
    return object ({ { "peak", level.peak },
                     { "rms", level.rms },
                     { "blocks", level.blocks },
                     { "windowMs", level.blocks * SimulatedAudio::blockSize * 1000.0 / SimulatedAudio::sampleRate },
                     { "blocksRendered", (juce::int64) level.blocksRendered } });
}

juce::var PageSession::dropFile (const juce::var& message)
{
    // The page runs the script the editor would run in its view; the answer comes back as an
    // "evaluated" message and reaches the product's callback.
    int handedOver = 0;
    // Each script the handler hands over is stored under a new id and sent as an "evaluate" line.
    // handedOver keeps the last id used, and the answer's "evaluation" is null when none was
    // handed over.
    FileDropHandler::Evaluate evaluate = [this, &handedOver] (const juce::String& script,
                                                              WebBrowserComponent::EvaluationCallback done) {
        handedOver = nextEvaluationId++;
        evaluations[handedOver] = std::move (done);
        LineChannel::write (object ({ { "type", "evaluate" }, { "id", handedOver }, { "script", script } }));
    };

    FileDropHandler::handle (juce::File (message["path"].toString()), evaluate);
    return object ({ { "evaluation", handedOver > 0 ? juce::var (handedOver) : juce::var() } });
}

void PageSession::evaluated (const juce::var& message)
{
    // An unknown or already answered id is ignored. The entry is erased before its callback runs,
    // so each evaluation is resolved at most once.
    const auto found = evaluations.find ((int) message["id"]);
    if (found == evaluations.end())
        return;

    auto done = std::move (found->second);
    evaluations.erase (found);
    if (! done)
        return;

    // An "error" property takes precedence over any "result" in the same message.
    if (message.hasProperty ("error"))
        done (WebBrowserComponent::EvaluationResult (WebBrowserComponent::EvaluationResult::Error { message["error"].toString() }));
    else
        done (WebBrowserComponent::EvaluationResult (message["result"]));
}

void PageSession::timerCallback()
{
    // Runs every 250 ms and writes a "hostChanged" event only when hostNews gives something to
    // report.
    if (const auto news = BridgeHooks::hostNews (hostReport, processor))
        LineChannel::write (object ({ { "type", "event" },
                                      { "name", "hostChanged" },
                                      { "payload", *news },
                                      { "script", eventDeliveryScript ("hostChanged", *news) } }));
}
} // namespace quarvel::pagehost
