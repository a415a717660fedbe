// The real back end: our WebKitGTK helper on the test session's virtual display.

// gtest before X11's macros (None, Bool), which JUCE's X11 declarations bring in to make and count
// X errors on its display.
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "webview/LinuxWebViewBackend.h"
#include "webview/WebHelperProcess.h"
#include "webview/HelperProtocol.h"
#include "support/MessagePump.h"
#include "support/TempDataHome.h"

#include <algorithm>
#include <csignal>
#include <map>
#include <optional>
#include <vector>
#include <sys/wait.h>

using quarvel::LinuxWebViewBackend;
using quarvel::WebBrowserComponent;
using quarvel::test::pumpMessagesUntil;

namespace
{
// Every test compares URLs against this prefix: the page is loaded at it, the resource provider
// serves everything under it, and the view's decision and finish handlers treat a URL as "ours"
// only when it starts with it.
const juce::String root = WebBrowserComponent::getResourceProviderRoot();
// Each wait on the helper, the page or the X server may last this long before the test counts it
// as failed; it also bounds each evaluate() call.
constexpr int pageTimeoutMs = 15000;

// The page every test loads: a link outside, a new-window link and a form are ready to click.
constexpr const char* testPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>test</title></head><body>
<a id="outside" href="%OUTSIDE%">outside</a>
<a id="inside" href="juce://juce.backend/second">inside</a>
<a id="blank" href="juce://juce.backend/third" target="_blank">blank</a>
<a id="file" href="file:///etc/hostname">file</a>
<form id="form" action="%OUTSIDE%" method="get"><input name="q" value="1"></form>
</body></html>)html";

// What the page does once loaded: it calls "ping" through the native-integration contract and
// reports the answer with "report". Run by the view after every load of one of our pages, since
// the helper's content policy lets only the shipped page's own script run inside a page.
constexpr const char* pageScript = R"js(
  window.received = [];
  const backend = window.__JUCE__.backend;
  backend.addEventListener ("pageEvent", (payload) => window.received.push (payload));
  backend.addEventListener ("__juce__complete", ({ promiseId, result }) => {
    if (promiseId === 1) backend.emitEvent ("__juce__invoke", { name: "report", params: [result, location.href], resultId: 2 });
  });
  backend.emitEvent ("__juce__invoke", { name: "ping", params: ["from page", 2], resultId: 1 });
  true
)js";

// A view that records every decision the backend asks of it, so the tests can check what was
// asked, what opened in a new window and what finished loading.
class RealView : public WebBrowserComponent
{
public:
    using WebBrowserComponent::WebBrowserComponent;

    // Every URL the backend asks about is appended to asked before the answer is given, so a
    // refused navigation still shows up there.
    bool pageAboutToLoad (const juce::String& url) override
    {
        asked.add (url);
        // Only pages under the root and about:blank are allowed unless a test sets
        // allowEverything; the outside link, the form and the file link are refused by default.
        return allowEverything || url.startsWith (root) || url == "about:blank";
    }
    // New-window requests are only recorded; nothing here opens a window.
    void newWindowAttemptingToLoad (const juce::String& url) override { newWindows.add (url); }
    void pageFinishedLoading (const juce::String& url) override
    {
        // Loads of about:blank are recorded too; the hidden-view test waits for that entry.
        finished.add (url);
        // The script runs only on our own pages, so reports grows by one for each load of a root
        // page and never for about:blank.
        if (url.startsWith (root))
            evaluateJavascript (pageScript, {});
    }

    // Set by a test to make the component agree to every navigation, so that whatever still stays
    // blocked is refused by the helper itself.
    bool allowEverything = false;
    // Plain StringArrays filled on the message thread and read by the test between pumps.
    juce::StringArray asked, newWindows, finished;
};

// A loopback listener that counts connection attempts: a refused navigation must make none.
class LoopbackListener : private juce::Thread
{
public:
    // Port 0 lets the system pick a free loopback port, so parallel test processes never collide;
    // url() reports the port that was actually bound.
    LoopbackListener() : juce::Thread ("listener")
    {
        socket.createListener (0, "127.0.0.1");
        startThread();
    }
    ~LoopbackListener() override
    {
        // The thread is told to exit first so that, once close() wakes waitForNextConnection, the
        // loop ends instead of waiting again.
        signalThreadShouldExit();
        socket.close();
        stopThread (2000);
    }
    // With a trailing slash, so it compares equal to the URL the page reports after a click on the
    // outside link.
    juce::String url() const { return "http://127.0.0.1:" + juce::String (socket.getBoundPort()) + "/"; }
    // Atomic because the listener thread increments it while the test thread reads it.
    std::atomic<int> connections { 0 };

private:
    // Each accepted client is counted and then closed at once by the unique_ptr; no request is
    // read or answered.
    void run() override
    {
        while (! threadShouldExit())
            if (std::unique_ptr<juce::StreamingSocket> client { socket.waitForNextConnection() })
                ++connections;
    }
    juce::StreamingSocket socket;
};

// Fixture shared by most tests: it points the backend factory at the real helper executable, owns
// the loopback listener and collects what the page asked for and reported.
class LinuxWebViewTest : public testing::Test
{
protected:
    // The factory runs once for each view that is created and stores a raw pointer to the backend
    // it made. With two views open, backend points at the later one, and it is valid only while
    // that view lives.
    LinuxWebViewTest()
        : factory ([this] {
              auto b = std::make_unique<LinuxWebViewBackend>();
              backend = b.get();
              return b;
          })
    {
    }

    // Builds a view that serves testPage for every path, answers the page's "ping" and "report"
    // calls, shows it on the desktop and starts loading the root.
    std::unique_ptr<RealView> openView (WebBrowserComponent::Options options = {})
    {
        // Sends the outside link and the form at the loopback listener, so any traffic they cause
        // is counted.
        const auto page = juce::String (testPage).replace ("%OUTSIDE%", listener.url());
        options = options.withNativeIntegrationEnabled()
                      .withResourceProvider ([this, page] (const juce::String& path) -> std::optional<WebBrowserComponent::Resource> {
                          // Every path the provider is asked for is recorded; the first test
                          // expects "/" among them.
                          paths.add (path);
                          WebBrowserComponent::Resource r;
                          r.mimeType = "text/html";
                          // The page is ASCII apart from its markup, so copying each char of the
                          // UTF-8 string into bytes gives the exact body.
                          const auto utf8 = page.toStdString();
                          for (auto c : utf8)
                              r.data.push_back (static_cast<std::byte> (c));
                          return r;
                      })
                      .withNativeFunction ("ping", [] (const juce::Array<juce::var>& args, auto complete) {
                          // With the script's parameters "from page" and 2 the answer is "pong:
                          // from page 2".
                          complete ("pong: " + args[0].toString() + " " + args[1].toString());
                      })
                      .withNativeFunction ("report", [this] (const juce::Array<juce::var>& args, auto complete) {
                          // Records the answer to ping together with the page's address, for
                          // example "pong: from page 2 @ " + root; the report call itself
                          // completes with void.
                          reports.add (args[0].toString() + " @ " + args[1].toString());
                          complete (juce::var());
                      });

        // The view is given its own temporary desktop window so the helper has a window to embed
        // into before the root is loaded.
        auto view = std::make_unique<RealView> (options);
        view->setBounds (0, 0, 640, 480);
        view->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        view->setVisible (true);
        view->goToURL (root);
        return view;
    }

    // Runs a script and pumps messages until its callback arrives. It gives void on a timeout and
    // "error: " plus the message on a script error, also copying that message into *error when one
    // is passed.
    juce::var evaluate (WebBrowserComponent& view, const juce::String& script, juce::String* error = nullptr)
    {
        std::optional<WebBrowserComponent::EvaluationResult> outcome;
        view.evaluateJavascript (script, [&] (WebBrowserComponent::EvaluationResult r) { outcome = std::move (r); });
        // The script is streamed after the failure so a timeout names the call that hung.
        EXPECT_TRUE (pumpMessagesUntil ([&] { return outcome.has_value(); }, pageTimeoutMs)) << script;
        if (! outcome)
            return {};
        if (outcome->getError() != nullptr)
        {
            if (error != nullptr)
                *error = outcome->getError()->message;
            return "error: " + outcome->getError()->message;
        }
        return *outcome->getResult();
    }

    // Signal 0 only checks that the process exists. The pid > 0 guard matters because kill with 0
    // or a negative pid addresses process groups rather than one process.
    static bool processExists (pid_t pid) { return pid > 0 && ::kill (pid, 0) == 0; }

    // Declared before the factory and the listener, so the helper path is set before any view is
    // made and is reset last.
    LinuxWebViewBackend::ScopedHelperExecutable helperPath { juce::File (QUARVEL_WEBHELPER_PATH) };
    quarvel::ScopedWebViewBackendFactory factory;
    // Not owned; set by the factory lambda each time a view is created.
    LinuxWebViewBackend* backend = nullptr;
    LoopbackListener listener;
    // paths holds the provider's requests; reports holds one entry per "report" call from the
    // page.
    juce::StringArray paths, reports;
};
} // namespace

TEST_F (LinuxWebViewTest, thePageIsServedByTheProviderAndItsNativeCallIsAnswered)
{
    auto view = openView();
    // The first report proves the whole round trip: the page was served, the script ran, ping was
    // answered, and the answer came back through report.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! reports.isEmpty(); }, pageTimeoutMs));
    EXPECT_EQ (reports[0], "pong: from page 2 @ " + root);
    // Loading the root asks the provider for "/".
    EXPECT_TRUE (paths.contains ("/"));
    // The page's native call can arrive before the helper reports the load finished.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return backend->isEmbedded(); }, pageTimeoutMs));
    // The page's report can arrive before the finished notification, so this has to be waited for
    // separately.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return view->finished.contains (root); }, pageTimeoutMs));
}

TEST_F (LinuxWebViewTest, evaluateJavascriptGivesValuesUndefinedAndErrors)
{
    auto view = openView();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! reports.isEmpty(); }, pageTimeoutMs));

    EXPECT_EQ (static_cast<int> (evaluate (*view, "40 + 2")), 42);
    // The JS escapes and the UTF-8 bytes name the same two non-ASCII characters, one of them
    // beyond U+FFFF. This checks that text with a surrogate pair survives the trip from the page.
    EXPECT_EQ (evaluate (*view, "'caf\\u00e9 \\u{1F3B9}'").toString(), juce::String::fromUTF8 ("caf\xc3\xa9 \xf0\x9f\x8e\xb9"));
    // Objects and arrays come back as vars, which JSON::toString writes in a single line with this
    // exact spacing.
    EXPECT_EQ (juce::JSON::toString (evaluate (*view, "({ a: [1, 'x'] })"), true), R"({"a": [1, "x"]})");
    // undefined arrives as a void var, not as an error or an empty string.
    EXPECT_TRUE (evaluate (*view, "undefined").isVoid());
    EXPECT_EQ (evaluate (*view, "location.origin").toString(), "juce://juce.backend");

    juce::String error;
    // A ReferenceError is reported through the error pointer, and its message names the missing
    // identifier.
    evaluate (*view, "notDefinedAnywhere.x", &error);
    EXPECT_TRUE (error.contains ("notDefinedAnywhere")) << error;
}

TEST_F (LinuxWebViewTest, eventsReachThePageListenersAsTheyWereSent)
{
    auto view = openView();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! reports.isEmpty(); }, pageTimeoutMs));

    // The name holds a quote, a backslash, a newline and characters that need escaping if the
    // event is written into script text; the payload must arrive unchanged.
    const auto name = juce::String::fromUTF8 ("quote\" back\\slash\nline \xe2\x80\xa8 \xc3\xa9 \xf0\x9f\x8e\xb9");
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("name", name);
    payload->setProperty ("bpm", 97.5);
    // The view is still visible from openView, so the event is delivered to the page's listener.
    view->emitEventIfBrowserIsVisible ("pageEvent", juce::var (payload));

    // The event is sent before this evaluation is queued, so the page is expected to have stored
    // it by the time the script reads window.received.
    const auto received = evaluate (*view, "window.received");
    ASSERT_EQ (received.size(), 1);
    EXPECT_EQ (received[0]["name"].toString(), name);
    EXPECT_EQ (static_cast<double> (received[0]["bpm"]), 97.5);
}

TEST_F (LinuxWebViewTest, aRefusedLinkNavigatesNowhereAndMakesNoNetworkTraffic)
{
    auto view = openView();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! reports.isEmpty(); }, pageTimeoutMs));
    // Clears the decision made for the initial root load, so asked[0] and asked[1] come from the
    // two clicks.
    view->asked.clear();

    // A GET form adds its field to the URL, so the second decision starts with the listener's URL
    // instead of equalling it.
    evaluate (*view, "document.getElementById ('outside').click(); document.getElementById ('form').requestSubmit(); true");
    ASSERT_TRUE (pumpMessagesUntil ([&] { return view->asked.size() >= 2; }, pageTimeoutMs));
    // After both decisions, an extra half second gives any connection that slipped through time to
    // reach the listener.
    quarvel::test::pumpMessagesFor (500);

    EXPECT_EQ (view->asked[0], listener.url());
    EXPECT_TRUE (view->asked[1].startsWith (listener.url()));
    EXPECT_EQ (evaluate (*view, "location.href").toString(), root);
    EXPECT_EQ (listener.connections.load(), 0);
}

TEST_F (LinuxWebViewTest, theHelperLoadsNothingButOurSchemeEvenWhenTheComponentAllowsIt)
{
    auto view = openView();
    // The component now allows everything, so any load that is still refused is refused by the
    // helper's own policy.
    view->allowEverything = true;
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! reports.isEmpty(); }, pageTimeoutMs));

    evaluate (*view, "document.getElementById ('outside').click(); true");
    // Each click is waited for until the component has been asked, which shows the click reached
    // the decision step.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return view->asked.contains (listener.url()); }, pageTimeoutMs));
    evaluate (*view, "document.getElementById ('file').click(); true");
    ASSERT_TRUE (pumpMessagesUntil ([&] { return view->asked.contains ("file:///etc/hostname"); }, pageTimeoutMs));
    // Assigning location directly takes a path other than a link click, and it must be refused all
    // the same.
    evaluate (*view, "location.href = 'file:///etc/hostname'; true");
    quarvel::test::pumpMessagesFor (500);

    // After all three attempts the page is still at the root, and the listener saw no connection.
    EXPECT_EQ (evaluate (*view, "location.href").toString(), root);
    EXPECT_EQ (listener.connections.load(), 0);
}

// Resource hints are outside the page's content rules: a preconnect once opened TCP and TLS
// connections to any address the page named.
TEST_F (LinuxWebViewTest, aPagesPreconnectAndPrefetchHintsReachNoListeningLoopbackPort)
{
    auto view = openView();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! reports.isEmpty(); }, pageTimeoutMs));

    const auto http = listener.url();
    // The same port is tried over http, https and by host name, so a hint is not missed just
    // because of the scheme or the address form.
    const auto https = http.replace ("http://", "https://");
    const auto named = http.replace ("127.0.0.1", "localhost");
    // Adds 12 link elements: 3 addresses times 4 kinds of hint, each placed in the document head.
    evaluate (*view, "for (const href of " + juce::JSON::toString (juce::StringArray { http, https, named }, true) + ")"
                                                                                                                     "  for (const rel of ['preconnect', 'dns-prefetch', 'prefetch', 'preload']) {"
                                                                                                                     "    const link = document.createElement ('link');"
                                                                                                                     "    link.rel = rel; link.href = href; link.as = 'fetch'; link.crossOrigin = 'anonymous';"
                                                                                                                     "    document.head.appendChild (link);"
                                                                                                                     "  }"
                                                                                                                     "true");
    // Hints load in the background with no decision to wait for, so the test can only give them
    // three seconds to connect.
    quarvel::test::pumpMessagesFor (3000);

    EXPECT_EQ (listener.connections.load(), 0);
    EXPECT_EQ (evaluate (*view, "location.href").toString(), root);
}

TEST_F (LinuxWebViewTest, linksInsideTheRootNavigateAfterOneDecision)
{
    auto view = openView();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! reports.isEmpty(); }, pageTimeoutMs));
    // Clears the root load, so only the click's decisions are left in asked.
    view->asked.clear();

    evaluate (*view, "document.getElementById ('inside').click(); true");
    // A second report means the second page loaded and its own copy of the script ran.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return reports.size() >= 2; }, pageTimeoutMs));
    EXPECT_EQ (reports[1], "pong: from page 2 @ " + root + "second");
    // Exactly one decision was asked, for root + "second", and the page's later load asked nothing
    // more.
    EXPECT_EQ (view->asked.joinIntoString (" "), root + "second");
}

TEST_F (LinuxWebViewTest, newWindowsAreReportedAndNeverOpened)
{
    auto view = openView();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! reports.isEmpty(); }, pageTimeoutMs));

    // One request comes from a target="_blank" link and one from window.open to the listener; both
    // must only be reported.
    evaluate (*view, "document.getElementById ('blank').click(); window.open ('" + listener.url() + "popup'); true");
    ASSERT_TRUE (pumpMessagesUntil ([&] { return view->newWindows.size() >= 2; }, pageTimeoutMs));
    EXPECT_TRUE (view->newWindows.contains (root + "third"));
    EXPECT_TRUE (view->newWindows.contains (listener.url() + "popup"));
    // The page stays where it was, and the popup address is never fetched.
    EXPECT_EQ (evaluate (*view, "location.href").toString(), root);
    EXPECT_EQ (listener.connections.load(), 0);
}

TEST_F (LinuxWebViewTest, theHiddenViewShowsAboutBlankAndThePageReturnsWhenShown)
{
    auto view = openView();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! reports.isEmpty(); }, pageTimeoutMs));

    // Hiding the view makes the backend show about:blank, which appears in finished.
    view->setVisible (false);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return view->finished.contains ("about:blank"); }, pageTimeoutMs));
    view->setVisible (true);
    // Showing the view again reloads the root, and its script runs again, which makes a second
    // report.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return reports.size() >= 2; }, pageTimeoutMs));
    EXPECT_EQ (evaluate (*view, "location.href").toString(), root);
}

// The view is moved into a parent window that leaves the desktop before the view itself is
// destroyed.
TEST_F (LinuxWebViewTest, aHostThatDestroysTheWindowBeforeTheViewLeavesUsRunning)
{
    // Some hosts close the plug-in window first and delete the editor afterwards.
    juce::Component window;
    window.setBounds (0, 0, 640, 480);
    auto view = openView();
    // The view leaves its own desktop window and becomes a child of the host-like window.
    view->removeFromDesktop();
    window.addAndMakeVisible (*view);
    window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window.setVisible (true);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! reports.isEmpty(); }, pageTimeoutMs));
    // The pid is read while the backend exists, because the backend is gone after view.reset().
    const auto pid = backend->getHelperProcessId();

    window.removeFromDesktop();
    quarvel::test::pumpMessagesFor (500);
    view.reset();
    quarvel::test::pumpMessagesFor (500);
    // The helper has ended and been reaped even though its window's parent went away first.
    EXPECT_FALSE (processExists (pid));
}

TEST (LinuxWebViewErrors, anXErrorOnTheFrameworksDisplayWhileAViewLivesLeavesUsRunningAndTheHostsHandlerIsBackAfter)
{
    // JUCE's embedding asks about its own host window even while it has none (window 0), as
    // when the helper's window is configured while the editor has no window; a host's default
    // handler ends the process on that error.
    static int hostSaw = 0;
    // The X11 wrapper and the display used here are the ones JUCE already uses, so errors raised
    // here reach the same handler the backend installs.
    auto* x11 = juce::X11Symbols::getInstance();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    ASSERT_NE (display, nullptr);
    // This handler plays the host's default handler; a lambda with no capture can become the
    // function pointer, which is why the counter is static.
    const auto before = x11->xSetErrorHandler ([] (::Display*, XErrorEvent*) -> int {
        ++hostSaw;
        return 0;
    });
    // Asking for the attributes of window 0 raises an X error. xSync waits for the server's reply,
    // so the error is handled before the counter is checked.
    const auto askAboutNoWindow = [&] {
        XWindowAttributes attributes {};
        x11->xGetWindowAttributes (display, 0, &attributes);
        x11->xSync (display, False);
    };

    {
        // While a backend exists, its own handler is expected to take the error, so the host's
        // handler sees nothing.
        LinuxWebViewBackend view;
        askAboutNoWindow();
        EXPECT_EQ (hostSaw, 0);
        {
            // A second backend is created and destroyed; its end must leave the first one's
            // handling in place.
            LinuxWebViewBackend another;
        }
        askAboutNoWindow();
        EXPECT_EQ (hostSaw, 0) << "a second view going ends nothing for the first";
    }
    askAboutNoWindow();
    // Once both backends are gone, the handler installed before them gets the error again.
    EXPECT_EQ (hostSaw, 1) << "with no view left the host's own handler is back";
    // Puts back whatever handler was installed before the test, so later tests run with it.
    x11->xSetErrorHandler (before);
}

TEST_F (LinuxWebViewTest, closingTheViewEndsTheHelper)
{
    pid_t pid = 0;
    {
        auto view = openView();
        ASSERT_TRUE (pumpMessagesUntil ([&] { return ! reports.isEmpty(); }, pageTimeoutMs));
        pid = backend->getHelperProcessId();
        ASSERT_TRUE (processExists (pid));
    }
    // The process is gone rather than a zombie, so it was also waited for after it ended.
    EXPECT_FALSE (processExists (pid)); // reaped, not a zombie
}

TEST_F (LinuxWebViewTest, aBrokenStreamEndsTheHelperAndNotUs)
{
    // Two byte sequences that the real helper must reject as input. Each gets a freshly launched
    // helper, because the first is expected to end.
    for (const auto& bytes : { std::string ("\xff\xff\xff\xff", 4), std::string ("\x01\x00\x00\x00\x63", 5) })
    {
        bool ended = false;
        quarvel::WebHelperProcess::Callbacks callbacks;
        callbacks.onEnded = [&] (const juce::String&) { ended = true; };
        juce::String error;
        auto helper = quarvel::WebHelperProcess::launch (juce::File (QUARVEL_WEBHELPER_PATH), callbacks, error);
        ASSERT_NE (helper, nullptr) << error;
        // Writes the bytes straight to the helper, bypassing the framing that send() applies.
        helper->sendRawBytesForTesting (bytes);
        EXPECT_TRUE (pumpMessagesUntil ([&] { return ended; }, pageTimeoutMs));
    }
}

TEST_F (LinuxWebViewTest, aHelperSendingAMalformedFrameIsEndedAndReported)
{
    const juce::File fake = juce::File::createTempFile ("fake-helper");
    // The script writes to descriptor 3, the end the host reads frames from, then sleeps. Its
    // ending can therefore only come from the host's reaction, not from the script exiting.
    fake.replaceWithText ("#!/bin/sh\nprintf '\\377\\377\\377\\377' >&3\nexec sleep 30\n", false, false, "\n");
    fake.setExecutePermission (true);

    bool ended = false;
    juce::String why;
    quarvel::WebHelperProcess::Callbacks callbacks;
    callbacks.onEnded = [&] (const juce::String& w) { ended = true; why = w; };
    juce::String error;
    auto helper = quarvel::WebHelperProcess::launch (fake, callbacks, error);
    ASSERT_NE (helper, nullptr) << error;
    EXPECT_TRUE (pumpMessagesUntil ([&] { return ended; }, pageTimeoutMs));
    // The reason given to onEnded names the frame as malformed.
    EXPECT_TRUE (why.contains ("malformed"));
    const auto pid = helper->getProcessId();
    helper.reset();
    // Resetting the handle also ends and reaps the sleeping script.
    EXPECT_FALSE (processExists (pid));
    fake.deleteFile();
}

// Frames from the helper once could be 160 MiB, sized for the host's largest reply to the page.
TEST_F (LinuxWebViewTest, aHelperSendingAFrameLargerThanThePagesLargestCallIsEnded)
{
    const juce::File fake = juce::File::createTempFile ("fake-helper");
    // Fails the build if the bound changes, so the bytes written by the script below stay tied to
    // the bound they were chosen for.
    static_assert (quarvel::maxFromHelperFrameBytes + 1 == 0x04100001u);
    fake.replaceWithText ("#!/bin/sh\nprintf '\\001\\000\\020\\004' >&3\nexec sleep 30\n", false, false, "\n");
    fake.setExecutePermission (true);

    bool ended = false;
    juce::String why;
    quarvel::WebHelperProcess::Callbacks callbacks;
    callbacks.onEnded = [&] (const juce::String& w) { ended = true; why = w; };
    juce::String error;
    auto helper = quarvel::WebHelperProcess::launch (fake, callbacks, error);
    ASSERT_NE (helper, nullptr) << error;
    EXPECT_TRUE (pumpMessagesUntil ([&] { return ended; }, pageTimeoutMs));
    // A frame that is only too large is reported the same way as a malformed one.
    EXPECT_TRUE (why.contains ("malformed")) << why;
    helper.reset();
    fake.deleteFile();
}

// Sixteen large answers queued for a helper slower than the page once held gigabytes in the host.
TEST_F (LinuxWebViewTest, messagesForAHelperThatDoesNotReadAreBoundedAndShortOnesStillGo)
{
    const juce::File fake = juce::File::createTempFile ("fake-helper");
    fake.replaceWithText ("#!/bin/sh\nexec sleep 30\n", false, false, "\n"); // never reads its end
    fake.setExecutePermission (true);

    juce::String error;
    auto helper = quarvel::WebHelperProcess::launch (fake, {}, error);
    ASSERT_NE (helper, nullptr) << error;

    // Each message is 8 MiB, that is 8388608 bytes.
    const std::string large (8u << 20, 'x');
    int taken = 0;
    // Sends until send() refuses a message, stopping after 100 in case it never does.
    while (taken < 100 && helper->send ({ 3, { "0", large } }))
        ++taken;

    // The socket's own buffer takes a little; the queue no more than its bound.
    EXPECT_LT (taken, 100);
    // For example, with 64 MiB allowed in the queue plus 16 MiB of slack for the socket buffer, at
    // most 10 messages of 8 MiB can be accepted.
    EXPECT_LE ((std::size_t) taken * large.size(), quarvel::WebHelperProcess::mostBytesQueued + (16u << 20));
    // After the large ones are refused, a short message still fits.
    EXPECT_TRUE (helper->send ({ 3, { "0", "short" } }));
    helper.reset();
    fake.deleteFile();
}

// A page posting faster than the host handles its messages once filled the host's memory: every
// frame was queued for the message thread at once.
TEST_F (LinuxWebViewTest, aPageThatFloodsThePipeIsHeldBackWhileTheHostCatchesUp)
{
    auto view = openView();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! reports.isEmpty(); }, pageTimeoutMs));

    // 300 messages of 1 MiB each, posted as fast as the page can.
    view->evaluateJavascript ("const big = 'x'.repeat (1 << 20);"
                              "for (let i = 0; i < 300; ++i) window.__JUCE__.backend.emitEvent ('flood', big + i);"
                              "'posted'",
                              {});

    // The message thread is busy for a while, as a host's can be; the reader must stop meanwhile.
    int most = 0;
    // Forty sleeps of 100 ms with no pumping: for four seconds the message thread does nothing,
    // while the helper's reader thread keeps receiving.
    for (int i = 0; i < 40; ++i)
    {
        juce::Thread::sleep (100);
        // The highest count of messages waiting for the message thread during the stall.
        most = juce::jmax (most, backend->countMessagesWaiting());
    }
    // Some messages must have been waiting, which shows the reader ran; the count must never go
    // past the bound, which shows it stopped.
    EXPECT_GT (most, 0);
    EXPECT_LE (most, quarvel::WebHelperProcess::mostMessagesWaiting);

    // Once the host catches up, the page has posted everything and still answers.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return backend->countMessagesWaiting() == 0; }, 60000));
    // The page still answers once the flood has been handled.
    EXPECT_EQ (static_cast<int> (evaluate (*view, "1 + 1")), 2);
}

// A call of many megabytes is read on the helper's reader thread, so the host's message thread
// does not spend one long step on it; it must still arrive whole and in its place among the rest,
// and one that is not a shape the page sends must still go nowhere.
TEST_F (LinuxWebViewTest, largeCallsArriveWholeAndInOrderAmongSmallOnesAndUnreadableOnesAreDropped)
{
    auto view = openView();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! reports.isEmpty(); }, pageTimeoutMs));
    // Cleared so the three reports from this script are counted from zero.
    reports.clear();

    // Four calls in order: a small report, a large one of 3 << 20 two-byte characters (about 6 MiB
    // of UTF-8), one with nested parameters that must be dropped, and another small one.
    view->evaluateJavascript ("const b = window.__JUCE__.backend;"
                              "const report = (text, at) => b.emitEvent ('__juce__invoke', { name: 'report', params: [text, at], resultId: 9 });"
                              "report ('small', 1);"
                              "report ('\\u00e9'.repeat (3 << 20), 2);"
                              "b.emitEvent ('__juce__invoke', { name: 'report', params: [[['x'.repeat (1 << 20)]]], resultId: 9 });"
                              "report ('small', 3);"
                              "'posted'",
                              {});
    ASSERT_TRUE (pumpMessagesUntil ([&] { return reports.size() >= 3; }, pageTimeoutMs));
    // Waits a little longer, so that a fourth report, had the dropped call got through, would show
    // up in the count.
    pumpMessagesUntil ([] { return false; }, 300);

    ASSERT_EQ (reports.size(), 3) << reports.joinIntoString (" | ").substring (0, 200);
    EXPECT_EQ (reports[0], "small @ 1");
    // The large text arrives complete and between the two small reports.
    EXPECT_EQ (reports[1], juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xa9"), 3 << 20) + " @ 2");
    EXPECT_EQ (reports[2], "small @ 3");
}

/** The WebKit page processes below a process, however deep (a sandbox may stand between). */
std::vector<pid_t> pageProcessesBelow (pid_t ancestor)
{
    // Built from /proc: the parent of each process, and the name of each process.
    std::map<pid_t, pid_t> parents;
    std::map<pid_t, juce::String> names;
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        // Entries in /proc that are not numbers, such as "self", parse as 0 and are skipped.
        const auto pid = (pid_t) entry.getFileName().getIntValue();
        if (pid <= 0)
            continue;
        const auto stat = entry.getChildFile ("stat").loadFileAsString();
        // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
        const auto afterName = stat.fromLastOccurrenceOf (")", false, false).trim();
        // For example, for "123 (a b) S 45 ..." the text after the last ")" is "S 45 ...", and the
        // number after its first space gives the parent, 45.
        parents[pid] = (pid_t) afterName.fromFirstOccurrenceOf (" ", false, false).getIntValue();
        names[pid] = stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false);
    }

    std::vector<pid_t> found;
    for (const auto& [pid, parent] : parents)
    {
        // Linux truncates process names to 15 characters, so this is how "WebKitWebProcess"
        // appears in stat.
        if (! names[pid].startsWith ("WebKitWebProces"))
            continue;
        // Walks up the parent chain until it meets the ancestor. It stops at init, or at 0 when a
        // parent is not in the map.
        for (auto p = parent; p > 1; p = parents.count (p) > 0 ? parents[p] : 0)
            if (p == ancestor)
            {
                found.push_back (pid);
                break;
            }
    }
    return found;
}

// A page that brought its process down at once was reloaded into a new one for ever.
TEST_F (LinuxWebViewTest, aPageWhoseProcessKeepsEndingIsReloadedThreeTimesThenReplacedByAMessage)
{
    // A fresh data home, so the log read below holds only this test's lines.
    quarvel::test::TempDataHome home;
    auto view = openView();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return reports.size() == 1; }, pageTimeoutMs));
    const auto helper = backend->getHelperProcessId();

    std::vector<pid_t> ended;
    // Waits for a page process that has not been killed already, so a process that is still dying
    // is not picked a second time, and then kills it.
    const auto killPageProcess = [&] {
        std::vector<pid_t> running;
        EXPECT_TRUE (pumpMessagesUntil ([&] {
            running = pageProcessesBelow (helper);
            return ! running.empty() && std::find (ended.begin(), ended.end(), running.front()) == ended.end();
        },
                                        pageTimeoutMs));
        if (running.empty())
            return;
        ::kill (running.front(), SIGKILL);
        ended.push_back (running.front());
    };

    // After each of the first three kills the page is reloaded, and its script reports again:
    // after kill 1 there are 2 reports, after kill 3 there are 4.
    for (int reload = 1; reload <= 3; ++reload)
    {
        killPageProcess();
        // The page comes back in a new process and calls us again.
        ASSERT_TRUE (pumpMessagesUntil ([&] { return reports.size() == reload + 1; }, pageTimeoutMs)) << reload;
    }

    // The fourth kill makes the helper give up and show a message, which the log records.
    killPageProcess();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return quarvel::test::readLog().contains ("showing a message"); }, pageTimeoutMs))
        << quarvel::test::readLog();
    // Gives a reload that should not happen two seconds to show up as a fifth report or as a new
    // page process.
    quarvel::test::pumpMessagesFor (2000);

    EXPECT_EQ (reports.size(), 4);
    EXPECT_TRUE (pageProcessesBelow (helper).empty());
    juce::String error;
    // With no page process left, script evaluation fails with this exact message.
    evaluate (*view, "1 + 1", &error);
    EXPECT_EQ (error, "the page has stopped");
    EXPECT_TRUE (pageProcessesBelow (helper).empty());

    // Counts the log lines: three reloads, then exactly one line giving up.
    const auto lines = juce::StringArray::fromLines (quarvel::test::readLog().trimEnd());
    int reloading = 0, givenUp = 0;
    for (const auto& line : lines)
    {
        reloading += line.contains ("warn   webview: the page's process crashed; reloading the page") ? 1 : 0;
        givenUp += line.contains ("error  webview: the page's process crashed again; showing a message instead of reloading it") ? 1 : 0;
    }
    EXPECT_EQ (reloading, 3) << quarvel::test::readLog();
    EXPECT_EQ (givenUp, 1) << quarvel::test::readLog();
}

TEST (WebHelperEnvironment, withoutASessionBusTheHelperStartsNoBusOfItsOwn)
{
    const juce::String saved = juce::SystemStats::getEnvironmentVariable ("DBUS_SESSION_BUS_ADDRESS", {});
    const juce::String savedRuntime = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});
    ::unsetenv ("DBUS_SESSION_BUS_ADDRESS");
    ::setenv ("XDG_RUNTIME_DIR", "/nonexistent", 1);
    // The environment is built with no session bus and a runtime folder that does not exist; both
    // variables are restored immediately afterwards, so later tests see the original values.
    const auto env = quarvel::WebHelperProcess::helperEnvironment();
    ::setenv ("XDG_RUNTIME_DIR", savedRuntime.toRawUTF8(), 1);
    if (saved.isNotEmpty())
        ::setenv ("DBUS_SESSION_BUS_ADDRESS", saved.toRawUTF8(), 1);

    // With no bus the helper is given a disabled bus address, so it starts none of its own.
    EXPECT_TRUE (env.contains ("DBUS_SESSION_BUS_ADDRESS=disabled:"));
    EXPECT_TRUE (env.contains ("WEBKIT_A11Y_BUS_ADDRESS="));
    EXPECT_TRUE (env.contains ("GDK_BACKEND=x11"));

    // When the test session has a bus, that address is passed through unchanged.
    if (saved.isNotEmpty())
    {
        const auto withBus = quarvel::WebHelperProcess::helperEnvironment();
        EXPECT_TRUE (withBus.contains ("DBUS_SESSION_BUS_ADDRESS=" + saved));
        EXPECT_FALSE (withBus.contains ("DBUS_SESSION_BUS_ADDRESS=disabled:"));
    }
}

namespace
{
bool runXdotool (const juce::String& arguments)
{
    juce::ChildProcess xdotool;
    // Fails if xdotool cannot be started, runs longer than 10 seconds, or exits with a nonzero
    // code.
    if (! xdotool.start ("xdotool " + arguments))
        return false;
    return xdotool.waitForProcessToFinish (10000) && xdotool.getExitCode() == 0;
}

struct DropTarget : juce::Component, juce::FileDragAndDropTarget
{
    // Accepts any files, so the test depends only on whether the drop arrives.
    bool isInterestedInFileDrag (const juce::StringArray&) override { return true; }
    void fileDragEnter (const juce::StringArray&, int, int) override { ++enters; }
    void filesDropped (const juce::StringArray& files, int, int) override { dropped = files; }
    int enters = 0;
    juce::StringArray dropped;
};
} // namespace

// Both views are real: the file leaves one helper's page as the system's drag, and arrives at the
// other view's window, which hands it to its drop target behind the embedded page.
TEST_F (LinuxWebViewTest, aFileDraggedOutOfOneViewIsDroppedOnAnotherViewsDropTarget)
{
    // The quotes and the space in the name check that the path survives intact from the page's
    // drag to the target.
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("take \"one\".mid");
    ASSERT_TRUE (file.replaceWithText ("MThd"));

    auto source = openView();
    // The source covers x 0 to 640; the destination, at 800, covers 800 to 1440.
    source->setTopLeftPosition (0, 0);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! reports.isEmpty() && backend->isEmbedded(); }, pageTimeoutMs));

    DropTarget target;
    reports.clear();
    auto destination = openView();
    destination->setTopLeftPosition (800, 0);
    destination->setFileDropTarget (&target);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! reports.isEmpty() && backend->isEmbedded(); }, pageTimeoutMs));
    quarvel::test::pumpMessagesFor (300);

    // The page's drag gesture holds the button down inside the source view.
    ASSERT_TRUE (runXdotool ("mousemove 200 200 mousedown 1 mousemove 210 205"));
    quarvel::test::pumpMessagesFor (200);
    std::optional<bool> started;
    // The drag only starts if the helper finds the pointer held in its view; the callback reports
    // whether it did.
    source->startFileDrag (file.getFullPathName(), [&started] (bool s) { started = s; });
    ASSERT_TRUE (pumpMessagesUntil ([&] { return started.has_value(); }, pageTimeoutMs));
    ASSERT_TRUE (*started);

    // The pointer moves over the gap and into the destination, in steps, so the other window gets
    // enter and motion events.
    ASSERT_TRUE (runXdotool ("mousemove 600 200 sleep 0.1 mousemove 900 200 sleep 0.1 mousemove 910 210"));
    quarvel::test::pumpMessagesFor (300);
    // Releasing inside the destination makes the drop, which its view passes to the target.
    ASSERT_TRUE (runXdotool ("mousemove 915 215 sleep 0.1 mouseup 1"));
    EXPECT_TRUE (pumpMessagesUntil ([&] { return ! target.dropped.isEmpty(); }, pageTimeoutMs));
    EXPECT_GE (target.enters, 1);
    EXPECT_EQ (target.dropped.joinIntoString ("|"), file.getFullPathName());
    file.deleteFile();
}

TEST_F (LinuxWebViewTest, aDragIsRefusedWhenThePointerIsNotHeldInTheView)
{
    auto view = openView();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! reports.isEmpty() && backend->isEmbedded(); }, pageTimeoutMs));
    // The pointer is moved off both views and no button is held, so the drag must be refused.
    ASSERT_TRUE (runXdotool ("mousemove 1500 1000"));
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("free.mid");
    file.replaceWithText ("MThd");
    std::optional<bool> started;
    view->startFileDrag (file.getFullPathName(), [&started] (bool s) { started = s; });
    EXPECT_TRUE (pumpMessagesUntil ([&] { return started.has_value(); }, pageTimeoutMs));
    EXPECT_EQ (started, std::optional<bool> (false));
    file.deleteFile();
}

namespace
{
struct TickCounter : juce::Timer
{
    void timerCallback() override { ++ticks; }
    int ticks = 0;
};
} // namespace

// Starting a drag once held the message thread until the helper answered, for up to 2 s, and a
// host's whole interface stood still meanwhile. Here the helper is stopped, as a busy one would
// be slow to answer: timers go on firing, and the answer arrives once it resumes.
TEST_F (LinuxWebViewTest, aDragStartAgainstAStoppedHelperKeepsTheMessageThreadRunningAndIsAnsweredWhenItResumes)
{
    auto view = openView();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! reports.isEmpty() && backend->isEmbedded(); }, pageTimeoutMs));
    ASSERT_TRUE (runXdotool ("mousemove 1500 1000"));
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("slow.mid");
    file.replaceWithText ("MThd");

    const auto pid = backend->getHelperProcessId();
    // The stopped helper cannot answer, which shows whether the message thread is waiting for it.
    ASSERT_EQ (::kill (pid, SIGSTOP), 0);
    int answers = 0;
    std::optional<bool> started;
    view->startFileDrag (file.getFullPathName(), [&] (bool s) { ++answers; started = s; });

    TickCounter timer;
    // Five ticks at 10 ms can only fire if the message thread keeps dispatching while the answer
    // is outstanding.
    timer.startTimer (10);
    const auto ticked = pumpMessagesUntil ([&] { return timer.ticks >= 5; }, pageTimeoutMs);
    // Read before the helper resumes, so an answer given while it was stopped would show up here.
    const auto answeredWhileStopped = started.has_value();
    ::kill (pid, SIGCONT);

    EXPECT_TRUE (ticked);
    EXPECT_FALSE (answeredWhileStopped);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return started.has_value(); }, pageTimeoutMs));
    EXPECT_EQ (started, std::optional<bool> (false)); // the pointer is not held in the view
    quarvel::test::pumpMessagesFor (200);
    // After the extra 200 ms there is still only one answer, so the callback was not called twice.
    EXPECT_EQ (answers, 1);
    file.deleteFile();
}

// A helper that hangs must not leave the drag waiting for ever: it counts as not started, so the
// editor can try its own drag, and the helper's late answer changes nothing.
TEST_F (LinuxWebViewTest, aDragTheHelperLeavesUnansweredCountsAsNotStartedOnceAndItsLateAnswerIsIgnored)
{
    auto view = openView();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! reports.isEmpty() && backend->isEmbedded(); }, pageTimeoutMs));
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("hung.mid");
    file.replaceWithText ("MThd");

    const auto pid = backend->getHelperProcessId();
    ASSERT_EQ (::kill (pid, SIGSTOP), 0);
    int answers = 0;
    std::optional<bool> started;
    view->startFileDrag (file.getFullPathName(), [&] (bool s) { ++answers; started = s; });
    // Waits longer than the backend's own limit, so the limit, not this pump, ends the wait.
    const auto gaveUp = pumpMessagesUntil ([&] { return started.has_value(); },
                                           LinuxWebViewBackend::mostDragAnswerMs + pageTimeoutMs);
    ::kill (pid, SIGCONT);

    EXPECT_TRUE (gaveUp);
    EXPECT_EQ (started, std::optional<bool> (false));
    // The resumed helper answers the drag and goes on serving the page.
    EXPECT_EQ (static_cast<int> (evaluate (*view, "6 * 7")), 42);
    EXPECT_EQ (answers, 1);
    file.deleteFile();
}
