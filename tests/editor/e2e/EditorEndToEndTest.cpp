// The editor on a real display (Xvfb under scripts/test-env.sh) with the real WebKit helper:
// the Standalone app opened as a user opens it, driven with xdotool, plus open/close cycles of
// editors inside this process.
#include "DesktopSession.h"
#include "services/LoopbackHttpServer.h"
#include "bridge/Bridge.h"
#include "core/QuarvelProcessor.h"
#include "editor/LockedWebView.h"
#include "editor/QuarvelEditor.h"
#include "webview/LinuxWebViewBackend.h"
#include "support/BlockRunner.h"
#include "support/TestPlayHead.h"
#include "support/TempDataHome.h"
#include "../EditorTestSupport.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <csignal>

using namespace quarvel;
using namespace quarvel::test;

namespace
{
const juce::File artefacts { QUARVEL_TEST_ARTEFACTS };
constexpr int pageTimeoutMs = 30000;

/** A unique value in the environment of everything a test starts, to find those processes. */
struct RunMarker
{
    juce::String value = juce::Uuid().toDashedString();
    RunMarker() { ::setenv ("QUARVEL_E2E_RUN", value.toRawUTF8(), 1); }
    ~RunMarker() { ::unsetenv ("QUARVEL_E2E_RUN"); }
    std::vector<int> processes() const { return processesWithEnvironment ("QUARVEL_E2E_RUN", value); }
};

bool waitUntilNoProcessesOf (const RunMarker& run, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    while (! run.processes().empty() && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (50);
    return run.processes().empty();
}

/** The Standalone app with its page loaded; killed at the end. */
struct Standalone : testing::Test
{
    TempDataHome home;
    RunMarker run;
    juce::ChildProcess app;
    juce::Rectangle<int> view;

    virtual juce::StringArray program() const { return { QUARVEL_STANDALONE }; }

    void SetUp() override
    {
        ASSERT_TRUE (app.start (program(), 0)) << "could not start " << program().joinIntoString (" ");
        ASSERT_TRUE (waitForLogLine ("ui: page ready", pageTimeoutMs)) << readLog();
        // The page may load before its view is embedded and mapped.
        auto views = windowsOfSize (QuarvelEditor::defaultWidth, QuarvelEditor::defaultHeight);
        for (int i = 0; i < 100 && views.empty(); ++i)
        {
            juce::Thread::sleep (100);
            views = windowsOfSize (QuarvelEditor::defaultWidth, QuarvelEditor::defaultHeight);
        }
        ASSERT_FALSE (views.empty()) << runProgram ({ "xwininfo", "-root", "-tree" });
        view = views.front();
    }

    void TearDown() override
    {
        if (app.isRunning())
            app.kill();
        app.waitForProcessToFinish (5000);
        waitUntilNoProcessesOf (run, 10000);
    }

    juce::Point<int> inView (int x, int y) const { return view.getPosition() + juce::Point<int> (x, y); }
};

/** The editor in its own window with the tests' page controls put in: a "Save a demo take"
    button, a "Drag the last take" handle and an outside link, which the shipped page lacks. */
struct WithTestControls : Standalone
{
    juce::StringArray program() const override { return { QUARVEL_CONTROLS_APP, QUARVEL_TEST_CONTROLS }; }

    void SetUp() override
    {
        Standalone::SetUp();
        if (HasFatalFailure())
            return;
        // The controls go in after the page is ready and say so.
        ASSERT_TRUE (waitForLogLine ("ui: test controls ready", pageTimeoutMs)) << readLog();
    }
};

/** An OpenAI-compatible model service on loopback that answers every chat request with a
    two-track clip, and the Standalone set up to use it (as the page stores that choice). */
struct StandaloneWithService : Standalone
{
    LoopbackHttpServer service { [] (const ReceivedRequest& request, ServerConnection& connection) {
        if (request.method == "POST" && request.target == "/v1/chat/completions")
            connection.respond (200, { "Content-Type: application/json" }, chatAnswer());
        else
            connection.respond (404, { "Content-Type: application/json" }, "{}");
    } };

    static std::string chatAnswer()
    {
        const juce::String clip =
            R"({"tempo": 100, "lengthBeats": 16, "tracks": [)"
            R"({"name": "Keys", "program": 4, "isDrums": false, "notes": [{"pitch": 62, "start": 0, "duration": 8, "velocity": 90}, {"pitch": 65, "start": 0, "duration": 8, "velocity": 90}, {"pitch": 69, "start": 8, "duration": 8, "velocity": 90}]},)"
            R"({"name": "Bass", "program": 33, "isDrums": false, "notes": [{"pitch": 38, "start": 0, "duration": 4, "velocity": 100}, {"pitch": 41, "start": 4, "duration": 4, "velocity": 100}]}]})";
        auto message = std::make_unique<juce::DynamicObject>();
        message->setProperty ("role", "assistant");
        message->setProperty ("content", clip);
        auto choice = std::make_unique<juce::DynamicObject>();
        choice->setProperty ("index", 0);
        choice->setProperty ("message", juce::var (message.release()));
        choice->setProperty ("finish_reason", "stop");
        auto answer = std::make_unique<juce::DynamicObject>();
        answer->setProperty ("id", "chatcmpl-e2e");
        answer->setProperty ("object", "chat.completion");
        answer->setProperty ("choices", juce::Array<juce::var> { juce::var (choice.release()) });
        return juce::JSON::toString (juce::var (answer.release()), true).toStdString();
    }

    void SetUp() override
    {
        ASSERT_TRUE (service.isListening());
        // One answer a request, so Generate lands it on the roll (more would go onto cards).
        const auto settings = juce::String (R"({"services": [{"id": "e2e", "kind": "compatible", "label": "Fake service", "baseUrl": ")")
                              + service.url ("/v1") + R"(", "model": "fake-model"}], "activeServiceId": "e2e", "variations": 1})";
        home.appData().createDirectory();
        ASSERT_TRUE (home.appData().getChildFile ("quarvel-settings.json").replaceWithText (settings));
        Standalone::SetUp();
    }
};

struct Peer
{
    juce::ChildProcess process;

    /** Starts the peer and waits (bounded) until its window is on the screen. */
    bool start (const juce::String& mode, const juce::File& file, juce::Point<int> at)
    {
        const auto ready = file.getSiblingFile (mode + ".ready");
        ready.deleteFile();
        if (! process.start (juce::StringArray { QUARVEL_DND_PEER, mode, file.getFullPathName(), juce::String (at.x),
                                                 juce::String (at.y), ready.getFullPathName() },
                             0))
            return false;
        const auto end = juce::Time::getMillisecondCounter() + 15000;
        while (! ready.existsAsFile() && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep (50);
        juce::Thread::sleep (300);
        return ready.existsAsFile();
    }

    ~Peer()
    {
        if (process.isRunning())
            process.kill();
    }
};

int countPixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    int n = 0;
    const auto clipped = area.getIntersection (image.getBounds());
    for (int y = clipped.getY(); y < clipped.getBottom(); ++y)
        for (int x = clipped.getX(); x < clipped.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            if (std::abs (c.getRed() - colour.getRed()) < 12 && std::abs (c.getGreen() - colour.getGreen()) < 12
                && std::abs (c.getBlue() - colour.getBlue()) < 12)
                ++n;
        }
    return n;
}
} // namespace

TEST_F (Standalone, OpensTheEditorWithThePageFromThePackageAnsweringInvokeAndHostChanged)
{
    // The page's "page ready" line does not order the bridge's own reply lines: wait for each.
    EXPECT_TRUE (waitForLogLine ("bridge getHost -> reply", 10000)) << readLog();
    EXPECT_TRUE (waitForLogLine ("bridge log -> reply", 10000)) << readLog();
    EXPECT_FALSE (readLog().contains ("ui: the embedded interface"));

    artefacts.createDirectory();
    const auto shot = artefacts.getChildFile ("editor-standalone.png");
    // The page's accent colour appears only if the page itself was drawn. A ready page may not
    // have been painted yet on a busy machine (the first WebKit start of a run, software
    // rendering), so look again (bounded) until it has.
    juce::Image screen;
    int accentPixels = 0;
    const auto end = juce::Time::getMillisecondCounter() + 30000;
    do
    {
        screen = grabScreen (shot);
        ASSERT_TRUE (screen.isValid()) << "no screenshot at " << shot.getFullPathName();
        accentPixels = countPixelsNear (screen, view, juce::Colour (0xff6fd3ae));
        if (accentPixels <= 500)
            juce::Thread::sleep (200);
    } while (accentPixels <= 500 && juce::Time::getMillisecondCounter() < end);
    EXPECT_GT (accentPixels, 500) << "see " << shot.getFullPathName();
}

TEST_F (WithTestControls, ALinkToAnOutsideAddressIsRefusedWithItsWarnLineAndNoNetworkTraffic)
{
    // The page's outside link points here; nothing may ever connect.
    juce::StreamingSocket listener;
    ASSERT_TRUE (listener.createListener (47913, "127.0.0.1"));

    click (inView (60, 256));
    EXPECT_TRUE (waitForLogLine ("webview: refused to leave the embedded UI", 10000)) << readLog();
    EXPECT_EQ (listener.waitUntilReady (true, 1500), 0) << "something connected to the outside link's address";

    // The page stayed: it still answers.
    EXPECT_FALSE (readLog().contains ("47913"));
    EXPECT_TRUE (app.isRunning());
}

TEST_F (Standalone, AFileDraggedFromAnotherProgramReachesThePage)
{
    const auto file = home.getFolder().getChildFile ("dropped take.mid");
    file.replaceWithText ("MThd-not-really-a-midi-file");
    Peer source;
    ASSERT_TRUE (source.start ("source", file, { 1500, 100 }));

    dragPointer ({ 1600, 200 }, inView (480, 400));
    EXPECT_TRUE (waitForLogLine ("ui: received dropped file dropped take.mid (27 bytes)", 10000)) << readLog();
    // The page's line and the native one come from two processes: nothing orders them.
    EXPECT_TRUE (waitForLogLine ("drop: imported dropped take.mid", 10000)) << readLog();
}

TEST_F (WithTestControls, StartDragDropsTheLastTakesMidiFileOnAnotherProgram)
{
    juce::String answer;
    Bridge().invoke ("saveClipMidi", "", [&answer] (const juce::String& reply) { answer = reply; });
    if (answer.contains ("No such bridge method"))
        GTEST_SKIP() << "this build has no take methods yet";

    click (inView (134, 142)); // "Save a demo take"
    ASSERT_TRUE (waitForLogLine ("bridge saveClipMidi -> reply", 10000)) << readLog();
    const auto take = home.appData().getChildFile ("takes/quarvel-demo/quarvel-demo.mid");
    ASSERT_TRUE (take.existsAsFile()) << readLog();

    const auto received = home.getFolder().getChildFile ("received.txt");
    Peer target;
    ASSERT_TRUE (target.start ("target", received, { 1500, 500 }));

    // Press on the handle and move a little: the page asks for the drag. Hold the button until
    // the drag has started, however slow the machine, then carry it to the other program.
    const auto handle = inView (134, 206);
    pointerTo (handle.x, handle.y);
    juce::Thread::sleep (150);
    pointerButton (true);
    for (int i = 1; i <= 4; ++i)
    {
        pointerTo (handle.x + 3 * i, handle.y + 2 * i);
        juce::Thread::sleep (60);
    }
    const auto started = waitForLogLine ("drag: starting for quarvel-demo.mid", 10000);
    juce::Thread::sleep (300);
    dragPointer (handle + juce::Point<int> (12, 8), { 1600, 600 }, 20, false);
    ASSERT_TRUE (started) << readLog();

    // The peer creates the file before it writes the list into it: wait for the contents.
    const auto end = juce::Time::getMillisecondCounter() + 10000;
    while (! received.loadFileAsString().contains ("/quarvel-demo/quarvel-demo.mid")
           && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (50);
    EXPECT_TRUE (received.loadFileAsString().contains ("/quarvel-demo/quarvel-demo.mid")) << readLog();
    EXPECT_FALSE (readLog().contains ("drag: the OS would not"));
}

TEST_F (StandaloneWithService, GeneratesPlaysStopsKeepsAndDragsATakeOutInTheRealView)
{
    // Type an idea into the page and ask for it by keyboard, as a musician does.
    click (inView (120, 110));
    juce::Thread::sleep (200);
    runProgram ({ "xdotool", "type", "--delay", "15", "a sad idea in D minor" });
    runProgram ({ "xdotool", "key", "ctrl+Return" });

    ASSERT_TRUE (service.waitForRequests (1, 20000)) << readLog();
    const auto request = service.requests().front();
    EXPECT_NE (request.body.find ("a sad idea in D minor"), std::string::npos) << request.body;
    EXPECT_NE (request.body.find ("fake-model"), std::string::npos);

    // The answer is loaded into the synth; nothing plays until the musician asks. Space plays
    // from the top once the pointer has left the text field, but only where there is a sound
    // card: the Standalone without an audio output says so and does not pretend to play.
    EXPECT_TRUE (waitForLogLine ("bridge audition.load -> reply", 20000)) << readLog();
    juce::Thread::sleep (300);
    EXPECT_FALSE (readLog().contains ("bridge audition.play")) << readLog();
    const auto hasSoundCard = juce::File ("/proc/asound/cards").loadFileAsString().contains ("]");
    click (inView (300, 560)); // the empty space under the track list
    juce::Thread::sleep (200);
    runProgram ({ "xdotool", "key", "space" });
    if (hasSoundCard)
    {
        EXPECT_TRUE (waitForLogLine ("bridge audition.play -> reply", 20000)) << readLog();
    }
    juce::Thread::sleep (500);
    if (! hasSoundCard)
    {
        EXPECT_FALSE (readLog().contains ("bridge audition.play")) << readLog();
    }
    const auto shot = artefacts.getChildFile ("editor-standalone-generated.png");
    const auto screen = grabScreen (shot);
    // The keys track's notes are drawn in the first track's green on the roll (blended by velocity).
    int green = 0;
    const auto roll = view.withTrimmedLeft (view.getWidth() / 2).getIntersection (screen.getBounds());
    for (int y = roll.getY(); y < roll.getBottom(); ++y)
        for (int x = roll.getX(); x < roll.getRight(); ++x)
        {
            const auto c = screen.getPixelAt (x, y);
            green += c.getGreen() > 150 && c.getRed() < 130 && c.getBlue() > 120 ? 1 : 0;
        }
    EXPECT_GT (green, 2000) << "see " << shot.getFullPathName();

    // Space again stops playback.
    if (hasSoundCard)
    {
        runProgram ({ "xdotool", "key", "space" });
        EXPECT_TRUE (waitForLogLine ("bridge audition.stop -> reply", 10000)) << readLog();
    }

    // Keep it as a take (K), open the takes (T), and drag the take out to another program.
    runProgram ({ "xdotool", "key", "k" });
    ASSERT_TRUE (waitForLogLine ("bridge saveTakeAsset -> reply", 10000)) << readLog();
    const auto takes = home.appData().getChildFile ("takes").findChildFiles (juce::File::findDirectories, false);
    ASSERT_EQ (takes.size(), 1) << readLog();
    const auto midi = takes[0].findChildFiles (juce::File::findFiles, false, "*.mid");
    ASSERT_EQ (midi.size(), 1);
    runProgram ({ "xdotool", "key", "t" });
    juce::Thread::sleep (500);
    grabScreen (artefacts.getChildFile ("editor-standalone-takes.png"));

    const auto received = home.getFolder().getChildFile ("received.txt");
    Peer target;
    ASSERT_TRUE (target.start ("target", received, { 1500, 500 }));
    const auto card = inView (110, 130); // the first take in the side panel
    pointerTo (card.x, card.y);
    juce::Thread::sleep (150);
    pointerButton (true);
    for (int i = 1; i <= 4; ++i)
    {
        pointerTo (card.x + 3 * i, card.y + 2 * i);
        juce::Thread::sleep (60);
    }
    const auto started = waitForLogLine ("drag: starting for " + midi[0].getFileName(), 10000);
    juce::Thread::sleep (300);
    dragPointer (card + juce::Point<int> (12, 8), { 1600, 600 }, 20, false);
    ASSERT_TRUE (started) << readLog();
    const auto end = juce::Time::getMillisecondCounter() + 10000;
    while (! received.loadFileAsString().contains (midi[0].getFileName()) && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (50);
    EXPECT_TRUE (received.loadFileAsString().contains (midi[0].getFullPathName())) << readLog();
}

TEST_F (Standalone, KillingTheAppTakesItsWebHelperWithIt)
{
    ASSERT_GT (run.processes().size(), 1u); // the app and at least its helper
    app.kill();
    app.waitForProcessToFinish (5000);
    EXPECT_TRUE (waitUntilNoProcessesOf (run, 10000)) << run.processes().size() << " processes left";
}

/** Editors inside this process, with the helper from the build tree. */
struct InProcess : testing::Test
{
    TempDataHome home;
    RunMarker run;
    LinuxWebViewBackend::ScopedHelperExecutable helper { juce::File (QUARVEL_WEBHELPER) };
    QuarvelProcessor processor;

    std::unique_ptr<QuarvelEditor> open()
    {
        auto editor = std::make_unique<QuarvelEditor> (processor);
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        return editor;
    }

    bool pumpUntilLogHas (const juce::String& text, int count, int timeoutMs = pageTimeoutMs)
    {
        return pumpMessagesUntil ([&] { return countLogLines (text) >= count; }, timeoutMs);
    }
};

TEST_F (InProcess, TransportChangesReachThePageAsHostChanged)
{
    auto editor = open();
    ASSERT_TRUE (pumpUntilLogHas ("ui: page ready", 1)) << readLog();

    TestPlayHead head;
    processor.setPlayHead (&head);
    BlockRunner runner (processor, 48000.0, 128);
    head.position = TestPlayHead::at (98.5, true, juce::AudioPlayHead::TimeSignature { 6, 8 });
    runner.run (128);
    EXPECT_TRUE (pumpUntilLogHas (juce::CharPointer_UTF8 ("98.5 BPM \xc2\xb7 6/8 \xc2\xb7 playing"), 1, 5000)) << readLog();

    head.position = TestPlayHead::at (98.5, false, juce::AudioPlayHead::TimeSignature { 6, 8 });
    runner.run (128);
    EXPECT_TRUE (pumpUntilLogHas (juce::CharPointer_UTF8 ("98.5 BPM \xc2\xb7 6/8 \xc2\xb7 stopped"), 1, 5000)) << readLog();
    processor.setPlayHead (nullptr);
}

TEST_F (InProcess, AWindowTheHostClosesBeforeDeletingItsEditorEndsThatViewAndTheNextWindowShowsThePage)
{
    auto editor = open();
    ASSERT_TRUE (pumpUntilLogHas ("ui: project loaded", 1)) << readLog();

    // As some hosts do: the window goes first, taking the helper's window with it, and the
    // editor after it. Keeping that view would mean embedding a window that no longer exists.
    editor->removeFromDesktop();
    editor.reset();

    editor = open();
    EXPECT_TRUE (pumpUntilLogHas ("ui: page ready", 2)) << readLog();
    EXPECT_TRUE (pumpUntilLogHas ("ui: project loaded", 2)) << readLog();
}

TEST_F (InProcess, AReopenedWindowShowsTheKeptHelpersPageStartedAfreshForItsNewBridge)
{
    auto editor = open();
    ASSERT_TRUE (pumpUntilLogHas ("ui: project loaded", 1)) << readLog();
    auto processesBefore = run.processes();
    std::sort (processesBefore.begin(), processesBefore.end());

    // Something only the first window's page knows.
    bool marked = false;
    editor->getWebView()->evaluateJavascript ("window.__firstWindow = 1; 'marked'",
                                              [&] (WebBrowserComponent::EvaluationResult r) { marked = r.getResult() != nullptr; });
    ASSERT_TRUE (pumpMessagesUntil ([&] { return marked; }, 5000));
    editor.reset();

    editor = open();
    ASSERT_TRUE (pumpUntilLogHas ("ui: page ready", 2)) << readLog();
    ASSERT_TRUE (pumpUntilLogHas ("ui: project loaded", 2)) << readLog();
    juce::String seen;
    editor->getWebView()->evaluateJavascript ("typeof window.__firstWindow", [&] (WebBrowserComponent::EvaluationResult r) {
        if (const auto* value = r.getResult())
            seen = value->toString();
    });
    ASSERT_TRUE (pumpMessagesUntil ([&] { return seen.isNotEmpty(); }, 5000));
    EXPECT_EQ (seen, "undefined") << "the page started afresh";

    auto processesAfter = run.processes();
    std::sort (processesAfter.begin(), processesAfter.end());
    EXPECT_EQ (processesAfter.front(), processesBefore.front()) << "the same helper";
    EXPECT_FALSE (readLog().contains ("error"));
}

TEST_F (InProcess, FiftyOpenAndCloseCyclesKeepOnePageLeaveNoHelperOnceTheInstanceGoesAndDropLateReplies)
{
    int pagesReady = 0;

    for (int i = 0; i < 50; ++i)
    {
        auto editor = open();

        // Every tenth window waits for its page; the others close while it is still starting.
        if (i % 10 == 0)
        {
            const auto readyBefore = countLogLines ("ui: page ready");
            ASSERT_TRUE (pumpMessagesUntil ([&] { return countLogLines ("ui: page ready") > readyBefore; }, pageTimeoutMs))
                << "cycle " << i << "\n"
                << readLog();
            ++pagesReady;
            // A worker reply that comes after the window has closed.
            editor->getWebView()->evaluateJavascript (
                R"(window.__JUCE__.backend.emitEvent("__juce__invoke", {name: "invoke", params: ["storage.read", "{\"key\": \"late\"}"], resultId: 9999}); "sent")");
            pumpMessagesFor (50);
        }
        else
        {
            pumpMessagesFor (30);
        }

        editor.reset();
    }

    pumpMessagesFor (300);
    EXPECT_EQ (pagesReady, 5);
    // The instance keeps one page for its next window, and lets it go with the instance.
    ASSERT_NE (processor.getEditorKeepsake(), nullptr);
    EXPECT_GT (run.processes().size(), 0u);
    processor.getEditorKeepsake().reset();
    EXPECT_TRUE (waitUntilNoProcessesOf (run, 15000)) << run.processes().size() << " processes left";
    EXPECT_FALSE (readLog().contains ("error"));
}

TEST_F (InProcess, TheLongestAudioTheBridgeDecodesReachesThePageWhole)
{
    auto editor = open();
    ASSERT_TRUE (pumpUntilLogHas ("ui: page ready", 1)) << readLog();

    // Five minutes of 8-bit mono WAV at 44.1 kHz: the most frames "decodeAudio" gives. Its wrapped
    // reply is the largest message the page is ever sent (about 94 MB).
    constexpr auto sendLongDecode = R"js((() => {
        const frames = 13230000;
        const bytes = new Uint8Array (44 + frames);
        const view = new DataView (bytes.buffer);
        const tag = (at, text) => { for (let i = 0; i < 4; ++i) bytes[at + i] = text.charCodeAt (i); };
        tag (0, "RIFF"); view.setUint32 (4, 36 + frames, true); tag (8, "WAVE"); tag (12, "fmt ");
        view.setUint32 (16, 16, true); view.setUint16 (20, 1, true); view.setUint16 (22, 1, true);
        view.setUint32 (24, 44100, true); view.setUint32 (28, 44100, true); view.setUint16 (32, 1, true);
        view.setUint16 (34, 8, true); tag (36, "data"); view.setUint32 (40, frames, true);
        for (let i = 0; i < frames; ++i) bytes[44 + i] = 128 + (i % 64);
        let binary = "";
        for (let i = 0; i < bytes.length; i += 32768)
            binary += String.fromCharCode.apply (null, bytes.subarray (i, i + 32768));
        const backend = window.__JUCE__.backend;
        window.longDecode = null;
        backend.addEventListener ("__juce__complete", ({ promiseId, result }) => {
            if (promiseId !== 77001) return;
            const text = result.startsWith ("qvb64:") ? atob (result.slice (6)) : result;
            const reply = JSON.parse (text).result;
            window.longDecode = JSON.stringify ({ frames: reply.frames, sampleRate: reply.sampleRate,
                                                  base64Length: reply.base64.length, wrapped: result.startsWith ("qvb64:") });
        });
        backend.emitEvent ("__juce__invoke", { name: "invoke", params: ["decodeAudio", JSON.stringify ({ base64: btoa (binary) })], resultId: 77001 });
        return "sent";
    })())js";

    // Runs a script and waits (bounded) for its result; empty when the helper never answered.
    const auto evaluate = [&] (const juce::String& script) {
        std::optional<WebBrowserComponent::EvaluationResult> result;
        editor->getWebView()->evaluateJavascript (script, [&] (auto r) { result = std::move (r); });
        pumpMessagesUntil ([&] { return result.has_value(); }, pageTimeoutMs);
        return result;
    };

    const auto sent = evaluate (sendLongDecode);
    ASSERT_TRUE (sent.has_value());
    ASSERT_EQ (sent->getError(), nullptr) << sent->getError()->message;

    juce::var outcome;
    const auto end = juce::Time::getMillisecondCounter() + 120000;
    while (outcome.isVoid() && juce::Time::getMillisecondCounter() < end)
    {
        const auto polled = evaluate ("window.longDecode");
        if (! polled.has_value())
            break; // the helper is gone
        if (polled->getResult() != nullptr && polled->getResult()->isString())
            outcome = juce::JSON::parse (polled->getResult()->toString());
        else
            pumpMessagesFor (250);
    }

    ASSERT_TRUE (outcome.isObject()) << readLog().getLastCharacters (2000);
    EXPECT_EQ (static_cast<int> (outcome["frames"]), 13230000);
    EXPECT_EQ (static_cast<int> (outcome["sampleRate"]), 44100);
    EXPECT_EQ (static_cast<int> (outcome["base64Length"]), 13230000 * 4 / 3 * 4);
    EXPECT_TRUE (static_cast<bool> (outcome["wrapped"]));
}
