// JUCE's X11 declarations (X11Symbols, XWindowSystem), for the error trap around the embedding's end.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "webview/LinuxWebViewBackend.h"

#include "webview/HelperProtocol.h"
#include "webview/NativeIntegrationScript.h"
#include "services/JsonText.h"
#include "services/Log.h"

#include <dlfcn.h>

namespace quarvel
{
namespace
{
namespace XErrorTrap
{
::Display* display = nullptr;
XErrorHandler previous = nullptr;
int holders = 0;

int handler (::Display* d, XErrorEvent* event)
{
    if (d == display)
        return 0;

    return previous != nullptr ? previous (d, event) : 0;
}

void hold (juce::X11Symbols& x11, ::Display* d)
{
    if (holders++ > 0)
        return;
    display = d;
    previous = x11.xSetErrorHandler (handler);
}

void release (juce::X11Symbols& x11)
{
    if (--holders > 0)
        return;
    // A handler set after ours (it calls ours for what is not its own) stays in place.
    const auto current = x11.xSetErrorHandler (previous);
    if (current != handler)
        x11.xSetErrorHandler (current);
    display = nullptr;
}
} // namespace XErrorTrap
} // namespace

/** While it lives, X errors on the framework's own display are ignored and every other error
    goes where it went before; it waits for the server's answers to what was asked meanwhile
    before it goes. A host that keeps the default X error handler ends on any error, and the
    framework's embedding asks the server about windows the host may already have destroyed, or
    about its own host window while it has none (a ConfigureNotify of the helper's window while
    the editor has no window of its own), so one of these lives as long as a view does. A
    standalone app of the framework ignores those errors the same way. Message thread. */
class LinuxWebViewBackend::IgnoredXErrors
{
public:
    IgnoredXErrors() : x11 (juce::X11Symbols::getInstance()), display (juce::XWindowSystem::getInstance()->getDisplay())
    {
        // Without a display (a tool that only reads the plug-in's description) there is nothing to trap.
        if (display != nullptr)
            XErrorTrap::hold (*x11, display);
    }

    ~IgnoredXErrors()
    {
        if (display == nullptr)
            return;
        x11->xSync (display, False);
        XErrorTrap::release (*x11);
    }

    juce::X11Symbols* const x11;
    ::Display* const display;

    JUCE_DECLARE_NON_COPYABLE (IgnoredXErrors)
};

using helperprotocol::FromHelper;
using helperprotocol::ToHelper;

std::unique_ptr<WebViewBackend> createPlatformWebViewBackend() { return std::make_unique<LinuxWebViewBackend>(); }

namespace
{
juce::File& helperOverride()
{
    static juce::File file;
    return file;
}

std::string utf8 (const juce::String& s) { return s.toStdString(); }

juce::String text (const std::string& s) { return juce::String::fromUTF8 (s.data(), static_cast<int> (s.size())); }

// Evaluation results come as JSON text of any value; "" stands for undefined.
juce::var parseResult (const std::string& json)
{
    if (json.empty())
        return {};
    juce::var wrapped;
    if (parseJson ("[" + text (json) + "]", wrapped) && wrapped.isArray() && wrapped.size() == 1)
        return wrapped[0];
    return {};
}
} // namespace

// Drags asked of the helper and not answered yet. Nothing waits for the answer: it arrives as
// a message like any other, and a drag the helper leaves unanswered is given up after a while.
class LinuxWebViewBackend::PendingDrags : private juce::Timer
{
public:
    ~PendingDrags() override { stopTimer(); }

    void add (std::uint64_t id, WebBrowserComponent::FileDragCallback done)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (mostDragAnswerMs);
        waiting[id] = { std::move (done), deadline };
        if (! isTimerRunning())
            startTimer (100);
    }

    void finish (std::uint64_t id, bool started)
    {
        const auto found = waiting.find (id);
        if (found == waiting.end())
            return; // given up already
        auto done = std::move (found->second.done);
        waiting.erase (found);
        if (waiting.empty())
            stopTimer();
        if (done)
            done (started);
    }

    void finishAll()
    {
        while (! waiting.empty())
            finish (waiting.begin()->first, false);
    }

private:
    struct Waiting
    {
        WebBrowserComponent::FileDragCallback done;
        juce::uint32 deadline = 0;
    };

    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounter();
        std::vector<std::uint64_t> late;
        for (const auto& [id, w] : waiting)
            if (now >= w.deadline)
                late.push_back (id);
        for (const auto id : late)
            finish (id, false);
    }

    std::map<std::uint64_t, Waiting> waiting;
};

LinuxWebViewBackend::ScopedHelperExecutable::ScopedHelperExecutable (const juce::File& f)
    : previous (std::exchange (helperOverride(), f))
{
}

LinuxWebViewBackend::ScopedHelperExecutable::~ScopedHelperExecutable() { helperOverride() = previous; }

juce::File LinuxWebViewBackend::defaultHelperExecutable()
{
    if (helperOverride() != juce::File())
        return helperOverride();

    Dl_info info {};
    if (::dladdr (reinterpret_cast<const void*> (&createPlatformWebViewBackend), &info) != 0 && info.dli_fname != nullptr)
        return juce::File (juce::CharPointer_UTF8 (info.dli_fname)).getSiblingFile ("quarvel-webhelper");

    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("quarvel-webhelper");
}

LinuxWebViewBackend::LinuxWebViewBackend()
    : xErrorsIgnored (std::make_unique<IgnoredXErrors>()), drags (std::make_unique<PendingDrags>())
{
}

LinuxWebViewBackend::~LinuxWebViewBackend()
{
    releaseEmbeddedWindow();
    helper.reset();
}

void LinuxWebViewBackend::releaseEmbeddedWindow()
{
    if (embedded == nullptr)
        return;

    // A host that closes its window before deleting the editor has already taken the embedding
    // windows down with it, so the XDestroyWindow calls with which XEmbedComponent lets go of them
    // fail with BadWindow; under a host's default X error handler that ends the host.
    const IgnoredXErrors ignored;

    if (owner != nullptr)
        owner->removeChildComponent (embedded.get());

    embedded.reset();
}

void LinuxWebViewBackend::embedWindow()
{
    if (plugWindow == 0 || embedded != nullptr || owner == nullptr)
        return;
    embedded = std::make_unique<juce::XEmbedComponent> (plugWindow, true, false);
    owner->addAndMakeVisible (*embedded);
    ownerGeometryChanged();
}

bool LinuxWebViewBackend::plugWindowExists() const
{
    // Asking about a window that is gone is an X error.
    const IgnoredXErrors ignored;
    if (ignored.display == nullptr || plugWindow == 0)
        return false;

    XWindowAttributes attributes {};
    return ignored.x11->xGetWindowAttributes (ignored.display, static_cast<::Window> (plugWindow), &attributes) != 0;
}

bool LinuxWebViewBackend::moveTo (juce::Component& newOwner, Client& newClient)
{
    if (! isRunning())
        return false;

    // The helper's window outlives its embedding (it ignores the close that being let go
    // sends it), so the next owner embeds the same window with the page still in it. A host
    // that closed its window before deleting the editor took the helper's window down with it:
    // that view cannot move on.
    if (! plugWindowExists())
        return false;
    releaseEmbeddedWindow();
    owner = &newOwner;
    client = &newClient;
    embedWindow();
    return true;
}

pid_t LinuxWebViewBackend::getHelperProcessId() const { return helper != nullptr ? helper->getProcessId() : 0; }

int LinuxWebViewBackend::countMessagesWaiting() const { return helper != nullptr ? helper->countMessagesWaiting() : 0; }

void LinuxWebViewBackend::attach (juce::Component& ownerIn, Client& clientIn, const juce::String& documentStartScript)
{
    owner = &ownerIn;
    client = &clientIn;

    WebHelperProcess::Callbacks callbacks;
    callbacks.onMessage = [this] (const PipeMessage& m) { handle (m); };
    callbacks.onPageMessageRead = [this] (const PipeMessage& m, const PageMessage& read) {
        if (client != nullptr)
            client->pageMessageRead (m.field (0).data(), m.field (0).size(), read);
    };
    callbacks.onEnded = [this] (const juce::String& why) { helperEnded (why); };

    juce::String error;
    helper = WebHelperProcess::launch (defaultHelperExecutable(), std::move (callbacks), error);
    if (helper == nullptr)
    {
        log ("error", "webview: " + error);
        return;
    }

#if JUCE_DEBUG
    const std::string developerTools = "1";
#else
    const std::string developerTools = "0";
#endif
    send (static_cast<std::uint8_t> (ToHelper::start),
          { utf8 (documentStartScript), developerTools, WebHelperProcess::rendering().softwareOnly ? "software" : "default" });
}

bool LinuxWebViewBackend::send (std::uint8_t type, std::vector<std::string> fields)
{
    return helper != nullptr && helper->send ({ type, std::move (fields) });
}

bool LinuxWebViewBackend::emitToPage (const juce::String& eventId, const juce::var& payload)
{
    return send (static_cast<std::uint8_t> (ToHelper::evaluate), { "0", utf8 (eventDeliveryScript (eventId, payload)) });
}

void LinuxWebViewBackend::load (const juce::String& url)
{
    send (static_cast<std::uint8_t> (ToHelper::load), { utf8 (url) });
}

void LinuxWebViewBackend::evaluate (const juce::String& script, WebBrowserComponent::EvaluationCallback callback)
{
    if (! callback)
    {
        send (static_cast<std::uint8_t> (ToHelper::evaluate), { "0", utf8 (script) });
        return;
    }

    if (helper == nullptr)
    {
        callback (WebBrowserComponent::EvaluationResult (WebBrowserComponent::EvaluationResult::Error { "the web view is not running" }));
        return;
    }

    const auto id = nextEvaluationId++;
    evaluations[id] = std::move (callback);
    if (! send (static_cast<std::uint8_t> (ToHelper::evaluate), { std::to_string (id), utf8 (script) }))
    {
        auto refused = std::move (evaluations[id]);
        evaluations.erase (id);
        refused (WebBrowserComponent::EvaluationResult (WebBrowserComponent::EvaluationResult::Error { "the web view is busy" }));
    }
}

void LinuxWebViewBackend::ownerGeometryChanged()
{
    if (embedded == nullptr || owner == nullptr)
        return;
    embedded->setBounds (owner->getLocalBounds());
    // The embedded window follows only its own component's moves, not its parents'.
    embedded->updateEmbeddedBounds();
}

void LinuxWebViewBackend::startFileDrag (const juce::String& fullPath, WebBrowserComponent::FileDragCallback done)
{
    if (helper == nullptr)
    {
        if (done)
            done (false);
        return;
    }

    // The helper may be busy, stopped or slow to be scheduled; a host's whole interface stops
    // while its message thread waits, so the answer comes back as a message instead.
    const auto id = nextDragId++;
    drags->add (id, std::move (done));
    send (static_cast<std::uint8_t> (ToHelper::startDrag), { std::to_string (id), utf8 (fullPath) });
}

void LinuxWebViewBackend::handle (const PipeMessage& m)
{
    switch (static_cast<FromHelper> (m.type))
    {
        case FromHelper::ready:
        {
            const auto windowId = std::strtoul (m.field (0).c_str(), nullptr, 10);
            if (windowId == 0 || plugWindow != 0)
                return;
            plugWindow = windowId;
            embedWindow();
            return;
        }

        case FromHelper::resourceRequest:
        {
            const auto resource = client->resourceRequested (text (m.field (1)));
            if (! resource)
            {
                send (static_cast<std::uint8_t> (ToHelper::resource), { m.field (0), "0", "", "" });
                return;
            }
            std::string bytes (reinterpret_cast<const char*> (resource->data.data()), resource->data.size());
            send (static_cast<std::uint8_t> (ToHelper::resource),
                  { m.field (0), "1", utf8 (resource->mimeType), std::move (bytes) });
            return;
        }

        case FromHelper::pageMessage:
            client->pageMessageArrived (m.field (0).data(), m.field (0).size());
            return;

        case FromHelper::navigationRequest:
        {
            const auto allowed = client->navigationRequested (text (m.field (1)));
            send (static_cast<std::uint8_t> (ToHelper::navigationDecision), { m.field (0), allowed ? "1" : "0" });
            return;
        }

        case FromHelper::newWindowRequest:
            client->newWindowRequested (text (m.field (0)));
            return;

        case FromHelper::evaluationResult:
        {
            const auto found = evaluations.find (std::strtoull (m.field (0).c_str(), nullptr, 10));
            if (found == evaluations.end())
                return;
            auto callback = std::move (found->second);
            evaluations.erase (found);
            if (m.field (1) == "1")
                callback (WebBrowserComponent::EvaluationResult (parseResult (m.field (2))));
            else
                callback (WebBrowserComponent::EvaluationResult (WebBrowserComponent::EvaluationResult::Error { text (m.field (2)) }));
            return;
        }

        case FromHelper::pageFinished:
            client->pageFinished (text (m.field (0)));
            return;

        case FromHelper::loadFailed:
            client->loadFailed (text (m.field (0)), text (m.field (1)));
            return;

        case FromHelper::closeRequest:
            client->closeRequested();
            return;

        case FromHelper::dragResult:
            drags->finish (std::strtoull (m.field (0).c_str(), nullptr, 10), m.field (1) == "1");
            return;

        case FromHelper::pageProcessEnded:
        {
            const auto why = oneLine (text (m.field (0))).substring (0, 40);
            if (m.field (1) == "1")
                log ("warn", "webview: the page's process " + why + "; reloading the page");
            else
                log ("error", "webview: the page's process " + why + " again; showing a message instead of reloading it");
            return;
        }
    }
}

void LinuxWebViewBackend::helperEnded (const juce::String& why)
{
    ended = true;
    log ("warn", "webview: " + why);
    releaseEmbeddedWindow();

    auto waiting = std::exchange (evaluations, {});
    for (auto& [id, callback] : waiting)
        callback (WebBrowserComponent::EvaluationResult (WebBrowserComponent::EvaluationResult::Error { why }));

    drags->finishAll();
}
} // namespace quarvel
