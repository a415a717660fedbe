/*
 * Keeps one web view running in an offscreen parking component, its page already loaded, so the
 * next window can take it instead of starting its own. prepare or prepareAfter starts the view
 * with the keeper as its client: it serves resources, allows navigation and buffers the page's
 * messages until take hands the view, URL and buffered messages to a window's component. giveBack
 * parks the view again and reloads its page. A shared list of idle keepers caps how many parked
 * views exist, and an idle timer releases a page no window claimed.
 */
#include "webview/WebViewKeeper.h"

#include "webview/NativeIntegrationScript.h"
#include "services/Log.h"

#include <algorithm>

namespace quarvel
{
namespace
{
// Each keeper appears at most once, since markIdle removes it before it adds it again.
std::vector<WebViewKeeper*>& idleKeepers() // oldest first; message thread only
{
    static std::vector<WebViewKeeper*> keepers;
    return keepers;
}
} // namespace

WebViewKeeper::WebViewKeeper (Settings s) : settings (std::move (s))
{
    // The page lays itself out for a window of this size while it waits for one.
    parking.setSize (std::max (1, settings.width), std::max (1, settings.height));
}

WebViewKeeper::~WebViewKeeper()
{
    stopTimer();
    release();
}

void WebViewKeeper::prepare()
{
    startWaiting = false;
    if (lent || (backend != nullptr && backend->isRunning()))
        return;

    // An early start never pushes out a page another instance's window left: in a project
    // with many instances, only the first few start theirs.
    if (backend == nullptr && (int) idleKeepers().size() >= mostIdleViews)
        return;

    // Drops a view whose process has ended, so a fresh one replaces it.
    release();
    backend = ScopedWebViewBackendFactory::create();
    if (backend == nullptr)
        return;

    backend->attach (parking, *this, nativeIntegrationScript (settings.nativeFunctions, WebBrowserComponent::getResourceProviderRoot()));
    restartPage();
}

void WebViewKeeper::prepareAfter (int milliseconds)
{
    if (lent || backend != nullptr)
        return;
    startWaiting = true;
    startTimer (std::max (1, milliseconds));
}

std::optional<WebViewKeeper::Handover> WebViewKeeper::take (juce::Component& owner, WebViewBackend::Client& client,
                                                            const juce::StringArray& functionNames)
{
    stopTimer();
    startWaiting = false;
    if (lent || backend == nullptr)
        return std::nullopt;

    // A view built for other native function names would expose the wrong functions, so it is
    // discarded rather than handed over.
    if (! backend->isRunning() || functionNames != settings.nativeFunctions || ! backend->moveTo (owner, client))
    {
        release();
        return std::nullopt;
    }

    markIdle (false);
    Handover handover;
    handover.backend = std::move (backend);
    handover.url = settings.url;
    handover.waitingMessages = std::exchange (waiting, {});
    // Messages dropped on overflow cannot be replayed, so the taker must reload the page.
    handover.restartPage = overflowed;
    waitingBytes = 0;
    overflowed = false;
    lent = true;
    return handover;
}

void WebViewKeeper::giveBack (std::unique_ptr<WebViewBackend> returned)
{
    lent = false;
    // On this path the returned view is destroyed when returned goes out of scope.
    if (returned == nullptr || ! returned->isRunning() || ! returned->moveTo (parking, *this))
        return; // a view that cannot be kept ends here

    release();
    backend = std::move (returned);
    restartPage();
}

void WebViewKeeper::restartPage()
{
    waiting.clear();
    waitingBytes = 0;
    overflowed = false;
    backend->load (settings.url);
    startTimer (settings.idleMilliseconds);
    markIdle (true);
}

void WebViewKeeper::markIdle (bool idle)
{
    auto& keepers = idleKeepers();
    keepers.erase (std::remove (keepers.begin(), keepers.end(), this), keepers.end());
    if (! idle)
        return;

    keepers.push_back (this);
    // Going over the cap releases the oldest idle view, which may belong to another keeper.
    if ((int) keepers.size() > mostIdleViews)
        keepers.front()->release();
}

void WebViewKeeper::release()
{
    markIdle (false);
    stopTimer();
    waiting.clear();
    waitingBytes = 0;
    overflowed = false;
    backend.reset();
}

void WebViewKeeper::timerCallback()
{
    stopTimer();
    // One timer serves both the delayed start and the idle timeout, and startWaiting tells them
    // apart.
    if (std::exchange (startWaiting, false))
        return prepare();
    if (backend == nullptr)
        return;
    log ("debug", "webview: released the page kept for the next window");
    release();
}

std::optional<WebBrowserComponent::Resource> WebViewKeeper::resourceRequested (const juce::String& path)
{
    if (settings.resources)
        return settings.resources (path);
    return std::nullopt;
}

void WebViewKeeper::pageMessageArrived (const char* utf8, std::size_t bytes)
{
    if (overflowed)
        return;

    // Once either cap is hit, every buffered message is dropped, not just the newest, and later
    // ones are ignored until restartPage or take clears overflowed.
    if ((int) waiting.size() >= mostWaitingMessages || waitingBytes + bytes > mostWaitingBytes)
    {
        // The page asks more than a window would answer at once; it starts again when shown.
        waiting.clear();
        waitingBytes = 0;
        overflowed = true;
        return;
    }

    waiting.emplace_back (utf8, bytes);
    waitingBytes += bytes;
}

bool WebViewKeeper::navigationRequested (const juce::String& url)
{
    // Without allowNavigation, only the exact kept URL may load.
    return settings.allowNavigation ? settings.allowNavigation (url) : url == settings.url;
}
} // namespace quarvel
