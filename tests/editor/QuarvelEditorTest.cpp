/*
 * Drives a whole QuarvelEditor, built on StandInWebViewBackend and a real QuarvelProcessor.
 * Through that backend, tests act as the page: they call native functions, navigate, fetch
 * resources, and read evaluated scripts, events and started drags. Windows open off screen on the
 * X display, and invoke pumps the message loop until a bridge call's reply arrives. The tests
 * cover size limits, the layering of view and strip, page serving, invoke's argument rules,
 * host-change events, navigation refusal, drops and drags, and teardown that leaves no backend
 * alive.
 */
#include "core/QuarvelProcessor.h"
#include "editor/LockedWebView.h"
#include "editor/NativeStrip.h"
#include "editor/QuarvelEditor.h"
#include "webview/StandInWebViewBackend.h"
#include "services/AppFolders.h"
#include "support/BlockRunner.h"
#include "support/TestPlayHead.h"
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

using namespace quarvel;

namespace
{
const juce::String root = WebBrowserComponent::getResourceProviderRoot();
// Shown beyond the display's visible area, so that tests driving the real pointer elsewhere
// never meet these windows.
const juce::Point<int> offScreen { 6000, 6000 };

struct Editor : testing::Test
{
    test::TempDataHome home;
    // standIn is installed before processor and editor exist, so the editor's web view is created
    // on that backend.
    StandInWebViewBackend::Install standIn;
    QuarvelProcessor processor;
    std::unique_ptr<QuarvelEditor> editor = std::make_unique<QuarvelEditor> (processor);
    // page is initialized after editor, so latest() is the backend the editor just made.
    StandInWebViewBackend* page = StandInWebViewBackend::latest();

    // The window leaves the desktop before the editor is destroyed, and both happen before standIn
    // and home are torn down.
    void TearDown() override
    {
        if (editor != nullptr && editor->isOnDesktop())
            editor->removeFromDesktop();
        editor.reset();
    }

    /** Opens the window on the virtual display, as a host does. */
    void show()
    {
        editor->setTopLeftPosition (offScreen);
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
    }

    /** The page's invoke call and its reply text, once it came back. */
    juce::String invoke (const juce::Array<juce::var>& args)
    {
        // callNativeFunction returns an id, and the reply arrives later through the message loop,
        // hence the pumping until completionFor(id) holds a value. A missing reply becomes '(no
        // reply)', which no expectation matches.
        const auto id = page->callNativeFunction ("invoke", args);
        EXPECT_TRUE (test::pumpMessagesUntil ([&] { return page->completionFor (id).has_value(); }));
        const auto reply = page->completionFor (id);
        return reply.has_value() ? reply->toString() : juce::String ("(no reply)");
    }

    std::vector<juce::var> hostEvents() const { return page->eventsNamed ("hostChanged"); }
};
} // namespace

TEST_F (Editor, OpensAt960By640AndResizesOnlyBetween720By480And2400By1600)
{
    EXPECT_EQ (editor->getWidth(), 960);
    EXPECT_EQ (editor->getHeight(), 640);
    EXPECT_TRUE (editor->isResizable());

    auto* limits = editor->getConstrainer();
    ASSERT_NE (limits, nullptr);
    EXPECT_EQ (limits->getMinimumWidth(), 720);
    EXPECT_EQ (limits->getMinimumHeight(), 480);
    EXPECT_EQ (limits->getMaximumWidth(), 2400);
    EXPECT_EQ (limits->getMaximumHeight(), 1600);

    // What a host's or the corner's resize goes through.
    limits->setBoundsForComponent (editor.get(), { 0, 0, 500, 300 }, false, false, true, true);
    EXPECT_EQ (editor->getWidth(), 720);
    EXPECT_EQ (editor->getHeight(), 480);
    limits->setBoundsForComponent (editor.get(), { 0, 0, 3000, 2000 }, false, false, true, true);
    EXPECT_EQ (editor->getWidth(), 2400);
    EXPECT_EQ (editor->getHeight(), 1600);
}

TEST_F (Editor, TheViewAndTheStripBehindItCoverTheWholeWindow)
{
    editor->setSize (1000, 700);
    auto* view = editor->getWebView();
    auto* strip = editor->getNativeStrip();
    ASSERT_NE (view, nullptr);
    ASSERT_NE (strip, nullptr);
    EXPECT_EQ (view->getBounds(), editor->getLocalBounds());
    EXPECT_EQ (strip->getBounds(), editor->getLocalBounds());
    // The strip sits under the view, with a lower child index, at the same bounds, and it takes no
    // clicks, so the pointer reaches the view.
    EXPECT_LT (editor->getIndexOfChildComponent (strip), editor->getIndexOfChildComponent (view));
    EXPECT_TRUE (view->isVisible());
    EXPECT_TRUE (strip->isVisible());
    bool clicks = true, childClicks = true;
    strip->getInterceptsMouseClicks (clicks, childClicks);
    EXPECT_FALSE (clicks);
    EXPECT_FALSE (childClicks);
}

TEST_F (Editor, ThePageIsServedFromThePackageUnderTheResourceRoot)
{
    show();
    // Hidden until the window opens (about:blank), then the page.
    ASSERT_FALSE (page->loads.empty());
    EXPECT_EQ (page->loads.back().url, root);
    EXPECT_TRUE (page->loads.back().allowed);
    EXPECT_EQ (page->currentURL, root);
    EXPECT_TRUE (page->documentStartScript.contains (R"(["invoke"])"));

    for (auto path : { "/", "/index.html", "/assets/app.js" })
    {
        const auto resource = page->fetch (path);
        ASSERT_TRUE (resource.has_value()) << path;
        EXPECT_EQ (resource->mimeType, "text/html");
        const juce::String document (reinterpret_cast<const char*> (resource->data.data()), resource->data.size());
        EXPECT_TRUE (document.contains ("__QUARVEL_ON_FILE_DROPPED__"));
    }
}

TEST_F (Editor, InvokeTakesMethodAndPayloadAndIgnoresFurtherArguments)
{
    // With no arguments the method name is empty, which is unsupported and logs 'bridge  -> reply'
    // with two spaces. A payload that does not parse, such as '[1', is a bad_request.
    EXPECT_EQ (invoke ({}), R"({"error": {"code": "unsupported", "message": "No such bridge method: "}})");
    EXPECT_TRUE (invoke ({ "getHost" }).startsWith (R"({"result": {"bpm": null, "timeSig": null, "isPlaying": false)"));
    EXPECT_EQ (invoke ({ "log", R"({"level": "info", "message": "from the page"})" }), R"({"result": null})");
    EXPECT_EQ (invoke ({ "log", R"({"level": "info", "message": "third ignored"})", "extra" }), R"({"result": null})");
    EXPECT_EQ (invoke ({ "trace", "[1" }), R"({"error": {"code": "bad_request", "message": "Could not parse the payload as JSON."}})");

    EXPECT_EQ (test::countLogLines ("from the page"), 1);
    EXPECT_EQ (test::countLogLines ("third ignored"), 1);
    EXPECT_EQ (test::countLogLines ("bridge getHost -> reply"), 1);
    EXPECT_EQ (test::countLogLines ("bridge  -> reply"), 1);
}

TEST_F (Editor, EveryHookThePageReachesIsInstalledAndReachesTheProcessor)
{
    // Each hook answers through the processor or the audition engine; dragTargetChanged is the one
    // hook left unset.
    EXPECT_EQ (invoke ({ "project.setSession", R"({"id": "session-42"})" }), R"({"result": null})");
    EXPECT_EQ (processor.getSessionId(), "session-42");
    EXPECT_EQ (invoke ({ "project.getSession" }), R"({"result": "session-42"})");

    EXPECT_EQ (invoke ({ "capture.start" }), R"({"result": null})");
    EXPECT_TRUE (invoke ({ "capture.get" }).contains (R"("capturing": true)"));
    EXPECT_EQ (invoke ({ "capture.stop" }), R"({"result": null})");

    // Audition: answered by the engine, not as null by an empty hook.
    EXPECT_TRUE (invoke ({ "audition.state" }).startsWith (R"({"result": {"playing": )"));

    auto& b = editor->getBridge();
    EXPECT_TRUE (b.getHostSnapshot && b.getSessionId && b.setSessionId && b.setCaptureArmed && b.collectCapturedNotes);
    EXPECT_TRUE (b.loadClip && b.playFrom && b.stopPlayback && b.setLooping && b.setTrackMuted && b.setTrackVolume);
    EXPECT_TRUE (b.getAuditionState && b.previewNote && b.startDrag);
    EXPECT_FALSE (b.dragTargetChanged);
}

TEST_F (Editor, TheFirstTickSendsHostChangedAndThenOnlyRealChanges)
{
    show();
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return hostEvents().size() == 1; }, 3000));
    // No play head is set yet, so the first event carries void bpm and timeSig.
    EXPECT_TRUE (hostEvents()[0]["bpm"].isVoid());
    EXPECT_TRUE (hostEvents()[0]["timeSig"].isVoid());
    EXPECT_EQ (hostEvents()[0]["hostName"].toString(), QuarvelProcessor::hostDescription());

    test::TestPlayHead head;
    processor.setPlayHead (&head);
    // BlockRunner processes audio blocks of 256 samples at 48 kHz, so the processor sees each new
    // play-head position.
    test::BlockRunner runner (processor, 48000.0, 256);

    head.position = test::TestPlayHead::at (120.005, false);
    runner.run (256);
    test::pumpMessagesFor (600);
    // A stopped block at 120.005 BPM brings no event within 600 ms; starting the transport sends
    // the second event with that tempo, and stopping it sends the third.
    EXPECT_EQ (hostEvents().size(), 1u);

    head.position = test::TestPlayHead::at (120.005, true);
    runner.run (256);
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return hostEvents().size() == 2; }, 3000));
    EXPECT_TRUE (static_cast<bool> (hostEvents()[1]["isPlaying"]));
    EXPECT_DOUBLE_EQ (static_cast<double> (hostEvents()[1]["bpm"]), 120.005);

    head.position = test::TestPlayHead::at (120.005, false);
    runner.run (256);
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return hostEvents().size() == 3; }, 3000));
    EXPECT_FALSE (static_cast<bool> (hostEvents()[2]["isPlaying"]));
    // head is a local, so it is detached before it goes out of scope.
    processor.setPlayHead (nullptr);
}

TEST_F (Editor, AChangeWhileTheWindowIsHiddenIsConsumedWithoutAnEvent)
{
    // Never shown: the first change is seen and dropped.
    test::pumpMessagesFor (600);
    EXPECT_TRUE (hostEvents().empty());

    // That first change has already been taken, so opening the window later brings no event while
    // the host stays the same.
    show();
    test::pumpMessagesFor (600);
    EXPECT_TRUE (hostEvents().empty());
}

TEST_F (Editor, NavigationsOutsideThePageAreRefusedWithAWarnLineAndNewWindowsIgnored)
{
    show();
    EXPECT_TRUE (page->pageNavigates (root + "takes?x=1#top"));
    EXPECT_TRUE (page->pageNavigates ("about:blank"));
    EXPECT_FALSE (page->pageNavigates ("https://example.com/"));
    EXPECT_FALSE (page->pageNavigates ("juce://juce.backend"));
    // Refused URLs are logged as a warning without the URL itself. A link opened in a new window
    // and a window.open call cause no load and no further log line.
    EXPECT_EQ (test::countLogLines ("webview: refused to leave the embedded UI"), 2);
    EXPECT_FALSE (test::readLog().contains ("example.com"));

    const auto loadsBefore = page->loads.size();
    page->pageClicksLink ("https://example.com/", true);
    page->pageOpensWindow ("https://example.com/popup");
    EXPECT_EQ (page->loads.size(), loadsBefore);
    EXPECT_EQ (test::countLogLines ("webview:"), 2);
}

TEST_F (Editor, AFileDroppedOnTheViewReachesThePageThroughTheStrip)
{
    show();
    const auto file = home.getFolder().getChildFile (juce::String::fromUTF8 ("a \"take\" \xc3\xbc.mid"));
    file.replaceWithText ("MThd");
    const juce::StringArray paths { file.getFullPathName() };

    auto* view = editor->getWebView();
    EXPECT_TRUE (view->isInterestedInFileDrag (paths));
    // Drag enter lights up the strip and the drop clears it. The file then arrives as exactly one
    // evaluated script carrying its base64 data, and the log records its quoted, non-ASCII name.
    view->fileDragEnter (paths, 10, 10);
    EXPECT_TRUE (editor->getNativeStrip()->isDragOver());
    view->filesDropped (paths, 10, 10);
    EXPECT_FALSE (editor->getNativeStrip()->isDragOver());

    ASSERT_EQ (page->evaluatedScripts.size(), 1);
    EXPECT_TRUE (page->evaluatedScripts[0].contains ("__QUARVEL_ON_FILE_DROPPED__"));
    EXPECT_TRUE (page->evaluatedScripts[0].contains (juce::Base64::toBase64 ("MThd")));
    EXPECT_EQ (test::countLogLines ("drop: imported " + file.getFileName()), 1);
}

TEST_F (Editor, StartDragHandsTheLastSavedTakeToTheViewAndDoesNothingWithoutAFile)
{
    show();
    auto& bridge = editor->getBridge();
    const auto take = takesFolder().getChildFile ("take.mid"); // drags come from the takes folder
    take.replaceWithText ("MThd");

    // With no saved take, startDrag does nothing and logs nothing. Once one is set, a deleted drag
    // target is passed over and the take is dragged.
    bridge.startDrag();
    EXPECT_TRUE (page->dragsStarted.isEmpty());
    EXPECT_EQ (test::countLogLines ("drag:"), 0);

    bridge.lastSavedTakeMidi = take.getFullPathName();
    bridge.dragTarget = takesFolder().getChildFile ("deleted.mid").getFullPathName();
    bridge.startDrag();
    ASSERT_EQ (page->dragsStarted.size(), 1);
    EXPECT_EQ (page->dragsStarted[0], take.getFullPathName());
    EXPECT_EQ (test::countLogLines ("drag: starting for take.mid"), 1);
    EXPECT_EQ (test::countLogLines ("drag: the OS would not"), 0);
}

namespace
{
// Timers fire on the message thread, so five ticks show that the thread was not held while a drag
// was pending.
struct TickCounter : juce::Timer
{
    void timerCallback() override { ++ticks; }
    int ticks = 0;
};

/** Another program holding the pointer, as the helper's window does while the page's gesture
    holds the button: no drag of ours can take it then. */
struct PointerHeldElsewhere
{
    // Opens its own X connection and grabs the pointer on the root window, so other clients cannot
    // grab it while this object lives. XSync waits until the server has processed the grab;
    // closing the display ends it. held stays false if no display opens.
    PointerHeldElsewhere() : display (XOpenDisplay (nullptr))
    {
        if (display == nullptr)
            return;
        held = XGrabPointer (display, DefaultRootWindow (display), False, ButtonPressMask, GrabModeAsync,
                             GrabModeAsync, None, None, CurrentTime)
               == GrabSuccess;
        XSync (display, False);
    }
    ~PointerHeldElsewhere()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }
    Display* display;
    bool held = false;
};
} // namespace

// The page's "startDrag" once held the message thread until the view had started the drag.
TEST_F (Editor, StartDragAnswersThePageAtOnceAndMessagesKeepFlowingUntilTheSlowViewStartsTheDrag)
{
    show();
    const auto take = takesFolder().getChildFile ("take.mid");
    take.replaceWithText ("MThd");
    editor->getBridge().lastSavedTakeMidi = take.getFullPathName();
    // The view keeps the drag pending: the page's reply, the 'starting' line and five timer ticks
    // all happen while it waits. Answering then starts the drag with no warning and no dragFailed
    // event.
    page->answerDragsAtOnce = false;

    EXPECT_EQ (invoke ({ "startDrag", "{}" }), R"({"result": null})");
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return page->countPendingDrags() == 1; }));
    EXPECT_EQ (test::countLogLines ("drag: starting for take.mid"), 1);

    TickCounter timer;
    timer.startTimer (10);
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return timer.ticks >= 5; }));
    EXPECT_EQ (page->countPendingDrags(), 1);

    page->answerPendingDrags();
    EXPECT_EQ (page->dragsStarted, juce::StringArray (take.getFullPathName()));
    test::pumpMessagesFor (100);
    EXPECT_EQ (test::countLogLines ("drag: the OS would not"), 0);
    EXPECT_TRUE (page->eventsNamed ("dragFailed").empty());
}

TEST_F (Editor, ADragNeitherTheViewNorTheStripCouldStartIsLoggedAndThePageHearsOfIt)
{
    show();
    const auto take = takesFolder().getChildFile (juce::String::fromUTF8 ("a \"take\" \xc3\xbc.mid"));
    take.replaceWithText ("MThd");
    editor->getBridge().lastSavedTakeMidi = take.getFullPathName();
    page->answerDragsAtOnce = false;
    page->acceptDrags = false;

    EXPECT_EQ (invoke ({ "startDrag", "{}" }), R"({"result": null})");
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return page->countPendingDrags() == 1; }));
    EXPECT_TRUE (page->eventsNamed ("dragFailed").empty());

    // The view refuses, and the strip cannot take the pointer that another connection holds. One
    // warning is logged, and the page gets one dragFailed event with the file name and the
    // editor's fixed message.
    const PointerHeldElsewhere pointer;
    ASSERT_TRUE (pointer.held);
    page->answerPendingDrags();

    EXPECT_EQ (test::countLogLines ("drag: the OS would not start a drag for " + take.getFileName()), 1);
    const auto events = page->eventsNamed ("dragFailed");
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0]["name"].toString(), take.getFileName());
    EXPECT_EQ (events[0]["message"].toString(), QuarvelEditor::dragFailedMessage);
}

TEST_F (Editor, AStartDragQueuedWhenTheWindowClosesDoesNothing)
{
    // The hook is copied before the editor is destroyed; calling it afterwards must do nothing and
    // log nothing.
    auto hook = editor->getBridge().startDrag;
    editor->getBridge().lastSavedTakeMidi = takesFolder().getChildFile ("take.mid").getFullPathName();
    takesFolder().getChildFile ("take.mid").replaceWithText ("MThd");
    editor.reset();
    hook();
    EXPECT_EQ (test::countLogLines ("drag:"), 0);
}

TEST_F (Editor, AWorkerReplyAfterTheWindowClosedIsDroppedAndEveryViewIsGone)
{
    // A storage read is sent and the editor closes at once. After pumping, no backend instance is
    // alive.
    page->callNativeFunction ("invoke", { "storage.read", R"({"key": "prefs"})" });
    editor.reset();
    test::pumpMessagesFor (200);
    EXPECT_EQ (StandInWebViewBackend::liveCount(), 0);
    // The closing Bridge may drop the job before it runs; a job that ran replied exactly once.
    EXPECT_LE (test::countLogLines ("bridge storage.read -> reply"), 1);
}

TEST_F (Editor, FiftyOpenAndCloseCyclesLeaveNoViewBehind)
{
    // The fixture's editor goes first, so only the loop's backends are counted. Each cycle closes
    // its window without waiting for the getHost reply, and after a short pump none of the 50
    // backends remains.
    editor.reset();
    for (int i = 0; i < 50; ++i)
    {
        auto e = std::make_unique<QuarvelEditor> (processor);
        e->setTopLeftPosition (offScreen);
        e->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        e->setVisible (true);
        StandInWebViewBackend::latest()->callNativeFunction ("invoke", { "getHost", "" });
        e->removeFromDesktop();
    }
    test::pumpMessagesFor (100);
    EXPECT_EQ (StandInWebViewBackend::liveCount(), 0);
}
