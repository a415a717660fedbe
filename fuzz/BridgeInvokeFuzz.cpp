// Feeds Bridge::invoke arbitrary method names and payload texts. Every call must be answered
// exactly once, with one line of JSON that a browser can parse, shaped as the reply envelope.
//
// Input: a first byte below 0x80 picks a method of the table (so the fuzzer reaches every
// method at once) and the rest is the payload; otherwise the text up to the first line feed is
// the method name and the rest the payload.

#include "bridge/Bridge.h"
#include "../tests/bridge/StrictJson.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

using namespace quarvel;

namespace
{
const char* const tableMethods[] = {
    "getHost",
    "capture.start",
    "capture.stop",
    "capture.get",
    "audition.load",
    "audition.play",
    "audition.stop",
    "audition.mute",
    "audition.volume",
    "audition.state",
    "audition.preview",
    "secrets.get",
    "secrets.set",
    "secrets.delete",
    "storage.read",
    "storage.write",
    "project.getSession",
    "project.setSession",
    "saveClipMidi",
    "saveTakeAsset",
    "setDragTarget",
    "deleteTakeFolder",
    "decodeAudio",
    "notices.read",
    "trace",
    "log",
    "http.abort",
    "audition.loop",
    "storage.remove",
};

// Methods that reach outside the process (the network, a browser, file dialogs, the file
// manager, a drag) are never run from a fuzzer.
const char* const outsideMethods[] = {
    "http",
    "openUrl",
    "exportMidiAs",
    "pickMidiFile",
    "revealTakesFolder",
    "startDrag",
};

[[noreturn]] void fail (const char* what, const juce::String& method, const juce::String& reply)
{
    std::fprintf (stderr, "bridge fuzz: %s\n  method: %s\n  reply: %s\n", what,
                  method.toRawUTF8(), reply.substring (0, 2000).toRawUTF8());
    std::abort();
}

/** The one answer of one call; a second answer, whenever it comes, ends the run. */
struct Answer
{
    std::mutex mutex;
    std::condition_variable arrived;
    int count = 0;
    juce::String text;
};

juce::String textOf (const uint8_t* data, size_t size)
{
    const auto* chars = reinterpret_cast<const char*> (data);

    if (juce::CharPointer_UTF8::isValidString (chars, (int) size))
        return juce::String::fromUTF8 (chars, (int) size);

    // Not UTF-8: read the bytes as Latin-1, so every input still makes a call.
    juce::String text;
    for (size_t i = 0; i < size && data[i] != 0; ++i)
        text += juce::String::charToString ((juce::juce_wchar) data[i]);
    return text;
}

void checkEnvelope (const juce::String& method, const juce::String& reply)
{
    if (reply.containsAnyOf ("\r\n"))
        fail ("reply is not one line", method, reply);

    if (! test::StrictJson::isValid (reply.toStdString()))
        fail ("reply is not JSON a browser can parse", method, reply);

    const auto envelope = juce::JSON::parse (reply);
    auto* object = envelope.getDynamicObject();

    if (object == nullptr || object->getProperties().size() != 1)
        fail ("reply is not an object with one member", method, reply);

    if (object->hasProperty ("result"))
        return;

    const auto error = object->getProperty ("error");
    auto* details = error.getDynamicObject();

    if (details == nullptr || details->getProperties().size() != 2
        || ! details->getProperty ("code").isString() || ! details->getProperty ("message").isString())
        fail ("error is not {code, message}", method, reply);

    static const juce::StringArray codes { "bad_request", "unsupported", "storage", "secrets", "network", "too_large" };
    if (! codes.contains (details->getProperty ("code").toString()))
        fail ("unknown error code", method, reply);
}

// Lives as long as the process: libFuzzer may end it from any point, with jobs still queued.
Bridge& bridge()
{
    static auto* b = new Bridge();
    return *b;
}

void installHooks (Bridge& b)
{
    // Hooks that only take their arguments, so that every payload conversion runs.
    static std::atomic<long> sink { 0 };
    b.getHostSnapshot = [] { return juce::JSON::parse ("{\"bpm\": 120.5, \"playing\": false}"); };
    b.getSessionId = [] { return juce::String ("fuzz-session"); };
    b.setSessionId = [] (juce::String id) { sink += id.length(); };
    b.setCaptureArmed = [] (bool armed) { sink += armed; };
    b.collectCapturedNotes = [] { return juce::var (juce::Array<juce::var>()); };
    b.loadClip = [] (juce::var clip) { sink += clip.isObject(); };
    b.playFrom = [] (double beat) { sink += (beat > 0.0); };
    b.stopPlayback = [] { ++sink; };
    b.setTrackMuted = [] (int track, bool muted) { sink += track + muted; };
    b.setTrackVolume = [] (int track, int volume) { sink += (long) track + volume; };
    b.getAuditionState = [] { return juce::JSON::parse ("{\"playing\": true, \"beat\": 0.5}"); };
    b.previewNote = [] (int p, int v, int pr, int bk, bool d) { sink += (long) p + v + pr + bk + d; };
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Secrets go to a session bus that is not there: the fuzzer must never write into a real
    // keyring, and every store then takes its failure path.
    ::setenv ("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quarvel-fuzz-bus", 1);

    juce::MessageManager::getInstance();
    installHooks (bridge());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0 || size > 65536)
        return 0;

    juce::String method, payload;

    if (data[0] < 0x80)
    {
        method = tableMethods[data[0] % std::size (tableMethods)];
        payload = textOf (data + 1, size - 1);
    }
    else
    {
        const auto text = textOf (data + 1, size - 1);
        method = text.upToFirstOccurrenceOf ("\n", false, false);
        payload = text.fromFirstOccurrenceOf ("\n", false, false);
    }

    for (const auto* outside : outsideMethods)
        if (method == outside)
            return 0;

    auto answer = std::make_shared<Answer>();

    bridge().invoke (method, payload, [answer, method] (const juce::String& reply) {
        const std::lock_guard<std::mutex> lock (answer->mutex);

        if (++answer->count > 1)
            fail ("answered more than once", method, reply);

        answer->text = reply;
        answer->arrived.notify_all();
    });

    std::unique_lock<std::mutex> lock (answer->mutex);

    if (! answer->arrived.wait_for (lock, std::chrono::seconds (15), [&] { return answer->count > 0; }))
        fail ("no answer within 15 seconds", method, {});

    checkEnvelope (method, answer->text);
    return 0;
}
