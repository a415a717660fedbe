#pragma once

#include "services/JsonText.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <deque>
#include <memory>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace quarvel
{
/** The dispatcher behind the page's one native function, invoke (method, payload).

    One Bridge per open editor window. invoke() and every inline method run on the message
    thread; "http" and "http.stream" run on the Bridge's web-request threads, "storage.read" and
    "decodeAudio" on its two worker threads, and they reply from there. Every call is answered
    exactly once through its reply function with a one-line JSON envelope: {"result": ...} or {"error": {"code", "message"}}.

    The Bridge reaches the processor and the editor only through the hooks below, which the
    editor installs; an empty hook is skipped (a method that returns a value then answers null). */
class Bridge
{
public:
    using Reply = std::function<void (const juce::String&)>;

    Bridge();
    ~Bridge();

    std::function<juce::var()> getHostSnapshot;
    std::function<juce::String()> getSessionId;
    std::function<void (juce::String)> setSessionId;
    std::function<void (bool)> setCaptureArmed;
    std::function<juce::var()> collectCapturedNotes;
    std::function<void (juce::var)> loadClip;
    std::function<void (double)> playFrom;
    std::function<void()> stopPlayback;
    std::function<void (bool)> setLooping;
    std::function<void (int, bool)> setTrackMuted;
    std::function<void (int, int)> setTrackVolume;
    std::function<juce::var()> getAuditionState;
    std::function<void (int, int, int, int, bool)> previewNote;
    std::function<void()> dragTargetChanged;
    std::function<void()> startDrag;
    std::function<bool()> openAudioSettings;
    /** Sends an event to the page ("httpChunk"). Message thread; the editor and the page test
        host install it, and it must keep working (or do nothing) after they are gone. */
    std::function<void (const juce::String& eventId, const juce::var& object)> sendEvent;

    juce::String lastSavedTakeMidi; // message thread only
    juce::String dragTarget;
    juce::String dragLabel;

    /** Message thread. Answers through reply exactly once, now or later from another thread. */
    void invoke (const juce::String& method, const juce::String& payload, Reply reply);

    /** The names of every method invoke() dispatches, sorted; any other name answers "unsupported". */
    static juce::StringArray methodNames();

    static juce::String makeResult (const juce::var& value);
    static juce::String makeError (const juce::String& code, const juce::String& message);

    /** The longest payload text, in UTF-8 bytes, that a method accepts; a longer one is refused
        with "too_large" before it is parsed. Unknown names get the smallest limit. */
    static size_t payloadLimitFor (const juce::String& method);

    /** What a method's parsed payload may hold. Most payloads are a few named values; a clip,
        a stored value and a web request's headers are the structured ones. A payload beyond
        its method's shape is refused with "too_large" before any tree is built. */
    static JsonShape payloadShapeFor (const juce::String& method);

    /** The largest of the payload limits: a take's audio as base64 ("saveTakeAsset"). */
    static constexpr size_t largestPayloadBytes = 64u * 1024u * 1024u;

    /** Payloads longer than this are parsed, and the take or storage writes they carry made, on
        the Bridge's ordered lane instead of the message thread. Calls that come meanwhile wait
        behind such a call, so every call takes effect and is answered in the order the page
        made it, as if all had run on the message thread. */
    static constexpr size_t inlinePayloadBytes = 1u << 20;

    /** Payload bytes that may wait behind a call on the ordered lane; a call beyond is answered
        at once that Quarvel is busy. */
    static constexpr size_t mostWaitingPayloadBytes = 64u << 20;

    /** The longest request id accepted: far beyond the 32 digits of the ids a page makes, and
        short enough that ids kept for cancellation hold little memory. */
    static constexpr int mostRequestIdChars = 128;

    /** Jobs ("http", "storage.read", "decodeAudio", "revealTakesFolder") that may wait or run at
        once per Bridge; further calls are answered at once that Quarvel is busy. */
    static constexpr int mostJobs = 16;

    /** Web requests ("http", "http.stream") that run at once per Bridge: enough for every
        variation the page asks for together (at most eight), each a long stream. They have
        threads of their own, so storage reads and audio decodes never wait behind them; further
        requests wait in order, and all of them count towards mostJobs. */
    static constexpr int mostRequestsAtOnce = 8;

    /** The most text (UTF-8 bytes) of one "http.stream" that has been read but not yet handed to
        the page; reading waits while this much is on its way. */
    static constexpr size_t mostStreamBytesInFlight = 256u * 1024u;

    /** Text of the running streams read but not yet handed to the page, in bytes (diagnostics). */
    size_t streamBytesInFlight();

private:
    /** A method of the table. It answers through reply exactly once; the helpers below make
        handlers that keep that promise for the three ways a method can run. */
    using Handler = std::function<void (Bridge&, const juce::var& payload, Reply& reply)>;
    using MethodTable = std::map<juce::String, Handler>;

    static const MethodTable& methodTable();

    /** Parses the payload and runs the method; message thread. */
    void dispatch (const juce::String& method, const juce::String& payloadJson, Reply reply);
    /** Runs the method on a parsed payload; message thread. */
    void run (const juce::String& method, const juce::var& payload, Reply reply);

    /** A call that waits for the ordered lane. */
    struct WaitingCall
    {
        juce::String method, payload;
        Reply reply;
        size_t bytes = 0;
    };

    /** Runs the waiting calls in order until one needs the lane, which it then gets. */
    void runWaitingCalls();
    /** The lane's part of a large call: parse, and the write for the methods that write. */
    void runOnLane (WaitingCall call);

    /** Runs on the message thread inside invoke(); answers with the envelope it returns. */
    static Handler inlineMethod (std::function<juce::String (Bridge&, const juce::var& payload)> run);

    /** Runs as a job on the worker pool and answers from that thread with the envelope it
        returns. It gets only the payload: a job must not touch the Bridge. */
    static Handler workerMethod (std::function<juce::String (const juce::var& payload)> run);

    /** Runs on the message thread after invoke() has returned, with copies of what it needs;
        it answers through reply exactly once, possibly much later (file dialogs). */
    static Handler postedMethod (std::function<void (const juce::var& payload, Reply reply)> run);

    /** "http": gives the payload its request id, lists the id as pending and queues the job
        that calls send and answers from the worker thread. */
    void queueWebRequest (juce::var payload, Reply reply,
                          std::function<juce::var (const juce::var& request)> send);

    /** Queues a job that answers with the envelope run gives, from the worker thread; or, when
        mostJobs jobs already wait or run, answers busyAnswer at once. */
    void queueJob (Reply reply, std::function<juce::String()> run, const juce::String& busyAnswer);

    /** Adds the job to the pool unless mostJobs already wait or run; false when it was not added.
        The job calls releaseJobSlot() once its answer is ready and before it replies, so a page
        that has its answer can always queue the next job. */
    bool tryAddJob (std::function<void()> job, juce::ThreadPool& pool);
    void releaseJobSlot();

    /** "http.stream": like "http", but the body reaches the page as "httpChunk" events. */
    void queueStreamedRequest (juce::var payload, Reply reply);

    struct StreamedRequest;
    /** Stops the events of every stream with this id at once, before "http.abort" answers. */
    void stopStreams (const juce::String& requestId);

    std::atomic<int> jobsWaitingOrRunning { 0 };

    juce::CriticalSection pendingLock;
    juce::StringArray pendingRequestIds;

    // The ordered lane: message thread only, but for the lane's own job.
    std::deque<WaitingCall> waitingCalls;
    size_t waitingBytes = 0;
    bool laneBusy = false;
    bool drainPosted = false;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    juce::ThreadPool lane { 1 };
    std::vector<std::shared_ptr<StreamedRequest>> streams; // guarded by pendingLock
    juce::ThreadPool requestWorkers { mostRequestsAtOnce };
    juce::ThreadPool workers { 2 }; // the pools are the last members: destroyed first, while the rest still lives

    JUCE_DECLARE_NON_COPYABLE (Bridge)
};
} // namespace quarvel
