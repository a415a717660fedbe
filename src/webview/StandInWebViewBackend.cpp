/*
 * A test web view that records what the component asks of it and lets a test play the page. Each
 * instance adds itself to a process-wide list when built and removes itself when destroyed; latest
 * and liveCount read that list. Page-side actions go to the Client set by attach or replaced by
 * moveTo, with payloads passed through JSON text as a real page sends them. Calls from the
 * component land in public fields, and evaluations and drags are queued until answered, either at
 * once or when the test asks.
 */
#include "webview/StandInWebViewBackend.h"

#include "services/JsonText.h"
#include "webview/NativeIntegrationScript.h"

namespace quarvel
{
namespace
{
std::vector<StandInWebViewBackend*>& liveStandIns()
{
    static std::vector<StandInWebViewBackend*> list;
    return list;
}
} // namespace

StandInWebViewBackend::Install::Install()
    : scope ([] { return std::make_unique<StandInWebViewBackend>(); })
{
}

StandInWebViewBackend::StandInWebViewBackend() { liveStandIns().push_back (this); }

StandInWebViewBackend::~StandInWebViewBackend()
{
    auto& list = liveStandIns();
    list.erase (std::remove (list.begin(), list.end(), this), list.end());
}

StandInWebViewBackend* StandInWebViewBackend::latest()
{
    const auto& list = liveStandIns();
    return list.empty() ? nullptr : list.back();
}

int StandInWebViewBackend::liveCount() { return static_cast<int> (liveStandIns().size()); }

int StandInWebViewBackend::callNativeFunction (const juce::String& name, const juce::Array<juce::var>& params)
{
    const auto resultId = nextResultId++;
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("name", name);
    payload->setProperty ("params", params);
    payload->setProperty ("resultId", resultId);
    pageEmits ("__juce__invoke", juce::var (payload));
    return resultId;
}

std::optional<juce::var> StandInWebViewBackend::completionFor (int resultId) const
{
    // The first completion whose promiseId equals the id as a var wins; later duplicates are not
    // looked at.
    for (const auto& completion : eventsNamed ("__juce__complete"))
        if (completion.getProperty ("promiseId", {}) == juce::var (resultId))
            return completion.getProperty ("result", {});
    return std::nullopt;
}

std::vector<juce::var> StandInWebViewBackend::eventsNamed (const juce::String& eventId) const
{
    std::vector<juce::var> found;
    for (const auto& [id, payload] : events)
        if (id == eventId)
            found.push_back (payload);
    return found;
}

void StandInWebViewBackend::pageEmits (const juce::String& eventId, const juce::var& payload)
{
    // Through JSON text, exactly as the page's script posts it.
    auto* message = new juce::DynamicObject();
    message->setProperty ("eventId", eventId);
    message->setProperty ("payload", payload);
    // With no client attached, the message is built and dropped.
    if (client != nullptr)
    {
        const auto text = writeJson (juce::var (message));
        client->pageMessageArrived (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }
}

bool StandInWebViewBackend::pageNavigates (const juce::String& url)
{
    // With no client nothing is allowed, yet the attempt is still recorded so a test sees the
    // refusal; currentURL and pageFinished change only on an allowed load.
    const auto allowed = client != nullptr && client->navigationRequested (url);
    loads.push_back ({ url, allowed });
    if (allowed)
    {
        currentURL = url;
        client->pageFinished (url);
    }
    return allowed;
}

void StandInWebViewBackend::pageClicksLink (const juce::String& url, bool newWindow)
{
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("url", url);
    payload->setProperty ("newWindow", newWindow);
    pageEmits (navigationRequestEventId, juce::var (payload));
}

void StandInWebViewBackend::pageOpensWindow (const juce::String& url)
{
    if (client != nullptr)
        client->newWindowRequested (url);
}

std::optional<WebBrowserComponent::Resource> StandInWebViewBackend::fetch (const juce::String& path)
{
    return client != nullptr ? client->resourceRequested (path) : std::nullopt;
}

void StandInWebViewBackend::answerPendingEvaluations()
{
    // The queue is taken out before any callback runs, so an evaluation started inside a callback
    // joins a fresh queue and waits for the next call.
    auto waiting = std::exchange (pending, {});
    for (auto& [script, callback] : waiting)
        if (callback)
            callback (evaluator ? evaluator (script) : WebBrowserComponent::EvaluationResult (juce::var()));
}

void StandInWebViewBackend::attach (juce::Component& ownerIn, Client& clientIn, const juce::String& script)
{
    owner = &ownerIn;
    client = &clientIn;
    documentStartScript = script;
}

void StandInWebViewBackend::load (const juce::String& url) { pageNavigates (url); }

bool StandInWebViewBackend::moveTo (juce::Component& newOwner, Client& newClient)
{
    // A refused move leaves owner, client and moves unchanged.
    if (! movable || ! running)
        return false;
    owner = &newOwner;
    client = &newClient;
    ++moves;
    return true;
}

void StandInWebViewBackend::evaluate (const juce::String& script, WebBrowserComponent::EvaluationCallback callback)
{
    evaluatedScripts.add (script);
    pending.emplace_back (script, std::move (callback));
    if (answerEvaluationsAtOnce)
        answerPendingEvaluations();
}

bool StandInWebViewBackend::emitToPage (const juce::String& eventId, const juce::var& payload)
{
    // Through JSON text, as the page receives it.
    const auto text = writeJson (payload);
    // The limit is on the UTF-8 byte size of the JSON text; a refused event is not recorded.
    if (text.getNumBytesAsUTF8() > mostEventBytes)
        return false;
    // Parsing the text back stores what the page would get, so values that do not survive JSON
    // show up in the test as the page sees them.
    events.emplace_back (eventId, juce::JSON::parse (text));
    return true;
}

void StandInWebViewBackend::startFileDrag (const juce::String& fullPath, WebBrowserComponent::FileDragCallback done)
{
    pendingDrags.emplace_back (fullPath, std::move (done));
    if (answerDragsAtOnce)
        answerPendingDrags();
}

void StandInWebViewBackend::answerPendingDrags()
{
    // An answer may start another drag; that one waits for the next call.
    auto answering = std::exchange (pendingDrags, {});
    for (auto& [path, done] : answering)
    {
        // acceptDrags is read when answering, not when the drag was asked, so a test can change
        // its mind while drags wait.
        if (acceptDrags)
            dragsStarted.add (path);
        if (done)
            done (acceptDrags);
    }
}
} // namespace quarvel
