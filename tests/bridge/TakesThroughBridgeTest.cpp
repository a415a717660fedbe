/*
 * Drives Bridge.invoke for the take, file, link and notice methods and checks how each one
 * answers: whether the reply came back before invoke returned, on which thread, exactly once, and
 * with which result or error. Replies are gathered by ReplyCatcher while the message loop is
 * pumped until they arrive. File dialogs are swapped for StandInDialogs through
 * FileDialogs::ScopedOverride. PATH and the session bus address are pointed at empty places, so
 * reveal and link methods have nothing to start on the machine.
 */
#include "TakesTestSupport.h"

#include "bridge/Bridge.h"
#include "platform/FileDialogs.h"

#include <thread>

using namespace quarvel;
using namespace quarvel::test;

namespace
{
class StandInDialogs : public FileDialogs
{
public:
    // Completes synchronously with whatever answer holds, which is an empty File unless a test
    // sets it.
    void choose (const Request&, Completion completion) override { completion (answer); }
    juce::File answer;
};

class TakesThroughBridge : public testing::Test
{
protected:
    TempDataHome dataHome;
    Bridge bridge;

    /** Calls invoke; count is how many replies came before invoke returned. */
    ReplyCatcher call (const juce::String& method, const juce::var& payload, int* answeredInside = nullptr)
    {
        ReplyCatcher catcher;
        // A void payload, such as the {} passed for methods that take no arguments, is sent as an
        // empty string rather than as JSON text.
        bridge.invoke (method, payload.isVoid() ? juce::String() : juce::JSON::toString (payload, true), catcher.reply());

        // Read right after invoke returns, so 1 means the method answered inline and 0 means its
        // reply was posted for later.
        if (answeredInside != nullptr)
            *answeredInside = catcher.count();

        EXPECT_TRUE (pumpUntil ([&] { return catcher.count() > 0; }, 30000)) << method;
        // The extra short pump gives a second, duplicate reply time to show up before the count is
        // checked to be exactly one.
        pumpPending (20);
        EXPECT_EQ (catcher.count(), 1) << method;
        return catcher;
    }
};

TEST_F (TakesThroughBridge, everyTakeAndFileMethodIsInTheTable)
{
    StandInDialogs dialogs;
    FileDialogs::ScopedOverride useStandIn { dialogs };
    // Nothing on this machine is started: no programs on PATH, no session bus.
    ScopedEnvironment noPrograms ("PATH", dataHome.getFolder().getFullPathName());
    ScopedEnvironment noBus ("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dataHome.getFolder().getChildFile ("no-bus").getFullPathName());

    for (const auto* method : { "saveClipMidi", "saveTakeAsset", "deleteTakeFolder", "revealTakesFolder", "setDragTarget",
                                "startDrag", "decodeAudio", "exportMidiAs", "pickMidiFile", "openUrl", "notices.read" })
        EXPECT_FALSE (call (method, {}).errorMessage().startsWith ("No such bridge method")) << method;
}

TEST_F (TakesThroughBridge, aSavedTakeBecomesTheDragDefaultAndTheDragHookIsPosted)
{
    int drags = 0;
    bridge.startDrag = [&] { ++drags; };

    int inside = 0;
    // The inline count of 1 shows that saving answers before invoke returns, and the saved path
    // becomes lastSavedTakeMidi.
    const auto saved = call ("saveClipMidi", object ({ { "name", "riff.mid" }, { "base64", "TVRoZA==" } }), &inside);
    EXPECT_EQ (inside, 1);
    EXPECT_EQ (bridge.lastSavedTakeMidi, saved.result()["path"].toString());

    EXPECT_TRUE (call ("startDrag", {}, &inside).isNullResult());
    EXPECT_EQ (inside, 1);
    // startDrag answers null at once, while the drag hook itself runs later from the message loop.
    EXPECT_TRUE (pumpUntil ([&] { return drags == 1; }));

    // A companion save with empty bytes, followed by an explicit drag target, changes dragTarget
    // and dragLabel but leaves lastSavedTakeMidi on the first take.
    const auto other = call ("saveClipMidi", object ({ { "name", "other.mid" }, { "base64", "" }, { "companion", true } }));
    EXPECT_TRUE (call ("setDragTarget", object ({ { "path", other.result()["path"] }, { "label", "Other" } })).isNullResult());
    EXPECT_EQ (bridge.dragTarget, other.result()["path"].toString());
    EXPECT_EQ (bridge.dragLabel, "Other");
    EXPECT_EQ (bridge.lastSavedTakeMidi, saved.result()["path"].toString());

    // Deleting the folder "riff" is expected to remove the riff.mid file saved above.
    EXPECT_TRUE (call ("deleteTakeFolder", object ({ { "folder", "riff" } })).isNullResult());
    EXPECT_FALSE (juce::File (saved.result()["path"].toString()).exists());
}

TEST_F (TakesThroughBridge, decodeAudioAnswersFromAWorkerThread)
{
    // Half a second of 16-bit mono silence, built in place.
    juce::MemoryOutputStream wav;
    // PCM WAV header: the RIFF size is the 36 header bytes after it plus 44100 data bytes; the fmt
    // chunk has 16 bytes, format 1, one channel, 44100 Hz, 88200 bytes a second (44100 × 2) and
    // 2-byte frames of 16 bits, so 44100 data bytes make 22050 frames.
    wav.write ("RIFF", 4);
    wav.writeInt (36 + 44100);
    wav.write ("WAVEfmt ", 8);
    wav.writeInt (16);
    wav.writeShort (1);
    wav.writeShort (1);
    wav.writeInt (44100);
    wav.writeInt (88200);
    wav.writeShort (2);
    wav.writeShort (16);
    wav.write ("data", 4);
    wav.writeInt (44100);
    wav.writeRepeatedByte (0, 44100);

    std::atomic<bool> onMessageThread { true };
    ReplyCatcher catcher;
    bridge.invoke ("decodeAudio", juce::JSON::toString (object ({ { "base64", base64Of (wav.getMemoryBlock()) } }), true),
                   [&, inner = catcher.reply()] (const juce::String& text) {
                       // Records the reply's thread before handing the reply on, so the check
                       // below sees where decodeAudio answered.
                       onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
                       inner (text);
                   });

    ASSERT_TRUE (pumpUntil ([&] { return catcher.count() > 0; }));
    EXPECT_FALSE (onMessageThread.load());
    EXPECT_EQ ((int) catcher.result()["frames"], 22050);
    EXPECT_EQ ((double) catcher.result()["sampleRate"], 44100.0);
}

TEST_F (TakesThroughBridge, dialogsAnswerOnlyAfterInvokeHasReturnedAndRevealAnswersOnce)
{
    StandInDialogs dialogs;
    FileDialogs::ScopedOverride useStandIn { dialogs };
    dialogs.answer = dataHome.getFolder().getChildFile ("exported.mid");

    int inside = -1;
    const auto exported = call ("exportMidiAs", object ({ { "base64", "TVRoZA==" }, { "suggestedName", "x.mid" } }), &inside);
    EXPECT_EQ (inside, 0);
    EXPECT_EQ (exported.result()["path"].toString(), dialogs.answer.getFullPathName());

    const auto picked = call ("pickMidiFile", {}, &inside);
    EXPECT_EQ (inside, 0);
    EXPECT_EQ (picked.result()["name"].toString(), "exported.mid");

    // No file manager on PATH or the bus: still a plain null.
    ScopedEnvironment noPrograms ("PATH", dataHome.getFolder().getFullPathName());
    ScopedEnvironment noBus ("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dataHome.getFolder().getChildFile ("no-bus").getFullPathName());
    // Revealing runs on a worker the Bridge waits for at its end, so its answer may come before
    // or after invoke returns; it comes once, as a plain null.
    EXPECT_TRUE (call ("revealTakesFolder", {}, &inside).isNullResult());
}

TEST_F (TakesThroughBridge, linksAndNoticesAnswerInline)
{
    int inside = 0;
    EXPECT_EQ (call ("openUrl", object ({ { "url", "ftp://example.com" } }), &inside).errorMessage(), "Only https links can be opened.");
    EXPECT_EQ (inside, 1);

    call ("notices.read", {}, &inside);
    EXPECT_EQ (inside, 1);
}
} // namespace
