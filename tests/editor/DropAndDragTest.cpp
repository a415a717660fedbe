/*
 * Tests the native side of file drops and take drags. NativeStrip decides which dropped paths
 * matter and picks the file to hand over. FileDropHandler reads that file, builds a script for the
 * page's drop hook, evaluates it and logs the outcome. DragHandler picks the take to drag and
 * starts the drag through the web view. The Files fixture gives each test a fresh data home with a
 * drops folder, helpers that make files of given text or size, and a drop helper whose evaluator
 * records each script and answers at once. handedOver undoes the script's two layers of quoting,
 * so tests check payload fields rather than raw script text.
 */
#include "services/AppFolders.h"
#include "bridge/Bridge.h"
#include "editor/DragHandler.h"
#include "editor/FileDropHandler.h"
#include "editor/NativeStrip.h"
#include "EditorTestSupport.h"
#include "support/NamedPipe.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace quarvel;

namespace
{
struct Files : testing::Test
{
    // home is declared before dir on purpose: members are initialized in declaration order, so
    // dir's initializer can already read home's folder.
    test::TempDataHome home;
    juce::File dir = home.getFolder().getChildFile ("drops");

    void SetUp() override { dir.createDirectory(); }

    juce::File make (const juce::String& name, const juce::String& content = "MThd")
    {
        auto f = dir.getChildFile (name);
        f.replaceWithText (content);
        return f;
    }

    juce::File makeOfSize (const juce::String& name, juce::int64 size)
    {
        auto f = dir.getChildFile (name);
        f.create();
        // resize_file pads the empty file with zero bytes up to the exact length, so sizes such as
        // largestAttachment + 1 are reached without building the content in memory; the parameter
        // is an unsigned uintmax_t, hence the cast.
        std::filesystem::resize_file (f.getFullPathName().toStdString(), static_cast<std::uintmax_t> (size));
        return f;
    }

    /** Runs the drop handler with an evaluator that records the script and answers as told. */
    juce::StringArray drop (const juce::File& f, bool evaluationFails = false)
    {
        juce::StringArray scripts;
        // The evaluator calls done before it returns, so whatever handle does in its completion
        // has happened by the time drop returns. An empty result means no script was ever
        // evaluated.
        FileDropHandler::handle (f, [&] (const juce::String& script, WebBrowserComponent::EvaluationCallback done) {
            scripts.add (script);
            if (evaluationFails)
                done (WebBrowserComponent::EvaluationResult (WebBrowserComponent::EvaluationResult::Error { "ReferenceError" }));
            else
                done (WebBrowserComponent::EvaluationResult (juce::var (true)));
        });
        return scripts;
    }
};

/** The JSON text that the page's hook would receive, read back from the script's literal. */
juce::var handedOver (const juce::String& script)
{
    // The payload sits in the script as a JSON string literal, between the hook's opening
    // parenthesis and ');  return true;'. Wrapping that literal in brackets gives a one-element
    // JSON array, and element 0 is the unescaped payload text; the second parse turns that text
    // into the object with name and base64.
    const auto literal = script.fromFirstOccurrenceOf ("__QUARVEL_ON_FILE_DROPPED__(", false, false)
                             .upToLastOccurrenceOf (");  return true;", false, false);
    return juce::JSON::parse (juce::JSON::parse ("[" + literal + "]")[0].toString());
}
} // namespace

// Only the extension decides, in any letter case: .mid, .midi, .wav and .mp3 pass without any look
// at the disk, so folder.mid counts. One matching entry is enough, while an empty list or endings
// like .mid.txt and .flac fail.
TEST (NativeStrip, IsInterestedInMidiWavAndMp3PathsInAnyLetterCase)
{
    EXPECT_TRUE (NativeStrip::hasInterestingPath ({ "/a/take.mid" }));
    EXPECT_TRUE (NativeStrip::hasInterestingPath ({ "/a/take.MIDI" }));
    EXPECT_TRUE (NativeStrip::hasInterestingPath ({ "/a/notes.txt", "/a/loop.Wav" }));
    EXPECT_TRUE (NativeStrip::hasInterestingPath ({ "/a/song.mP3" }));
    EXPECT_TRUE (NativeStrip::hasInterestingPath ({ "/a/folder.mid" }));
    EXPECT_FALSE (NativeStrip::hasInterestingPath ({}));
    EXPECT_FALSE (NativeStrip::hasInterestingPath ({ "/a/notes.txt", "/a/take.mid.txt", "/a/flac.flac" }));
}

TEST_F (Files, ADropHandsOverOnlyTheFirstExistingFileWithAnAcceptedExtension)
{
    const auto text = make ("notes.txt");
    const auto wav = make ("loop.wav");
    const auto mid = make ("take.mid");
    // List order decides: the first entry that exists and has an accepted extension wins, so
    // loop.wav beats the later take.mid. A missing gone.mid is passed over, and an upper-case
    // extension is kept with its name as written.
    EXPECT_EQ (NativeStrip::pickDroppedFile ({ text.getFullPathName(), wav.getFullPathName(), mid.getFullPathName() }), wav);

    const auto missing = dir.getChildFile ("gone.mid");
    EXPECT_EQ (NativeStrip::pickDroppedFile ({ missing.getFullPathName(), mid.getFullPathName() }), mid);
    EXPECT_EQ (NativeStrip::pickDroppedFile ({ make ("UPPER.MID").getFullPathName() }), dir.getChildFile ("UPPER.MID"));
}

TEST_F (Files, AFolderNamedLikeAMidiFileLightsUpTheStripButIsNotHandedOver)
{
    const auto folder = dir.getChildFile ("folder.mid");
    folder.createDirectory();
    EXPECT_TRUE (NativeStrip::hasInterestingPath ({ folder.getFullPathName() }));
    // Lighting up needs only the extension, but handing over needs an existing file. The folder is
    // rejected, relative.mid yields nothing either, and the result is an empty juce::File.
    EXPECT_EQ (NativeStrip::pickDroppedFile ({ folder.getFullPathName(), "relative.mid" }), juce::File());
}

// A named pipe dropped as x.mid once held the message thread in open() for ever.
TEST_F (Files, ADroppedNamedPipeReachesNeitherThePageNorTheLogAndNothingWaitsForIt)
{
    test::NamedPipe pipe (dir.getChildFile ("x.mid"));
    ASSERT_TRUE (pipe.wasCreated());

    const auto picked = NativeStrip::pickDroppedFile ({ pipe.file.getFullPathName() });
    // Opening a FIFO for reading blocks until a writer appears, so readForDrop must refuse the
    // pipe. Whether pickDroppedFile passes it through is left open, and the drop is only retried
    // when it does; in every case no script is produced and the log stays empty.
    EXPECT_FALSE (FileDropHandler::readForDrop (pipe.file).has_value());
    EXPECT_EQ (drop (pipe.file).size(), 0);
    if (picked != juce::File())
    {
        EXPECT_EQ (drop (picked).size(), 0);
    }

    EXPECT_FALSE (pipe.hadToReleaseAReader());
    EXPECT_EQ (test::readLog(), "");
}

TEST_F (Files, AFileNameWithLineBreaksIsLoggedOnOneLine)
{
    // The log line replaces the name's line break with a space, as the expected text shows, so a
    // file name cannot add a line of its own to the log.
    const auto file = make ("a\nforged  error  line.mid");
    ASSERT_EQ (drop (file).size(), 1);
    EXPECT_EQ (test::countLogLines ("drop: imported a forged  error  line.mid"), 1);
    EXPECT_EQ (juce::StringArray::fromLines (test::readLog().trimEnd()).size(), 1);
}

// largestAttachment is an inclusive limit: a file of exactly that size is read whole with no
// warning. One byte more still gets a script, with the name kept and base64 empty, plus a 'too
// large' warning and the usual imported line.
TEST_F (Files, AFileOfExactly25MiBIsReadAndOneByteMoreIsHandedOverEmpty)
{
    const auto exact = makeOfSize ("exact.wav", FileDropHandler::largestAttachment);
    const auto over = makeOfSize ("over.wav", FileDropHandler::largestAttachment + 1);

    const auto exactData = FileDropHandler::readForDrop (exact);
    ASSERT_TRUE (exactData.has_value());
    EXPECT_EQ (static_cast<juce::int64> (exactData->getSize()), FileDropHandler::largestAttachment);
    EXPECT_EQ (test::countLogLines ("too large"), 0);

    const auto scripts = drop (over);
    ASSERT_EQ (scripts.size(), 1);
    const auto handed = handedOver (scripts[0]);
    EXPECT_EQ (handed["name"].toString(), "over.wav");
    EXPECT_EQ (handed["base64"].toString(), "");
    EXPECT_EQ (test::countLogLines ("drop: over.wav is too large to attach"), 1);
    EXPECT_EQ (test::countLogLines ("drop: imported over.wav"), 1);
}

TEST_F (Files, AnEmptyMidiFileIsHandedOverWithEmptyDataAndLoggedAsImported)
{
    // A zero-byte file counts as readable, unlike a missing one: it is handed over with empty data
    // and logged as imported.
    const auto scripts = drop (makeOfSize ("empty.mid", 0));
    ASSERT_EQ (scripts.size(), 1);
    EXPECT_EQ (handedOver (scripts[0])["base64"].toString(), "");
    EXPECT_EQ (test::countLogLines ("drop: imported empty.mid"), 1);
}

TEST_F (Files, TheFileDataArrivesAsStandardBase64)
{
    juce::MemoryBlock bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append (&i, 1);
    const auto f = dir.getChildFile ("all-bytes.mid");
    f.replaceWithData (bytes.getData(), bytes.getSize());

    const auto scripts = drop (f);
    ASSERT_EQ (scripts.size(), 1);
    const auto b64 = handedOver (scripts[0])["base64"].toString();
    EXPECT_EQ (b64, juce::Base64::toBase64 (bytes.getData(), bytes.getSize()));
    // 256 bytes is 85 groups of three plus one byte, so standard Base64 must end in '=' padding.
    // The absence of CR, LF, '-' and '_' rules out line-wrapped and URL-safe encodings.
    EXPECT_TRUE (b64.endsWith ("="));
    EXPECT_FALSE (b64.containsAnyOf ("\r\n-_"));
}

TEST_F (Files, AnUnreadableFileReachesNeitherThePageNorTheLog)
{
    // A missing file and a folder both fail to read, and the handler then stays silent: no script
    // is evaluated and no 'drop:' line is written.
    EXPECT_TRUE (drop (dir.getChildFile ("missing.mid")).isEmpty());
    const auto folder = dir.getChildFile ("folder.mid");
    folder.createDirectory();
    EXPECT_TRUE (drop (folder).isEmpty());
    EXPECT_EQ (test::countLogLines ("drop:"), 0);
}

TEST_F (Files, WithoutAWebViewNothingIsHandedOverOrLogged)
{
    // A null evaluator means there is no web view; handle must return without evaluating anything
    // or logging.
    FileDropHandler::handle (make ("take.mid"), nullptr);
    EXPECT_EQ (test::countLogLines ("drop:"), 0);
}

TEST_F (Files, AFailedEvaluationIsLoggedAsAWarning)
{
    // The script was still sent once, but an error answer turns the outcome into a warning, and no
    // 'imported' line is written.
    ASSERT_EQ (drop (make ("take.mid"), true).size(), 1);
    EXPECT_EQ (test::countLogLines ("drop: could not hand take.mid to the UI"), 1);
    EXPECT_EQ (test::countLogLines ("drop: imported"), 0);
}

TEST (DropScript, HasTheExactShapeThePageExpects)
{
    // The exact text is pinned here. The payload JSON is itself encoded as a JSON string literal,
    // which is why the escaping is doubled. The call is guarded, so a page without the hook
    // returns false and a page with it returns true.
    EXPECT_EQ (FileDropHandler::buildScript ("a.mid", "TVRoZA=="),
               "(function(){ if (window.__QUARVEL_ON_FILE_DROPPED__) {  window.__QUARVEL_ON_FILE_DROPPED__("
               "\"{\\\"name\\\": \\\"a.mid\\\", \\\"base64\\\": \\\"TVRoZA==\\\"}\""
               ");  return true; } return false; })()");
}

TEST_F (Files, TheDragUsesTheDragTargetWhileItExistsAndOtherwiseTheLastSavedTake)
{
    // Drags only ever take files from the takes folder.
    const auto takes = takesFolder().getChildFile ("take");
    // A subfolder of the takes folder still counts as inside it, while take.mid made in the drops
    // folder is refused outright.
    takes.createDirectory();
    const auto target = takes.getChildFile ("target.mid");
    const auto last = takes.getChildFile ("last.mid");
    target.replaceWithText ("MThd");
    last.replaceWithText ("MThd");
    EXPECT_EQ (DragHandler::chooseFile (make ("outside.mid").getFullPathName(), ""), juce::File());

    EXPECT_EQ (DragHandler::chooseFile (target.getFullPathName(), last.getFullPathName()), target);
    EXPECT_EQ (DragHandler::chooseFile ("", last.getFullPathName()), last);

    // chooseFile(target, last) prefers target while it exists, then last, then nothing. After
    // target is deleted the same call falls back to last; after last goes too, it returns empty,
    // as it does for the drops folder itself.
    target.deleteFile();
    EXPECT_EQ (DragHandler::chooseFile (target.getFullPathName(), last.getFullPathName()), last);

    last.deleteFile();
    EXPECT_EQ (DragHandler::chooseFile (target.getFullPathName(), last.getFullPathName()), juce::File());
    EXPECT_EQ (DragHandler::chooseFile (dir.getFullPathName(), ""), juce::File());
}

namespace
{
/** A web view's drag that answers only when told, as a slow view does. */
struct SlowViewDrag
{
    juce::StringArray asked;
    std::vector<DragHandler::Started> waiting;

    // The returned function captures this, so the SlowViewDrag must outlive every call of it. Each
    // call records the path and parks its callback instead of answering.
    DragHandler::WebViewDrag function()
    {
        return [this] (const juce::String& path, DragHandler::Started done) {
            asked.add (path);
            waiting.push_back (std::move (done));
        };
    }

    void answer (bool started)
    {
        // std::exchange empties waiting before any callback runs, so a callback that starts
        // another drag lands in a fresh list and is not answered in this pass.
        for (auto& done : std::exchange (waiting, {}))
            done (started);
    }
};
} // namespace

// start must return after asking the view but before any answer, then report exactly the view's
// answer once. Case {true, 0}: finished gets true and no warning is logged. Case {false, 1}: the
// strip has no window to fall back on, so finished gets false and one warning is logged.
TEST_F (Files, TheDragStartReturnsBeforeTheViewAnswersAndReportsTheOutcomeOnceItHas)
{
    Bridge bridge;
    NativeStrip strip (bridge);
    const auto take = make ("take.mid");

    // A table: what the view answers, whether the drag started, and the warnings logged. The
    // strip has no window here, so it cannot start a drag of its own.
    struct Case
    {
        bool viewStarts;
        int warnings;
    };
    for (const auto& c : { Case { true, 0 }, Case { false, 1 } })
    {
        SlowViewDrag view;
        std::vector<bool> finished;
        // The log persists across loop passes, so warnings are compared against the count taken
        // before this pass.
        const auto warningsBefore = test::countLogLines ("drag: the OS would not start a drag for take.mid");
        DragHandler::start (strip, take, view.function(), [&finished] (bool started) { finished.push_back (started); });

        EXPECT_EQ (view.asked, juce::StringArray (take.getFullPathName()));
        EXPECT_TRUE (finished.empty());
        EXPECT_EQ (test::countLogLines ("drag: the OS would not"), warningsBefore);

        view.answer (c.viewStarts);
        EXPECT_EQ (finished, std::vector<bool> { c.viewStarts });
        EXPECT_EQ (test::countLogLines ("drag: the OS would not start a drag for take.mid") - warningsBefore, c.warnings);
    }
    // One 'starting' line is written per start, whatever the view answers, which makes two over
    // both cases.
    EXPECT_EQ (test::countLogLines ("drag: starting for take.mid"), 2);
}
