#pragma once

#include "webview/PageMessage.h"
#include "webview/WebBrowserComponent.h"

#include <functional>
#include <memory>

namespace quarvel
{
/** What carries a WebBrowserComponent's page: a WebKit helper process on Linux, or a stand-in in
    unit tests. The component keeps the page-side contract (native functions, events, navigation
    rules); a back end only moves scripts, messages and resources. Message thread only. */
class WebViewBackend
{
public:
    /** Calls from the back end to its component, always on the message thread. */
    class Client
    {
    public:
        virtual ~Client() = default;

        /** A resource below the provider root; path begins with "/". */
        virtual std::optional<WebBrowserComponent::Resource> resourceRequested (const juce::String& path) = 0;
        /** JSON text the page's native-integration script posted ({"eventId", "payload"}), as
            UTF-8 bytes: read where they lie, since a call's arguments can be tens of megabytes. */
        virtual void pageMessageArrived (const char* utf8, std::size_t size) = 0;
        /** The same, already read (a large message, read off the message thread); by default
            it is read again from its text. */
        virtual void pageMessageRead (const char* utf8, std::size_t size, const PageMessage& message)
        {
            juce::ignoreUnused (message);
            pageMessageArrived (utf8, size);
        }
        /** Every navigation of the main frame, from the page or from us; true allows it. */
        virtual bool navigationRequested (const juce::String& url) = 0;
        virtual void newWindowRequested (const juce::String& url) = 0;
        virtual void pageFinished (const juce::String& url) = 0;
        virtual void loadFailed (const juce::String& url, const juce::String& error) = 0;
        virtual void closeRequested() = 0;
    };

    virtual ~WebViewBackend() = default;

    /** Called once, before anything else: where to put the view and whom to tell. The back end
        may add child components to the owner and must remove them in its destructor. */
    virtual void attach (juce::Component& owner, Client& client, const juce::String& documentStartScript) = 0;

    virtual void load (const juce::String& url) = 0;
    virtual void evaluate (const juce::String& script, WebBrowserComponent::EvaluationCallback callback) = 0;

    /** Delivers an event to the page's listeners; by default through a script. False when the
        back end could not take it now (too much is still on its way to the page). */
    virtual bool emitToPage (const juce::String& eventId, const juce::var& payload);

    /** The owner moved, resized, or changed visibility or window. */
    virtual void ownerGeometryChanged() = 0;

    /** Moves the running view, its page kept, to another owner and client (a window's view
        handed on to the next window); false when this back end cannot, and nothing changed. */
    virtual bool moveTo (juce::Component& newOwner, Client& newClient)
    {
        juce::ignoreUnused (newOwner, newClient);
        return false;
    }

    /** False once the view has ended for good (its process gone). */
    virtual bool isRunning() const { return true; }

    /** Asks the view to start the operating system's drag of one file. Returns at once; done
        runs later on the message thread with whether the drag started (at most once, and not
        after the back end is gone). */
    virtual void startFileDrag (const juce::String& fullPath, WebBrowserComponent::FileDragCallback done) = 0;
};

/** Makes the back end for each new WebBrowserComponent. */
using WebViewBackendFactory = std::function<std::unique_ptr<WebViewBackend>()>;

/** The back end of this platform (the WebKit helper on Linux). */
std::unique_ptr<WebViewBackend> createPlatformWebViewBackend();

/** Replaces the factory for as long as it lives (tests); message thread only, not nested. */
class ScopedWebViewBackendFactory
{
public:
    explicit ScopedWebViewBackendFactory (WebViewBackendFactory factory);
    ~ScopedWebViewBackendFactory();

    static std::unique_ptr<WebViewBackend> create();

private:
    WebViewBackendFactory previous;
    JUCE_DECLARE_NON_COPYABLE (ScopedWebViewBackendFactory)
};
} // namespace quarvel
