#pragma once

#include "webview/WebViewBackend.h"

#include <limits>

namespace quarvel
{
/** A web view without a browser, for unit tests: it records what the component asks of the view
    and lets a test act as the page (call native functions, emit events, navigate, open windows,
    fetch resources). Message thread only.

    Install it for a scope with StandInWebViewBackend::Install; every WebBrowserComponent created
    meanwhile gets a stand-in, and latest() is the newest one still alive. */
class StandInWebViewBackend final : public WebViewBackend
{
public:
    class Install
    {
    public:
        Install();

    private:
        ScopedWebViewBackendFactory scope;
    };

    StandInWebViewBackend();
    ~StandInWebViewBackend() override;

    static StandInWebViewBackend* latest();
    static int liveCount();

    // ---- what the component asked of the view
    struct Load
    {
        juce::String url;
        bool allowed;
    };
    std::vector<Load> loads; // every load, with the component's decision
    juce::String currentURL; // the page shown now ("" before the first load)
    std::vector<std::pair<juce::String, juce::var>> events; // events the page received, in order
    juce::StringArray evaluatedScripts; // scripts run through evaluateJavascript
    juce::StringArray dragsStarted; // paths of startFileDrag calls that were accepted
    juce::String documentStartScript;
    juce::Component* owner = nullptr;

    /** Answers evaluateJavascript; by default every script gives an undefined (void) result. */
    std::function<WebBrowserComponent::EvaluationResult (const juce::String& script)> evaluator;
    /** When false, evaluations stay pending until answerPendingEvaluations. */
    bool answerEvaluationsAtOnce = true;
    /** What startFileDrag reports. */
    bool acceptDrags = true;
    /** Events whose JSON text is longer are refused, as a view with much still on its way does. */
    std::size_t mostEventBytes = std::numeric_limits<std::size_t>::max();
    /** When false, drag answers stay pending until answerPendingDrags, as a slow view's do. */
    bool answerDragsAtOnce = true;
    /** Whether the view may move to another owner and client, page kept (off: it cannot be kept). */
    bool movable = false;
    /** Whether the view still runs. */
    bool running = true;
    int moves = 0;

    // ---- acting as the page
    /** Emits "__juce__invoke" as the page's wrapper does; returns the result id to look for. */
    int callNativeFunction (const juce::String& name, const juce::Array<juce::var>& params);
    /** The "result" of "__juce__complete" for that id, once it arrived. */
    std::optional<juce::var> completionFor (int resultId) const;
    /** Events received with this id, oldest first. */
    std::vector<juce::var> eventsNamed (const juce::String& eventId) const;
    void pageEmits (const juce::String& eventId, const juce::var& payload);
    /** A navigation the engine reports (typed URL, script, form); true when allowed. */
    bool pageNavigates (const juce::String& url);
    /** A link click as the document-start script reports it. */
    void pageClicksLink (const juce::String& url, bool newWindow);
    void pageOpensWindow (const juce::String& url);
    std::optional<WebBrowserComponent::Resource> fetch (const juce::String& path);
    void answerPendingEvaluations();
    /** Answers the drags asked for so far, as acceptDrags says now. */
    void answerPendingDrags();
    int countPendingDrags() const { return static_cast<int> (pendingDrags.size()); }

    // ---- WebViewBackend
    void attach (juce::Component& owner, Client& client, const juce::String& documentStartScript) override;
    void load (const juce::String& url) override;
    void evaluate (const juce::String& script, WebBrowserComponent::EvaluationCallback callback) override;
    bool emitToPage (const juce::String& eventId, const juce::var& payload) override;
    void ownerGeometryChanged() override {}
    void startFileDrag (const juce::String& fullPath, WebBrowserComponent::FileDragCallback done) override;
    bool moveTo (juce::Component& newOwner, Client& newClient) override;
    bool isRunning() const override { return running; }

private:
    Client* client = nullptr;
    int nextResultId = 1;
    std::vector<std::pair<juce::String, WebBrowserComponent::EvaluationCallback>> pending;
    std::vector<std::pair<juce::String, WebBrowserComponent::FileDragCallback>> pendingDrags;
};
} // namespace quarvel
