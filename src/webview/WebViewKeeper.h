#pragma once

#include "webview/WebViewBackend.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

namespace quarvel
{
/** Keeps one running web view, its page loaded, between the windows that show it, so the next
    WebBrowserComponent built with it shows the page at once instead of starting a browser.

    When a component lets the view go, the page is loaded afresh at once, so it never carries
    what it learnt from the component that went; its native calls then wait here, unanswered,
    until the next component takes the view and answers them. The view is released after
    idleMilliseconds without a component, and with the keeper at the latest. Message thread only. */
class WebViewKeeper final : private WebViewBackend::Client,
                            private juce::Timer
{
public:
    struct Settings
    {
        juce::String url; // the page
        juce::StringArray nativeFunctions; // names the page may call
        WebBrowserComponent::ResourceProvider resources;
        std::function<bool (const juce::String& url)> allowNavigation;
        int idleMilliseconds = 10 * 60 * 1000;
        int width = 960, height = 640; // the page's size while no window holds it
    };

    /** Page messages kept while no component holds the view; past this the page is restarted
        when it is next taken, rather than holding more. */
    static constexpr int mostWaitingMessages = 256;
    /** Kept views waiting for a window, in the whole process: each holds its page's processes,
        so with many instances only the most recently used few wait. */
    static constexpr int mostIdleViews = 3;
    static constexpr std::size_t mostWaitingBytes = 4u << 20;

    explicit WebViewKeeper (Settings settings);
    ~WebViewKeeper() override;

    /** Starts a view with the page now, unless one is running or a component holds it. */
    void prepare();

    /** As prepare, after a while: an instance a host makes only to look at (a plug-in scan) is
        usually gone by then, and starts nothing. */
    void prepareAfter (int milliseconds);

    /** What a component receives with the view. */
    struct Handover
    {
        std::unique_ptr<WebViewBackend> backend;
        juce::String url; // what the page shows
        std::vector<std::string> waitingMessages; // to be handled as if they arrived now
        bool restartPage = false; // messages were lost: load the page again
    };

    /** The kept view moved to owner and client, or nothing when none runs (or it was started
        for other native functions). The keeper holds no view until it is given back. */
    std::optional<Handover> take (juce::Component& owner, WebViewBackend::Client& client, const juce::StringArray& functionNames);

    /** Takes the view back from a component that is going; the page starts afresh. */
    void giveBack (std::unique_ptr<WebViewBackend> backend);

    // For tests and the benchmark.
    bool isKeepingView() const noexcept { return backend != nullptr; }
    int countWaitingMessages() const noexcept { return (int) waiting.size(); }
    WebViewBackend* getKeptBackend() const noexcept { return backend.get(); }

private:
    void restartPage();
    void release();
    void markIdle (bool idle);
    void timerCallback() override;

    std::optional<WebBrowserComponent::Resource> resourceRequested (const juce::String& path) override;
    void pageMessageArrived (const char* utf8, std::size_t size) override;
    bool navigationRequested (const juce::String& url) override;
    void newWindowRequested (const juce::String&) override {}
    void pageFinished (const juce::String&) override {}
    void loadFailed (const juce::String&, const juce::String&) override {}
    void closeRequested() override {}

    const Settings settings;
    juce::Component parking; // never shown: the view's owner while no window holds it
    std::unique_ptr<WebViewBackend> backend;
    std::vector<std::string> waiting;
    std::size_t waitingBytes = 0;
    bool overflowed = false;
    bool lent = false; // a component holds the view
    bool startWaiting = false; // the timer starts the view rather than letting it go

    JUCE_DECLARE_NON_COPYABLE (WebViewKeeper)
};
} // namespace quarvel
