/*
 * A browser component that hands all page work to a WebViewBackend. That back end comes from a
 * replaceable factory, or back from a keeper when one is set. Impl is both the back end's client
 * and a movement watcher on the component. The component forwards its calls to Impl, and the back
 * end reports navigations and page messages to Impl, which consults the component's virtual hooks
 * and runs registered native functions. A shared alive flag, cleared when Impl is destroyed,
 * guards every callback that can outlive it. The loaded URL follows visibility: the wanted page
 * while shown or kept loaded, about:blank while hidden.
 */
#include "webview/WebBrowserComponent.h"

#include "webview/HelperProtocol.h"
#include "webview/NativeIntegrationScript.h"
#include "webview/PageMessage.h"
#include "webview/WebViewBackend.h"
#include "webview/WebViewKeeper.h"
#include "services/Log.h"

#include <algorithm>
#include <map>

namespace quarvel
{
namespace
{
WebViewBackendFactory& backendFactoryOverride()
{
    // One process-wide override; while it is empty, create falls back to the platform back end.
    static WebViewBackendFactory factory;
    return factory;
}

constexpr const char* blankPage = "about:blank";
} // namespace

//==============================================================================
WebBrowserComponent::Options WebBrowserComponent::Options::withNativeIntegrationEnabled (bool enabled) const
{
    // Each with-method returns a changed copy, so options can be built by chaining without
    // touching the original.
    auto copy = *this;
    copy.nativeIntegration = enabled;
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withResourceProvider (ResourceProvider provider) const
{
    auto copy = *this;
    copy.resourceProvider = std::move (provider);
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withNativeFunction (const juce::Identifier& name,
                                                                               NativeFunction function) const
{
    // A name registered twice trips this in debug builds; otherwise both stay, and
    // invokeNativeFunction uses the first whose function is set.
    jassert (std::none_of (nativeFunctions.begin(), nativeFunctions.end(),
                           [&name] (const auto& registered) { return registered.first == name; }));
    auto copy = *this;
    copy.nativeFunctions.emplace_back (name, std::move (function));
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withUndeliverableResult (juce::var result) const
{
    auto copy = *this;
    copy.undeliverableResult = std::move (result);
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withKeepPageLoadedWhenBrowserIsHidden() const
{
    auto copy = *this;
    copy.keepPageLoaded = true;
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withKeeper (std::shared_ptr<WebViewKeeper> k) const
{
    auto copy = *this;
    copy.keeper = std::move (k);
    return copy;
}

//==============================================================================
bool WebViewBackend::emitToPage (const juce::String& eventId, const juce::var& payload)
{
    evaluate (eventDeliveryScript (eventId, payload), nullptr);
    return true;
}

// The old factory is kept and restored on destruction, so nested scopes unwind in reverse order.
ScopedWebViewBackendFactory::ScopedWebViewBackendFactory (WebViewBackendFactory factory)
    : previous (std::exchange (backendFactoryOverride(), std::move (factory)))
{
}

ScopedWebViewBackendFactory::~ScopedWebViewBackendFactory()
{
    backendFactoryOverride() = std::move (previous);
}

std::unique_ptr<WebViewBackend> ScopedWebViewBackendFactory::create()
{
    if (auto& factory = backendFactoryOverride())
        return factory();
    return createPlatformWebViewBackend();
}

//==============================================================================
class WebBrowserComponent::Impl final : private WebViewBackend::Client,
                                        private juce::ComponentMovementWatcher
{
public:
    Impl (WebBrowserComponent& ownerIn, const Options& optionsIn)
        : juce::ComponentMovementWatcher (&ownerIn),
          owner (ownerIn),
          options (optionsIn)
    {
        // Names are gathered only with native integration on, so otherwise the page script and the
        // keeper both get an empty list.
        juce::StringArray names;
        if (options.isNativeIntegrationEnabled())
            for (const auto& [name, function] : options.getNativeFunctions())
                names.add (name.toString());

        // take gets this Impl as the client, so a kept view needs no attach; backend stays null
        // when the keeper has nothing to hand over.
        if (const auto& keeper = options.getKeeper())
            if (auto handover = keeper->take (owner, *this, names))
                adoptKeptView (std::move (*handover));

        // The factory may return null; every later use of backend checks for that.
        if (backend == nullptr)
        {
            backend = ScopedWebViewBackendFactory::create();
            if (backend != nullptr)
                backend->attach (owner, *this, nativeIntegrationScript (names, getResourceProviderRoot()));
        }
    }

    // The alive flag is cleared first, so late answers from the back end and queued async calls do
    // nothing. The back end then goes to the keeper, if any, for the next component to take.
    ~Impl() override
    {
        *alive = false;
        if (const auto& keeper = options.getKeeper(); keeper != nullptr && backend != nullptr)
            keeper->giveBack (std::move (backend));
        backend.reset();
    }

    void goToURL (const juce::String& url)
    {
        // A new URL cancels any earlier approval, so navigationRequested asks pageAboutToLoad
        // again.
        wantedURL = url;
        approvedURL = {};
        // A kept page is shown already: loading it again would only start it over.
        if (keptPageWaiting && url == requestedURL)
            return;
        keptPageWaiting = false;
        updatePage (true);
    }

    void emitEvent (const juce::Identifier& eventId, const juce::var& object)
    {
        // Events are dropped, not queued, while the page is neither shown nor kept loaded, since a
        // hidden page has been replaced by about:blank.
        if (backend != nullptr && pageIsShown())
            backend->emitToPage (eventId.toString(), object);
    }

    void evaluate (const juce::String& script, EvaluationCallback callback)
    {
        // Even without a back end the caller gets an answer: an error, given at once.
        if (backend == nullptr)
        {
            if (callback)
                callback (EvaluationResult (EvaluationResult::Error { "there is no web view" }));
            return;
        }

        if (! callback)
        {
            backend->evaluate (script, nullptr);
            return;
        }

        // The back end may answer after the component is gone; the caller is told only while it lives.
        backend->evaluate (script, [flag = alive, cb = std::move (callback)] (EvaluationResult result) {
            // The flag copy outlives Impl, so this check is valid even after destruction.
            if (*flag)
                cb (std::move (result));
        });
    }

    void startFileDrag (const juce::String& path, FileDragCallback done)
    {
        if (backend == nullptr)
        {
            if (done)
                done (false);
            return;
        }

        // As with evaluations: the back end may answer after the component is gone.
        backend->startFileDrag (path, [flag = alive, cb = std::move (done)] (bool started) {
            // Drops the answer if the component is gone or no callback was given.
            if (*flag && cb)
                cb (started);
        });
    }

    // Not owned; file-drag events on the component go here, with points converted to the target's
    // coordinates.
    juce::FileDragAndDropTarget* dropTarget = nullptr;

private:
    bool pageIsShown() const
    {
        // With the keep-loaded option, a hidden component counts as shown, so its page keeps
        // running.
        return owner.isShowing() || options.keepsPageLoadedWhenHidden();
    }

    void adoptKeptView (WebViewKeeper::Handover handover)
    {
        // With restartPage the back end is reused but no page counts as loaded, so the next
        // goToURL loads normally.
        backend = std::move (handover.backend);
        if (handover.restartPage)
            return;

        // Otherwise the kept page counts as requested and waiting, so goToURL with the same URL
        // does not restart it.
        requestedURL = wantedURL = handover.url;
        keptPageWaiting = true;
        if (handover.waitingMessages.empty())
            return;

        // What the page asked while no window held it is answered now, as if it arrived now,
        // once the component is complete.
        juce::MessageManager::callAsync ([flag = alive, safeOwner = juce::Component::SafePointer<WebBrowserComponent> (&owner),
                                          messages = std::move (handover.waitingMessages)] {
            // The posted call runs after the constructor returns and impl is set. Each message
            // rechecks the flag and owner, so destruction partway through stops the rest.
            for (const auto& message : messages)
                if (*flag && safeOwner != nullptr)
                    safeOwner->impl->pageMessageArrived (message.data(), message.size());
        });
    }

    // Loads what the page should show now: the wanted page while shown (or always, with the
    // keep-loaded option), about:blank while hidden.
    void updatePage (bool force)
    {
        if (backend == nullptr)
            return;

        const bool shown = pageIsShown();
        // A kept page waits, loaded, for the component's first showing.
        if (keptPageWaiting && ! shown)
            return;
        keptPageWaiting = false;

        // Hidden with no wanted page gives an empty target and no load. With wanted "a.html",
        // hiding loads about:blank, and showing again loads a.html because it differs from the
        // requested about:blank.
        const auto target = shown ? wantedURL : juce::String (wantedURL.isEmpty() ? "" : blankPage);
        // Without force, a target already requested is not loaded again; goToURL forces, so asking
        // for the current URL reloads it.
        if (target.isEmpty() || (! force && target == requestedURL))
            return;

        requestedURL = target;
        backend->load (target);
    }

    //==========================================================================
    std::optional<Resource> resourceRequested (const juce::String& path) override
    {
        // With no provider every request gets no resource.
        if (const auto& provider = options.getResourceProvider())
            return provider (path);
        return std::nullopt;
    }

    // Parse failures are dropped without a reply.
    void pageMessageArrived (const char* utf8, std::size_t size) override
    {
        // Read to the shapes the page's script sends and no further: a general JSON tree of a
        // message built to be expensive (deep or wide nesting) would cost many times its text.
        if (const auto message = readPageMessage (utf8, size))
            pageMessageRead (utf8, size, *message);
    }

    void pageMessageRead (const char*, std::size_t, const PageMessage& message) override
    {
        // Navigation reports from the page script come first; invoke messages are ignored while
        // native integration is off.
        if (message.eventId == navigationRequestEventId)
            return pageStoppedNavigation (message.url, message.newWindow);

        if (message.eventId == "__juce__invoke" && options.isNativeIntegrationEnabled())
            invokeNativeFunction (message);
    }

    void pageStoppedNavigation (const juce::String& url, bool newWindow)
    {
        if (newWindow)
            return owner.newWindowAttemptingToLoad (url);

        // A refused navigation loads nothing.
        if (owner.pageAboutToLoad (url))
        {
            // Allowed: load it, without asking a second time when WebKit reports the load.
            approvedURL = url;
            // approvedURL lets navigationRequested pass this exact URL once without asking the
            // component again.
            wantedURL = url;
            requestedURL = url;
            if (backend != nullptr)
                backend->load (url);
        }
    }

    void invokeNativeFunction (const PageMessage& call)
    {
        const auto& name = call.functionName;
        const auto resultId = call.resultId;
        const auto& args = call.params;

        // The first entry with this name and a set function handles the call; entries with an
        // empty function are skipped.
        for (const auto& [functionName, function] : options.getNativeFunctions())
        {
            if (functionName.toString() != name || ! function)
                continue;

            juce::Component::SafePointer<WebBrowserComponent> safeOwner (&owner);
            // The function may call complete from any thread. Off the message thread, delivery is
            // posted there, and both guards are checked on delivery, so a result for a destroyed
            // component is dropped.
            auto complete = [safeOwner, flag = alive, resultId] (juce::var result) {
                auto deliver = [safeOwner, flag, resultId, r = std::move (result)] {
                    if (*flag && safeOwner != nullptr)
                        safeOwner->impl->completeNativeCall (resultId, r);
                };
                if (juce::MessageManager::getInstanceWithoutCreating() != nullptr
                    && juce::MessageManager::getInstance()->isThisTheMessageThread())
                    deliver();
                else
                    juce::MessageManager::callAsync (std::move (deliver));
            };
            // The page gets its answer only when the function calls complete.
            function (args, std::move (complete));
            return;
        }

        // An unknown name gets no completion, so the page's call is not answered.
        log ("warn", "webview: the page called an unknown native function");
    }

    // The page's resultId goes back as promiseId, which is how its script matches an answer to the
    // call waiting for it.
    void completeNativeCall (const juce::var& resultId, const juce::var& result)
    {
        // Completions reach the page whether or not it is visible: a hidden page is about:blank,
        // which has no one waiting.
        auto completion = [&resultId] (const juce::var& value) {
            auto* object = new juce::DynamicObject();
            object->setProperty ("promiseId", resultId);
            object->setProperty ("result", value);
            return juce::var (object);
        };

        // An answer the view cannot take now (earlier large answers still on their way) is
        // replaced by a short one the page understands, so its call never waits for ever.
        if (backend != nullptr && ! backend->emitToPage ("__juce__complete", completion (result)))
            backend->emitToPage ("__juce__complete", completion (options.getUndeliverableResult()));
    }

    bool navigationRequested (const juce::String& url) override
    {
        // A one-time pass: the approved URL goes through once and is cleared, so a later load of
        // the same URL asks again.
        if (approvedURL.isNotEmpty() && url == approvedURL)
        {
            approvedURL = {};
            return true;
        }
        // Navigations not approved beforehand are decided by the component's hook.
        return owner.pageAboutToLoad (url);
    }

    void newWindowRequested (const juce::String& url) override { owner.newWindowAttemptingToLoad (url); }
    void pageFinished (const juce::String& url) override { owner.pageFinishedLoading (url); }
    void loadFailed (const juce::String&, const juce::String& error) override { owner.pageLoadHadNetworkError (error); }
    void closeRequested() override { owner.windowCloseRequest(); }

    //==========================================================================
    void componentMovedOrResized (bool, bool) override
    {
        // The back end re-reads the owner's bounds whenever they change.
        if (backend != nullptr)
            backend->ownerGeometryChanged();
    }

    // Gaining or losing a window can change isShowing, so it is handled as a visibility change.
    void componentPeerChanged() override { visibilityMayHaveChanged(); }
    void componentVisibilityChanged() override { visibilityMayHaveChanged(); }

    void visibilityMayHaveChanged()
    {
        if (backend == nullptr)
            return;
        backend->ownerGeometryChanged();
        // Without force, only a change of target loads, so repeated notices with unchanged
        // visibility do nothing.
        updatePage (false);
    }

    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

    WebBrowserComponent& owner;
    const Options options;
    // Every callback handed out holds a copy of this pointer, so the flag outlives Impl and tells
    // them it is gone.
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
    std::unique_ptr<WebViewBackend> backend;
    // wantedURL is what goToURL asked for, requestedURL is what was last passed to load, and
    // approvedURL is a one-time pass for navigationRequested.
    juce::String wantedURL, requestedURL, approvedURL;
    // Set while a kept page waits, already loaded, for the first showing; cleared by the first
    // load decision.
    bool keptPageWaiting = false;
};

//==============================================================================
WebBrowserComponent::WebBrowserComponent (const Options& options)
    : impl (std::make_unique<Impl> (*this, options))
{
}

// Defined here, where Impl is complete, as the unique_ptr's destructor needs.
WebBrowserComponent::~WebBrowserComponent() = default;

juce::String WebBrowserComponent::getResourceProviderRoot() { return helperprotocol::resourceRoot; }

void WebBrowserComponent::goToURL (const juce::String& url) { impl->goToURL (url); }

void WebBrowserComponent::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object)
{
    impl->emitEvent (eventId, object);
}

void WebBrowserComponent::evaluateJavascript (const juce::String& script, EvaluationCallback callback)
{
    impl->evaluate (script, std::move (callback));
}

void WebBrowserComponent::setFileDropTarget (juce::FileDragAndDropTarget* target) { impl->dropTarget = target; }

void WebBrowserComponent::startFileDrag (const juce::String& fullPath, FileDragCallback done)
{
    impl->startFileDrag (fullPath, std::move (done));
}

namespace
{
juce::Point<int> pointIn (juce::Component& from, juce::FileDragAndDropTarget* target, int x, int y)
{
    // A target that is also a Component gets the point in its own coordinates; any other target
    // gets the component's.
    if (auto* component = dynamic_cast<juce::Component*> (target))
        return component->getLocalPoint (&from, juce::Point<int> (x, y));
    return { x, y };
}
} // namespace

bool WebBrowserComponent::isInterestedInFileDrag (const juce::StringArray& files)
{
    // Without a drop target the component takes no file drags.
    return impl->dropTarget != nullptr && impl->dropTarget->isInterestedInFileDrag (files);
}

void WebBrowserComponent::fileDragEnter (const juce::StringArray& files, int x, int y)
{
    if (auto* target = impl->dropTarget)
    {
        const auto p = pointIn (*this, target, x, y);
        target->fileDragEnter (files, p.x, p.y);
    }
}

void WebBrowserComponent::fileDragMove (const juce::StringArray& files, int x, int y)
{
    if (auto* target = impl->dropTarget)
    {
        const auto p = pointIn (*this, target, x, y);
        target->fileDragMove (files, p.x, p.y);
    }
}

void WebBrowserComponent::fileDragExit (const juce::StringArray& files)
{
    if (auto* target = impl->dropTarget)
        target->fileDragExit (files);
}

void WebBrowserComponent::filesDropped (const juce::StringArray& files, int x, int y)
{
    if (auto* target = impl->dropTarget)
    {
        const auto p = pointIn (*this, target, x, y);
        target->filesDropped (files, p.x, p.y);
    }
}

// Default hooks: every navigation is allowed and other notices are ignored; subclasses override
// what they need.
bool WebBrowserComponent::pageAboutToLoad (const juce::String&) { return true; }
void WebBrowserComponent::newWindowAttemptingToLoad (const juce::String&) {}
void WebBrowserComponent::pageFinishedLoading (const juce::String&) {}
bool WebBrowserComponent::pageLoadHadNetworkError (const juce::String&) { return true; }
void WebBrowserComponent::windowCloseRequest() {}
} // namespace quarvel
