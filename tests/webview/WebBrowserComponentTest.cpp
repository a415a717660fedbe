/*
 * Drives WebBrowserComponent against StandInWebViewBackend, which the fixture installs for each
 * test so that every component builds one, reached through latest(). The backend plays the page:
 * it calls native functions and reads back completions by result id, emits raw events, navigates,
 * clicks links, opens windows, evaluates scripts, fetches resources and answers drags. The tests
 * cover completions from other threads and after destruction, the function list in the
 * document-start script, refusal of malformed calls, the undeliverable-result fallback, blanking a
 * hidden page, navigation decided through pageAboutToLoad, evaluation results and errors, the
 * resource provider, and file drags into and out of the view.
 */
#include "webview/StandInWebViewBackend.h"
#include "webview/WebBrowserComponent.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using quarvel::StandInWebViewBackend;
using quarvel::WebBrowserComponent;

namespace
{
// Read once at namespace scope and shared by the tests and by RecordingView's navigation rule.
const juce::String root = WebBrowserComponent::getResourceProviderRoot();

juce::StringArray listOf (std::initializer_list<juce::String> items)
{
    juce::StringArray list;
    for (const auto& item : items)
        list.add (item);
    return list;
}

// A view that refuses to leave the root and records what it was asked.
class RecordingView : public WebBrowserComponent
{
public:
    using WebBrowserComponent::WebBrowserComponent;

    // Records every URL in order before deciding; allowing about:blank lets the blank page that is
    // loaded while the view is hidden go through.
    bool pageAboutToLoad (const juce::String& url) override
    {
        asked.add (url);
        return url.startsWith (root) || url == "about:blank";
    }

    // Only records the URL; the tests then check that a new-window request changes neither the
    // current URL nor the asked list.
    void newWindowAttemptingToLoad (const juce::String& url) override { newWindows.add (url); }

    juce::StringArray asked, newWindows;
};

// echo completes with its own arguments as an array, so each completion shows exactly what the
// page passed.
WebBrowserComponent::Options optionsWithEcho()
{
    return WebBrowserComponent::Options()
        .withNativeIntegrationEnabled()
        .withNativeFunction ("echo", [] (const juce::Array<juce::var>& args, auto complete) {
            complete (juce::var (args));
        });
}

// Puts the component on the (virtual) display, so that it is showing.
struct OnScreen
{
    // Adding the component to the desktop as a temporary window and making it visible makes it
    // showing, which the hide-and-blank tests depend on; the destructor removes it from the
    // desktop again.
    explicit OnScreen (juce::Component& c) : component (c)
    {
        component.setBounds (0, 0, 300, 200);
        component.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        component.setVisible (true);
    }
    ~OnScreen() { component.removeFromDesktop(); }
    juce::Component& component;
};

class WebBrowserComponentTest : public testing::Test
{
protected:
    // Held for each test's lifetime so that every WebBrowserComponent created inside the test gets
    // a StandInWebViewBackend.
    StandInWebViewBackend::Install standIn;
};
} // namespace

TEST_F (WebBrowserComponentTest, theResourceProviderRootIsTheJuceBackendScheme)
{
    EXPECT_EQ (root, "juce://juce.backend/");
}

TEST_F (WebBrowserComponentTest, aNativeFunctionCallIsAnsweredWithTheResultUnderItsResultId)
{
    RecordingView view (optionsWithEcho());
    auto* page = StandInWebViewBackend::latest();
    ASSERT_NE (page, nullptr);

    // Each call gets its own result id and completionFor looks up the answer for that id;
    // JSON::toString with allOnOneLine prints the echoed array.
    const auto first = page->callNativeFunction ("echo", { "audition.state", "" });
    const auto second = page->callNativeFunction ("echo", {});

    EXPECT_EQ (juce::JSON::toString (*page->completionFor (first), true), R"(["audition.state", ""])");
    EXPECT_EQ (juce::JSON::toString (*page->completionFor (second), true), "[]");
}

TEST_F (WebBrowserComponentTest, aCompletionFromAnotherThreadReachesThePageOnTheMessageThread)
{
    std::thread worker;
    RecordingView view (WebBrowserComponent::Options().withNativeIntegrationEnabled().withNativeFunction (
        "later", [&worker] (const juce::Array<juce::var>&, WebBrowserComponent::NativeFunctionCompletion complete) {
            // The completion is copied into a worker thread and called there; after join the page
            // still has no answer, so delivery is posted to the message thread and appears only
            // once messages are pumped.
            worker = std::thread ([complete] { complete ("done"); });
        }));
    auto* page = StandInWebViewBackend::latest();

    const auto id = page->callNativeFunction ("later", {});
    worker.join();
    EXPECT_FALSE (page->completionFor (id).has_value());
    ASSERT_TRUE (quarvel::test::pumpMessagesUntil ([&] { return page->completionFor (id).has_value(); }));
    EXPECT_EQ (page->completionFor (id)->toString(), "done");
}

TEST_F (WebBrowserComponentTest, aCompletionAfterTheComponentIsGoneIsDropped)
{
    WebBrowserComponent::NativeFunctionCompletion kept;
    {
        WebBrowserComponent view (WebBrowserComponent::Options().withNativeIntegrationEnabled().withNativeFunction (
            "keep", [&kept] (const juce::Array<juce::var>&, auto complete) { kept = complete; }));
        StandInWebViewBackend::latest()->callNativeFunction ("keep", {});
    }
    ASSERT_TRUE (kept);
    // It is called on the message thread and from a worker, then messages are pumped so any posted
    // delivery would run; liveCount of 0 shows no backend is left to receive it.
    kept ("too late");
    std::thread ([&] { kept ("too late, from a worker"); }).join();
    quarvel::test::pumpMessagesFor (50);
    EXPECT_EQ (StandInWebViewBackend::liveCount(), 0);
}

TEST_F (WebBrowserComponentTest, nativeFunctionsAreListedToThePageOnlyWithNativeIntegrationOn)
{
    {
        WebBrowserComponent view (optionsWithEcho());
        // The function names reach the page as a JSON array in the document-start script; with
        // integration off, the list is an empty frozen array and a call gets no completion.
        EXPECT_TRUE (StandInWebViewBackend::latest()->documentStartScript.contains (R"(["echo"])"));
    }
    {
        WebBrowserComponent view (optionsWithEcho().withNativeIntegrationEnabled (false));
        auto* page = StandInWebViewBackend::latest();
        EXPECT_TRUE (page->documentStartScript.contains ("Object.freeze ([])"));
        const auto id = page->callNativeFunction ("echo", {});
        EXPECT_FALSE (page->completionFor (id).has_value());
    }
}

TEST_F (WebBrowserComponentTest, anUnknownNativeFunctionOrAMalformedMessageIsIgnored)
{
    RecordingView view (optionsWithEcho());
    auto* page = StandInWebViewBackend::latest();
    // An unknown name, a payload that is a string and a payload that is void all go unanswered,
    // and the component carries on.
    const auto id = page->callNativeFunction ("nope", { 1 });
    page->pageEmits ("__juce__invoke", "not an object");
    page->pageEmits ("__juce__invoke", juce::var());
    EXPECT_FALSE (page->completionFor (id).has_value());

    // Arguments are plain values; a call carrying structure is not made at all.
    juce::Array<juce::var> nestedArgument { juce::var (juce::Array<juce::var> { 1, 2 }) };
    // events staying empty shows the refused call sent nothing at all to the page, not even an
    // error.
    const auto nestedId = page->callNativeFunction ("echo", nestedArgument);
    EXPECT_FALSE (page->completionFor (nestedId).has_value());
    EXPECT_TRUE (page->events.empty());
}

// A view with much still on its way to the page may not take a large answer now; the call is
// then answered with the short result the owner chose, so the page never waits for ever.
TEST_F (WebBrowserComponentTest, anAnswerTheViewCannotTakeIsReplacedByTheUndeliverableResult)
{
    RecordingView view (optionsWithEcho().withUndeliverableResult ("too busy"));
    auto* page = StandInWebViewBackend::latest();
    // With the page taking at most 1000 bytes per event, the 2000-character echo does not fit and
    // is answered with "too busy", while the short echo passes unchanged.
    page->mostEventBytes = 1000;

    const auto small = page->callNativeFunction ("echo", { "short" });
    const auto large = page->callNativeFunction ("echo", { juce::String::repeatedString ("x", 2000) });
    ASSERT_TRUE (page->completionFor (small).has_value());
    EXPECT_EQ (juce::JSON::toString (*page->completionFor (small), true), R"(["short"])");
    ASSERT_TRUE (page->completionFor (large).has_value());
    EXPECT_EQ (*page->completionFor (large), juce::var ("too busy"));
}

TEST_F (WebBrowserComponentTest, thePageIsBlankWhileHiddenAndComesBackWhenShown)
{
    RecordingView view (optionsWithEcho());
    auto* page = StandInWebViewBackend::latest();

    // Before the view is shown, goToURL leaves the page at about:blank; each show and hide swaps
    // between root and blank, and every one of those loads goes through pageAboutToLoad, which
    // gives the four asked entries.
    view.goToURL (root);
    EXPECT_EQ (page->currentURL, "about:blank");
    {
        OnScreen shown (view);
        EXPECT_EQ (page->currentURL, root);
        view.setVisible (false);
        EXPECT_EQ (page->currentURL, "about:blank");
        view.setVisible (true);
        EXPECT_EQ (page->currentURL, root);
    }
    EXPECT_EQ (view.asked, listOf ({ juce::String ("about:blank"), root, juce::String ("about:blank"), root }));
}

TEST_F (WebBrowserComponentTest, withKeepPageLoadedTheHiddenPageStays)
{
    // With this option the page loads at once, though the view is never put on screen.
    RecordingView view (optionsWithEcho().withKeepPageLoadedWhenBrowserIsHidden());
    view.goToURL (root + "index.html");
    EXPECT_EQ (StandInWebViewBackend::latest()->currentURL, root + "index.html");
}

TEST_F (WebBrowserComponentTest, eventsReachThePageOnlyWhileTheBrowserIsVisible)
{
    RecordingView view (optionsWithEcho());
    auto* page = StandInWebViewBackend::latest();
    view.goToURL (root);

    auto* snapshot = new juce::DynamicObject();
    snapshot->setProperty ("bpm", 120.5);
    const juce::var payload (snapshot);

    // While hidden, the event is dropped rather than queued: after showing, exactly one event
    // arrives, the one from the second emit.
    view.emitEventIfBrowserIsVisible ("hostChanged", payload);
    EXPECT_TRUE (page->eventsNamed ("hostChanged").empty());

    OnScreen shown (view);
    view.emitEventIfBrowserIsVisible ("hostChanged", payload);
    ASSERT_EQ (page->eventsNamed ("hostChanged").size(), 1u);
    EXPECT_EQ (static_cast<double> (page->eventsNamed ("hostChanged")[0]["bpm"]), 120.5);
}

TEST_F (WebBrowserComponentTest, everyNavigationIsDecidedByPageAboutToLoad)
{
    RecordingView view (optionsWithEcho().withKeepPageLoadedWhenBrowserIsHidden());
    auto* page = StandInWebViewBackend::latest();
    view.goToURL (root);

    // pageNavigates returns pageAboutToLoad's answer; the refused URL is still recorded but leaves
    // currentURL at the allowed one.
    EXPECT_TRUE (page->pageNavigates (root + "other?x=1#y"));
    EXPECT_FALSE (page->pageNavigates ("https://example.com/"));
    EXPECT_EQ (page->currentURL, root + "other?x=1#y");
    EXPECT_EQ (view.asked, listOf ({ root, root + "other?x=1#y", juce::String ("https://example.com/") }));
}

TEST_F (WebBrowserComponentTest, aLinkStoppedByThePageScriptIsAskedAboutOnceAndLoadedOnlyIfAllowed)
{
    RecordingView view (optionsWithEcho().withKeepPageLoadedWhenBrowserIsHidden());
    auto* page = StandInWebViewBackend::latest();
    view.goToURL (root);
    // Cleared so that only the link decisions are recorded; each click must be asked about exactly
    // once.
    view.asked.clear();

    page->pageClicksLink ("https://example.com/", false);
    EXPECT_EQ (view.asked, juce::StringArray (juce::String ("https://example.com/")));
    EXPECT_EQ (page->currentURL, root);

    view.asked.clear();
    page->pageClicksLink (root + "page2", false);
    EXPECT_EQ (view.asked, juce::StringArray (root + "page2"));
    EXPECT_EQ (page->currentURL, root + "page2");
}

TEST_F (WebBrowserComponentTest, newWindowRequestsGoToNewWindowAttemptingToLoadAndNavigateNowhere)
{
    RecordingView view (optionsWithEcho().withKeepPageLoadedWhenBrowserIsHidden());
    auto* page = StandInWebViewBackend::latest();
    view.goToURL (root);

    // Both a link with newWindow set and window.open go only to newWindowAttemptingToLoad, so
    // asked holds just the first root load.
    page->pageClicksLink ("https://example.com/a", true);
    page->pageOpensWindow ("https://example.com/b");
    EXPECT_EQ (view.newWindows, listOf ({ "https://example.com/a", "https://example.com/b" }));
    EXPECT_EQ (page->currentURL, root);
    EXPECT_EQ (view.asked, juce::StringArray (root));
}

TEST_F (WebBrowserComponentTest, evaluateJavascriptGivesTheResultOrTheError)
{
    WebBrowserComponent view (optionsWithEcho());
    auto* page = StandInWebViewBackend::latest();
    // The evaluator decides each answer: "boom" yields an Error whose message the callback reads,
    // and anything else yields var (true), which prints as "1" in seen.
    page->evaluator = [] (const juce::String& script) {
        if (script == "boom")
            return WebBrowserComponent::EvaluationResult (WebBrowserComponent::EvaluationResult::Error { "ReferenceError" });
        return WebBrowserComponent::EvaluationResult (juce::var (true));
    };

    std::vector<juce::String> seen;
    view.evaluateJavascript ("1", [&] (WebBrowserComponent::EvaluationResult r) {
        seen.push_back (r.getResult() != nullptr ? r.getResult()->toString() : "error");
    });
    view.evaluateJavascript ("boom", [&] (WebBrowserComponent::EvaluationResult r) {
        seen.push_back (r.getError() != nullptr ? r.getError()->message : "result");
    });
    // A script without a callback is still evaluated and recorded.
    view.evaluateJavascript ("no callback");
    EXPECT_EQ (seen, (std::vector<juce::String> { "1", "ReferenceError" }));
    EXPECT_EQ (page->evaluatedScripts, listOf ({ "1", "boom", "no callback" }));
}

TEST_F (WebBrowserComponentTest, anEvaluationAnsweredAfterTheComponentIsGoneCallsNothing)
{
    bool called = false;
    {
        WebBrowserComponent view (optionsWithEcho());
        auto* page = StandInWebViewBackend::latest();
        // The evaluation is kept pending until the view is destroyed, to check that its callback
        // is never run afterwards.
        page->answerEvaluationsAtOnce = false;
        view.evaluateJavascript ("1", [&] (auto) { called = true; });
        // The component is destroyed with the evaluation pending; the stand-in goes with it.
    }
    EXPECT_FALSE (called);
}

TEST_F (WebBrowserComponentTest, resourcesComeFromTheProviderByPath)
{
    WebBrowserComponent view (WebBrowserComponent::Options().withResourceProvider ([] (const juce::String& path)
                                                                                       -> std::optional<WebBrowserComponent::Resource> {
        // A nullopt from the provider reaches the page as a missing resource; otherwise the body
        // is the bytes of "<p>" + path + "</p>", which is 14 bytes for "/app.js".
        if (path == "/missing")
            return std::nullopt;
        const auto text = "<p>" + path + "</p>";
        WebBrowserComponent::Resource r;
        r.mimeType = "text/html";
        for (auto c : text)
            r.data.push_back (static_cast<std::byte> (c));
        return r;
    }));
    auto* page = StandInWebViewBackend::latest();
    const auto found = page->fetch ("/app.js");
    ASSERT_TRUE (found.has_value());
    EXPECT_EQ (found->mimeType, "text/html");
    EXPECT_EQ (found->data.size(), juce::String ("<p>/app.js</p>").length());
    EXPECT_FALSE (page->fetch ("/missing").has_value());
}

TEST_F (WebBrowserComponentTest, fileDragsOverTheViewGoToTheDropTarget)
{
    struct Target : juce::Component, juce::FileDragAndDropTarget
    {
        bool isInterestedInFileDrag (const juce::StringArray& f) override { return f[0].endsWith (".mid"); }
        void fileDragEnter (const juce::StringArray&, int x, int y) override { calls.add ("enter " + juce::String (x) + "," + juce::String (y)); }
        void fileDragExit (const juce::StringArray&) override { calls.add ("exit"); }
        void filesDropped (const juce::StringArray& f, int x, int y) override { calls.add ("drop " + f[0] + " " + juce::String (x) + "," + juce::String (y)); }
        juce::StringArray calls;
    };

    juce::Component editor;
    Target strip;
    WebBrowserComponent view (optionsWithEcho());
    editor.addAndMakeVisible (strip);
    editor.addAndMakeVisible (view);
    strip.setBounds (0, 0, 100, 100);
    // The view sits at (10, 20) inside the editor and the strip at the origin, so drag positions
    // are moved into the strip's space: (1, 2) becomes (11, 22) and (5, 5) becomes (15, 25).
    view.setBounds (10, 20, 90, 80);

    // Without a drop target the view wants no files; once a target is set, interest is the
    // target's own answer.
    EXPECT_FALSE (view.isInterestedInFileDrag ({ "/a.mid" }));
    view.setFileDropTarget (&strip);
    EXPECT_TRUE (view.isInterestedInFileDrag ({ "/a.mid" }));
    EXPECT_FALSE (view.isInterestedInFileDrag ({ "/a.txt" }));
    view.fileDragEnter ({ "/a.mid" }, 1, 2);
    view.fileDragExit ({ "/a.mid" });
    view.filesDropped ({ "/a.mid" }, 5, 5);
    EXPECT_EQ (strip.calls, listOf ({ "enter 11,22", "exit", "drop /a.mid 15,25" }));
}

TEST_F (WebBrowserComponentTest, startFileDragIsHandedToTheView)
{
    WebBrowserComponent view (optionsWithEcho());
    auto* page = StandInWebViewBackend::latest();
    std::vector<bool> answers;
    const auto record = [&answers] (bool started) { answers.push_back (started); };
    // The first drag is accepted and recorded; with acceptDrags off the callback gets false, and
    // dragsStarted lists only the first file.
    view.startFileDrag ("/tmp/take.mid", record);
    page->acceptDrags = false;
    view.startFileDrag ("/tmp/other.mid", record);
    EXPECT_EQ (answers, (std::vector<bool> { true, false }));
    EXPECT_EQ (page->dragsStarted, juce::StringArray (juce::String ("/tmp/take.mid")));
}

TEST_F (WebBrowserComponentTest, aDragStartReturnsAtOnceAndItsAnswerArrivesWhenTheViewGivesIt)
{
    auto view = std::make_unique<WebBrowserComponent> (optionsWithEcho());
    auto* page = StandInWebViewBackend::latest();
    // With answers held back, startFileDrag returns before its callback runs, and
    // answerPendingDrags delivers the answer later.
    page->answerDragsAtOnce = false;
    std::vector<bool> answers;
    const auto record = [&answers] (bool started) { answers.push_back (started); };

    view->startFileDrag ("/tmp/take.mid", record);
    EXPECT_TRUE (answers.empty());
    page->answerPendingDrags();
    EXPECT_EQ (answers, (std::vector<bool> { true }));

    // A component closed before the view answered is not told.
    view->startFileDrag ("/tmp/late.mid", record);
    // The view is destroyed while a drag is still pending, so its callback is never run.
    view.reset();
    EXPECT_EQ (answers.size(), 1u);
}
