#include "bridge/Bridge.h"
#include "bridge/FileExchange.h"
#include "bridge/PayloadFields.h"
#include "bridge/TakeMethods.h"
#include "services/JsonStorage.h"
#include "services/JsonText.h"
#include "services/Log.h"
#include "services/SecretsStore.h"
#include "services/ThreadChecks.h"
#include "services/WebRequest.h"
#include "services/WebRequestPreparation.h"
#include "services/WebRequestRegistry.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>

namespace quarvel
{
namespace
{
constexpr int teardownWaitMs = 10000;
constexpr int maxLogLevelChars = 8;
constexpr int maxLogMessageChars = 2000;
// The most a session id holds: what the processor keeps when it restores one.
constexpr int maxSessionIdChars = 128;

// Payload limits, in UTF-8 bytes of the payload text. A page that sends more (by mistake or on
// purpose) is refused before the text is parsed, so it cannot take the host's memory or hold
// its message thread.
constexpr size_t smallPayloadBytes = 64u * 1024u; // names, keys, ids, paths, short text
constexpr size_t documentPayloadBytes = 16u * 1024u * 1024u; // stored values, clips, request bodies, MIDI
// decodeAudio: its own base64 limit and room for the object around it, so that text just over
// that limit still gets decodeAudio's own answer.
constexpr size_t decodePayloadBytes = (size_t) FileExchange::tooLargeBase64Length + 64u * 1024u;

juce::String busyError()
{
    return Bridge::makeError ("unsupported", "Quarvel is busy with other work; try again in a moment.");
}

juce::String nullResult()
{
    return Bridge::makeResult ({});
}

juce::String writeStorageAnswer (const juce::var& payload)
{
    const auto written = writeStorageValue (payloadText (payload, "key"), payloadValue (payload, "value"));
    if (written == StorageWrite::written)
        return nullResult();
    if (written == StorageWrite::full)
        return Bridge::makeError ("storage", "Quarvel's storage is full (" + juce::String (storageQuotaBytes >> 20)
                                                 + " MB); delete old projects to make room.");
    return Bridge::makeError ("storage", "Could not write to the app-data folder.");
}

/** The page's own log line: level and message cut to size, always a single line. */
juce::String logFromPage (const juce::var& payload)
{
    const auto level = oneLine (payloadText (payload, "level").substring (0, maxLogLevelChars));
    const auto message = oneLine (payloadText (payload, "message").substring (0, maxLogMessageChars));
    log (level, message);
    return nullResult();
}
} // namespace

//==============================================================================
Bridge::Bridge() = default;

/** One "http.stream" as its worker, the events on their way and "http.abort" share it. */
struct Bridge::StreamedRequest
{
    juce::String requestId;
    std::function<void (const juce::String&, const juce::var&)> sendEvent; // message thread
    std::atomic<bool> stopped { false }; // set on the message thread by "http.abort"
    std::atomic<size_t> bytesInFlight { 0 }; // read, posted, not yet handed to the page
    juce::WaitableEvent delivered; // a posted piece was handed over (or dropped)
    int nextSequence = 0; // worker thread only

    /** Worker thread: posts one piece to the message thread, first waiting while too much is on
        its way. False when the stream was stopped or the message thread is gone. */
    static bool post (const std::shared_ptr<StreamedRequest>& self, const juce::String& text)
    {
        const auto bytes = text.getNumBytesAsUTF8();
        while (self->bytesInFlight.load() > mostStreamBytesInFlight)
        {
            if (self->stopped.load() || isRequestCancelled (self->requestId))
                return false;
            self->delivered.wait (20);
        }
        if (self->stopped.load())
            return false;

        self->bytesInFlight += bytes;
        const auto sequence = self->nextSequence++;
        const auto posted = juce::MessageManager::callAsync ([self, sequence, text, bytes] {
            // Both this and "http.abort" run on the message thread, so once the page has its
            // answer to the abort, no piece of the stream follows it.
            if (! self->stopped.load() && self->sendEvent)
            {
                auto* event = new juce::DynamicObject();
                event->setProperty ("requestId", self->requestId);
                event->setProperty ("seq", sequence);
                event->setProperty ("text", text);
                self->sendEvent ("httpChunk", juce::var (event));
            }
            self->bytesInFlight -= bytes;
            self->delivered.signal();
        });
        return posted;
    }
};

Bridge::~Bridge()
{
    // A call on the ordered lane finishes, but its answer is no longer run here.
    alive->store (false);
    lane.removeAllJobs (false, teardownWaitMs);

    juce::StringArray aborted;
    {
        const juce::ScopedLock lock (pendingLock);

        // Running web requests end early when their ids are aborted here.
        for (const auto& requestId : pendingRequestIds)
            abortRequest (requestId);
        for (const auto& stream : streams)
            stream->stopped = true;
        aborted = pendingRequestIds;
    }

    // Once no job of ours runs any more, these aborts have done their work. Left behind, they
    // would cancel the next window's first requests whenever its page reuses an id.
    const auto requestsEnded = requestWorkers.removeAllJobs (true, teardownWaitMs);
    if (workers.removeAllJobs (true, teardownWaitMs) && requestsEnded)
        for (const auto& requestId : aborted)
            forgetCancelledRequest (requestId);
    // The pool itself goes with the members: it removes jobs again and stops its threads.
}

//==============================================================================
juce::String Bridge::makeResult (const juce::var& value)
{
    auto envelope = juce::DynamicObject::Ptr (new juce::DynamicObject());
    envelope->setProperty ("result", value);
    return writeJson (juce::var (envelope.get()));
}

juce::String Bridge::makeError (const juce::String& code, const juce::String& message)
{
    auto error = juce::DynamicObject::Ptr (new juce::DynamicObject());
    error->setProperty ("code", code);
    error->setProperty ("message", message);

    auto envelope = juce::DynamicObject::Ptr (new juce::DynamicObject());
    envelope->setProperty ("error", juce::var (error.get()));
    return writeJson (juce::var (envelope.get()));
}

//==============================================================================
void Bridge::invoke (const juce::String& method, const juce::String& payloadJson, Reply reply)
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (reply != nullptr);

    // The text is UTF-8 without a zero inside, so its byte count is a plain scan.
    const auto bytes = std::strlen (payloadJson.toRawUTF8());

    if (bytes > payloadLimitFor (method))
    {
        reply (makeError ("too_large", "That request is too large for Quarvel to accept."));
        return;
    }

    if (! laneBusy && waitingCalls.empty() && bytes <= inlinePayloadBytes)
        return dispatch (method, payloadJson, std::move (reply));

    if (laneBusy && waitingBytes + bytes > mostWaitingPayloadBytes)
    {
        reply (busyError());
        return;
    }

    waitingBytes += bytes;
    waitingCalls.push_back ({ method, payloadJson, std::move (reply), bytes });

    if (! laneBusy && ! drainPosted)
        runWaitingCalls();
}

void Bridge::runWaitingCalls()
{
    JUCE_ASSERT_MESSAGE_THREAD
    drainPosted = false;

    // Many small calls may have gathered behind a large one: they run in slices, so the message
    // thread keeps answering the host in between, and stay in order because new calls queue
    // behind them until the queue is empty.
    const auto sliceEnd = juce::Time::getMillisecondCounterHiRes() + 10.0;

    while (! laneBusy && ! waitingCalls.empty())
    {
        if (juce::Time::getMillisecondCounterHiRes() > sliceEnd)
        {
            drainPosted = true;
            juce::MessageManager::callAsync ([this, flag = alive] {
                if (flag->load())
                    runWaitingCalls();
            });
            return;
        }

        auto call = std::move (waitingCalls.front());
        waitingCalls.pop_front();
        waitingBytes -= call.bytes;

        if (call.bytes <= inlinePayloadBytes)
            dispatch (call.method, call.payload, std::move (call.reply));
        else
            runOnLane (std::move (call));
    }
}

void Bridge::runOnLane (WaitingCall call)
{
    laneBusy = true;
    const auto lastSaved = lastSavedTakeMidi;

    lane.addJob ([this, flag = alive, lastSaved, call = std::make_shared<WaitingCall> (std::move (call))] {
        // Nothing else of this Bridge runs until this is done: every later call waits behind it.
        const ScopedOrderedLane onLane;

        juce::var payload;
        const auto parsed = parseJsonWithin (call->payload, payloadShapeFor (call->method), payload);
        call->payload = {};

        std::optional<juce::String> answer;
        auto savedTake = lastSaved;
        const Reply keep = [&answer] (const juce::String& text) { answer = text; };

        if (parsed == JsonParse::tooComplex)
            answer = makeError ("too_large", "That request holds more than Quarvel accepts for it.");
        else if (parsed != JsonParse::parsed)
            answer = makeError ("bad_request", "Could not parse the payload as JSON.");
        else if (call->method == "saveTakeAsset")
            TakeMethods::saveTakeAsset (payload, keep);
        else if (call->method == "saveClipMidi")
            TakeMethods::saveClipMidi (payload, savedTake, keep);
        else if (call->method == "storage.write")
            answer = writeStorageAnswer (payload);

        juce::MessageManager::callAsync ([this, flag, call, payload, answer, savedTake, lastSaved] {
            if (! flag->load())
                return;

            if (savedTake != lastSaved)
                lastSavedTakeMidi = savedTake;

            if (answer.has_value())
                call->reply (*answer);
            else
                run (call->method, payload, std::move (call->reply));

            laneBusy = false;
            runWaitingCalls();
        });
    });
}

void Bridge::dispatch (const juce::String& method, const juce::String& payloadJson, Reply reply)
{
    juce::var payload;

    if (payloadJson.isNotEmpty())
    {
        const auto parsed = parseJsonWithin (payloadJson, payloadShapeFor (method), payload);

        if (parsed == JsonParse::tooComplex)
        {
            reply (makeError ("too_large", "That request holds more than Quarvel accepts for it."));
            return;
        }

        if (parsed != JsonParse::parsed)
        {
            reply (makeError ("bad_request", "Could not parse the payload as JSON."));
            return;
        }
    }

    run (method, payload, std::move (reply));
}

void Bridge::run (const juce::String& method, const juce::var& payload, Reply reply)
{
    const auto& table = methodTable();
    const auto entry = table.find (method);

    if (entry == table.end())
    {
        reply (makeError ("unsupported", "No such bridge method: " + method));
        return;
    }

    entry->second (*this, payload, reply);
}

size_t Bridge::payloadLimitFor (const juce::String& method)
{
    if (method == "saveTakeAsset" || method == "saveClipMidi")
        return largestPayloadBytes; // a take's audio as base64: about 48 MiB of WAV
    if (method == "decodeAudio")
        return decodePayloadBytes;
    if (method == "http" || method == "http.stream" || method == "storage.write" || method == "audition.load" || method == "exportMidiAs")
        return documentPayloadBytes;
    return smallPayloadBytes;
}

JsonShape Bridge::payloadShapeFor (const juce::String& method)
{
    // A clip of 100,000 notes holds about 600,000 values in 100,000 objects; a stored value is
    // of the same kind. At these counts the tree takes well under 100 MB however it is built.
    if (method == "audition.load" || method == "storage.write")
        return { maxJsonNesting, 1500000, 250000 };

    // A web request: its fields and an object of headers.
    if (method == "http" || method == "http.stream")
        return { 4, 4096, 64 };

    // Every other method takes a few named values.
    return { 4, 256, 16 };
}

static_assert (Bridge::largestPayloadBytes >= decodePayloadBytes && Bridge::largestPayloadBytes >= documentPayloadBytes);

//==============================================================================
bool Bridge::tryAddJob (std::function<void()> job, juce::ThreadPool& pool)
{
    if (jobsWaitingOrRunning.fetch_add (1) >= mostJobs)
    {
        --jobsWaitingOrRunning;
        return false;
    }

    pool.addJob (std::move (job));
    return true;
}

void Bridge::releaseJobSlot()
{
    --jobsWaitingOrRunning;
}

void Bridge::queueJob (Reply reply, std::function<juce::String()> run, const juce::String& busyAnswer)
{
    auto shared = std::make_shared<Reply> (std::move (reply));

    auto job = [this, shared, run = std::move (run)] {
        const auto answer = run();
        releaseJobSlot();
        (*shared) (answer);
    };

    if (! tryAddJob (std::move (job), workers))
        (*shared) (busyAnswer);
}

//==============================================================================
Bridge::Handler Bridge::inlineMethod (std::function<juce::String (Bridge&, const juce::var&)> run)
{
    return [run = std::move (run)] (Bridge& bridge, const juce::var& payload, Reply& reply) {
        reply (run (bridge, payload));
    };
}

Bridge::Handler Bridge::workerMethod (std::function<juce::String (const juce::var&)> run)
{
    return [run = std::move (run)] (Bridge& bridge, const juce::var& payload, Reply& reply) {
        bridge.queueJob (
            std::move (reply), [run, payload] { return run (payload); }, busyError());
    };
}

Bridge::Handler Bridge::postedMethod (std::function<void (const juce::var&, Reply)> run)
{
    return [run = std::move (run)] (Bridge&, const juce::var& payload, Reply& reply) {
        juce::MessageManager::callAsync ([run, payload, reply = std::move (reply)] {
            run (payload, reply);
        });
    };
}

//==============================================================================
void Bridge::queueWebRequest (juce::var payload, Reply reply,
                              std::function<juce::var (const juce::var&)> send)
{
    // Every request object carries an id into the web request; the page knows it only when it
    // chose it itself. A payload that is not an object records the empty id.
    if (auto* request = payload.getDynamicObject())
        if (payloadText (payload, "requestId").isEmpty())
            request->setProperty ("requestId", juce::Uuid().toString());

    // Only worker threads lower the count, so a request let through here finds its place.
    if (jobsWaitingOrRunning.load() >= mostJobs)
    {
        log ("warn", "bridge http refused a request: " + juce::String (mostJobs) + " jobs wait or run already");
        reply (makeResult (makeHttpReply (0, "Quarvel is already busy with " + juce::String (mostJobs)
                                                 + " jobs; try again when one has finished.")));
        return;
    }

    const auto requestId = payloadText (payload, "requestId");

    if (requestId.length() > mostRequestIdChars)
    {
        reply (makeResult (makeHttpReply (0, "The request id is longer than " + juce::String (mostRequestIdChars)
                                                 + " characters.")));
        return;
    }

    {
        const juce::ScopedLock lock (pendingLock);
        pendingRequestIds.add (requestId);
    }

    auto job = [this, payload, requestId, answer = std::move (reply), send = std::move (send)] {
        juce::String text;

        try
        {
            text = makeResult (send (payload));
        }
        catch (const std::exception& e)
        {
            text = makeError ("network", juce::String::fromUTF8 (e.what()));
        }

        releaseJobSlot();
        answer (text);

        const juce::ScopedLock lock (pendingLock);
        pendingRequestIds.removeString (requestId);
    };
    [[maybe_unused]] const auto added = tryAddJob (std::move (job), requestWorkers);
    jassert (added);
}

//==============================================================================
void Bridge::queueStreamedRequest (juce::var payload, Reply reply)
{
    if (auto* request = payload.getDynamicObject())
        if (payloadText (payload, "requestId").isEmpty())
            request->setProperty ("requestId", juce::Uuid().toString());

    auto stream = std::make_shared<StreamedRequest>();
    stream->requestId = payloadText (payload, "requestId");
    stream->sendEvent = sendEvent;

    // A request refused as too many jobs never runs, so it is not listed (only this thread adds jobs).
    if (jobsWaitingOrRunning.load() < mostJobs)
    {
        const juce::ScopedLock lock (pendingLock);
        streams.push_back (stream);
    }

    queueWebRequest (std::move (payload), std::move (reply), [this, stream] (const juce::var& request) {
        const auto result = streamWebRequest (request, [stream] (const juce::String& text) { return StreamedRequest::post (stream, text); });
        const juce::ScopedLock lock (pendingLock);
        streams.erase (std::remove (streams.begin(), streams.end(), stream), streams.end());
        return result;
    });
}

size_t Bridge::streamBytesInFlight()
{
    size_t bytes = 0;
    const juce::ScopedLock lock (pendingLock);
    for (const auto& stream : streams)
        bytes += stream->bytesInFlight.load();
    return bytes;
}

void Bridge::stopStreams (const juce::String& requestId)
{
    if (requestId.isEmpty())
        return;
    const juce::ScopedLock lock (pendingLock);
    for (const auto& stream : streams)
        if (stream->requestId == requestId)
            stream->stopped = true;
}

//==============================================================================
juce::StringArray Bridge::methodNames()
{
    juce::StringArray names;
    for (const auto& [name, handler] : methodTable())
        names.add (name);
    return names;
}

const Bridge::MethodTable& Bridge::methodTable()
{
    // Each area keeps its entries in its own block, so adding a method is a small local edit.
    // Methods not listed here answer "unsupported" like any unknown name.
    static const MethodTable table = [] {
        MethodTable t;

        //== Web requests (services/WebRequest.h) ================================================
        t["http"] = [] (Bridge& b, const juce::var& p, Reply& r) {
            b.queueWebRequest (p, std::move (r), sendWebRequest);
        };

        t["http.stream"] = [] (Bridge& b, const juce::var& p, Reply& r) {
            b.queueStreamedRequest (p, std::move (r));
        };

        t["http.abort"] = inlineMethod ([] (Bridge& b, const juce::var& p) {
            // No request carries a longer id, so there is nothing to cancel.
            const auto requestId = payloadText (p, "requestId");
            if (requestId.length() <= mostRequestIdChars)
            {
                b.stopStreams (requestId);
                abortRequest (requestId);
            }
            return nullResult();
        });

        //== Host, capture and audition: the editor's hooks ======================================
        t["getHost"] = inlineMethod ([] (Bridge& b, const juce::var&) {
            return makeResult (b.getHostSnapshot ? b.getHostSnapshot() : juce::var());
        });

        t["capture.start"] = inlineMethod ([] (Bridge& b, const juce::var&) {
            if (b.setCaptureArmed)
                b.setCaptureArmed (true);
            return nullResult();
        });

        t["capture.stop"] = inlineMethod ([] (Bridge& b, const juce::var&) {
            if (b.setCaptureArmed)
                b.setCaptureArmed (false);
            return nullResult();
        });

        t["capture.get"] = inlineMethod ([] (Bridge& b, const juce::var&) {
            return makeResult (b.collectCapturedNotes ? b.collectCapturedNotes() : juce::var());
        });

        t["audition.load"] = inlineMethod ([] (Bridge& b, const juce::var& p) {
            if (b.loadClip)
                b.loadClip (p);
            return nullResult();
        });

        t["audition.play"] = inlineMethod ([] (Bridge& b, const juce::var& p) {
            if (b.playFrom)
                b.playFrom (payloadDouble (p, "fromBeat"));
            return nullResult();
        });

        t["audition.stop"] = inlineMethod ([] (Bridge& b, const juce::var&) {
            if (b.stopPlayback)
                b.stopPlayback();
            return nullResult();
        });

        t["audition.loop"] = inlineMethod ([] (Bridge& b, const juce::var& p) {
            if (b.setLooping)
                b.setLooping (payloadBool (p, "loop"));
            return nullResult();
        });

        t["audition.mute"] = inlineMethod ([] (Bridge& b, const juce::var& p) {
            if (b.setTrackMuted)
                b.setTrackMuted (payloadInt (p, "track"), payloadBool (p, "muted"));
            return nullResult();
        });

        t["audition.volume"] = inlineMethod ([] (Bridge& b, const juce::var& p) {
            if (b.setTrackVolume)
                b.setTrackVolume (payloadInt (p, "track"), payloadInt (p, "volume"));
            return nullResult();
        });

        t["audition.state"] = inlineMethod ([] (Bridge& b, const juce::var&) {
            return makeResult (b.getAuditionState ? b.getAuditionState() : juce::var());
        });

        // The Standalone app's audio settings, where a missing output is chosen; false elsewhere.
        t["audio.openSettings"] = inlineMethod ([] (Bridge& b, const juce::var&) {
            return makeResult (b.openAudioSettings ? b.openAudioSettings() : false);
        });

        t["audition.preview"] = inlineMethod ([] (Bridge& b, const juce::var& p) {
            if (b.previewNote)
                b.previewNote (payloadInt (p, "pitch"), payloadInt (p, "velocity"),
                               payloadInt (p, "program"), payloadInt (p, "bank"),
                               payloadBool (p, "isDrums"));
            return nullResult();
        });

        //== Secrets: only key references ever go back to the page ================================
        t["secrets.get"] = inlineMethod ([] (Bridge&, const juce::var& p) {
            const auto name = payloadText (p, "name");
            return makeResult (hasSecret (name) ? juce::var (secretReference (name)) : juce::var());
        });

        t["secrets.set"] = inlineMethod ([] (Bridge&, const juce::var& p) {
            const auto value = payloadText (p, "value");
            const auto name = payloadText (p, "name");

            // A reference handed out by "secrets.get" must never be stored in place of a key.
            if (value.contains (secretPrefix) || name.isEmpty())
                return makeError ("bad_request", "That is not a key that can be stored.");

            const bool stored = storeSecret (name, value);
            log ("info", "secrets.set " + oneLine (name) + (stored ? " ok" : " FAILED"));

            return stored ? nullResult() : makeError ("secrets", "The key could not be stored.");
        });

        t["secrets.delete"] = inlineMethod ([] (Bridge&, const juce::var& p) {
            deleteSecret (payloadText (p, "name"));
            return nullResult();
        });

        //== JSON storage ========================================================================
        t["storage.read"] = workerMethod ([] (const juce::var& p) {
            return makeResult (readStorage (payloadText (p, "key")));
        });

        t["storage.write"] = inlineMethod ([] (Bridge&, const juce::var& p) { return writeStorageAnswer (p); });

        // On the message thread like a write, so a removal and the writes around it happen in the
        // order the page asked for them.
        t["storage.remove"] = inlineMethod ([] (Bridge&, const juce::var& p) {
            return removeStorage (payloadText (p, "key")) ? nullResult()
                                                          : makeError ("storage", "Could not remove a value from the app-data folder.");
        });

        //== Project session: the processor's hooks ==============================================
        t["project.getSession"] = inlineMethod ([] (Bridge& b, const juce::var&) {
            return makeResult (b.getSessionId ? b.getSessionId() : juce::String());
        });

        t["project.setSession"] = inlineMethod ([] (Bridge& b, const juce::var& p) {
            if (b.setSessionId)
                b.setSessionId (payloadText (p, "id").substring (0, maxSessionIdChars));
            return nullResult();
        });

        //== Takes (bridge/TakeMethods.h) ========================================================
        t["saveClipMidi"] = [] (Bridge& b, const juce::var& p, Reply& r) {
            TakeMethods::saveClipMidi (p, b.lastSavedTakeMidi, r);
        };

        t["saveTakeAsset"] = [] (Bridge&, const juce::var& p, Reply& r) { TakeMethods::saveTakeAsset (p, r); };
        t["deleteTakeFolder"] = [] (Bridge&, const juce::var& p, Reply& r) { TakeMethods::deleteTakeFolder (p, r); };

        t["setDragTarget"] = [] (Bridge& b, const juce::var& p, Reply& r) {
            TakeMethods::setDragTarget (p, b.dragTarget, b.dragLabel, b.dragTargetChanged, r);
        };

        t["startDrag"] = [] (Bridge& b, const juce::var&, Reply& r) {
            TakeMethods::startDrag (b.dragTarget, b.lastSavedTakeMidi, b.startDrag, r);
        };

        // On a worker, not a thread of its own: the Bridge's end waits for it, so no thread is left
        // running the plug-in's code after the host unloads it.
        t["revealTakesFolder"] = workerMethod ([] (const juce::var&) { return TakeMethods::revealTakesFolder(); });

        //== File exchange (bridge/FileExchange.h) ===============================================
        t["decodeAudio"] = [] (Bridge& b, const juce::var& p, Reply& r) {
            // The job holds the only copy of the text and hands it on, so the decode can let it go
            // as soon as it has the bytes.
            auto text = payloadText (p, "base64");
            if (auto* object = p.getDynamicObject())
                object->removeProperty ("base64");

            b.queueJob (
                std::move (r), [text = std::move (text)]() mutable { return FileExchange::decodeAudio (std::move (text)); }, busyError());
        };

        t["exportMidiAs"] = postedMethod ([] (const juce::var& p, Reply r) { FileExchange::exportMidiAs (p, std::move (r)); });
        t["pickMidiFile"] = postedMethod ([] (const juce::var&, Reply r) { FileExchange::pickMidiFile (std::move (r)); });
        t["openUrl"] = [] (Bridge&, const juce::var& p, Reply& r) { FileExchange::openUrl (p, r); };
        t["notices.read"] = [] (Bridge&, const juce::var&, Reply& r) { FileExchange::readNotices (r); };

        //== The page's own diagnostics ==========================================================
        t["log"] = inlineMethod ([] (Bridge&, const juce::var& p) { return logFromPage (p); });
        t["trace"] = inlineMethod ([] (Bridge&, const juce::var&) { return nullResult(); });

        return t;
    }();

    return table;
}
} // namespace quarvel
