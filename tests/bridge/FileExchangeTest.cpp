#include "support/NamedPipe.h"
#include "TakesTestSupport.h"

#include "bridge/FileExchange.h"
#include "platform/FileDialogs.h"

#include <juce_gui_basics/juce_gui_basics.h>

using namespace quarvel;
using namespace quarvel::test;

namespace
{
/** JUCE asks for the window-manager atoms without creating them, and a fresh virtual display with
    no window manager has none: create them, or JUCE's first window sends atom 0 and dies. */
void createWindowManagerAtoms()
{
    juce::DynamicLibrary x11;

    if (! x11.open ("libX11.so.6"))
        return;

    using OpenDisplay = void* (*) (const char*);
    using InternAtom = unsigned long (*) (void*, const char*, int);
    using CloseDisplay = int (*) (void*);
    auto openDisplay = reinterpret_cast<OpenDisplay> (x11.getFunction ("XOpenDisplay"));
    auto internAtom = reinterpret_cast<InternAtom> (x11.getFunction ("XInternAtom"));
    auto closeDisplay = reinterpret_cast<CloseDisplay> (x11.getFunction ("XCloseDisplay"));

    if (openDisplay == nullptr || internAtom == nullptr || closeDisplay == nullptr)
        return;

    if (auto* display = openDisplay (nullptr))
    {
        for (auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                            "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                            "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_STATE_SKIP_TASKBAR",
                            "_NET_WM_STATE_ABOVE", "_MOTIF_WM_HINTS" })
            internAtom (display, name, 0);

        // The atoms live on while another client (JUCE's own) holds the display open.
        juce::ignoreUnused (closeDisplay);
    }
}

/** Answers every dialog with a chosen file (juce::File() = cancelled) and records what was asked. */
class StandInDialogs : public FileDialogs
{
public:
    void choose (const Request& request, Completion completion) override
    {
        requests.push_back (request);
        completion (answer);
    }

    juce::File answer;
    std::vector<Request> requests;
};

class FileExchangeTest : public testing::Test
{
protected:
    TempDataHome dataHome;
    StandInDialogs dialogs;
    FileDialogs::ScopedOverride useStandIn { dialogs };
    juce::File scratch = dataHome.getFolder().getChildFile ("scratch");

    void SetUp() override { ASSERT_TRUE (scratch.createDirectory()); }

    ReplyCatcher exportMidi (const juce::var& payload)
    {
        ReplyCatcher catcher;
        FileExchange::exportMidiAs (payload, catcher.reply());
        EXPECT_TRUE (pumpUntil ([&] { return catcher.count() > 0; }));
        return catcher;
    }

    ReplyCatcher pick()
    {
        ReplyCatcher catcher;
        FileExchange::pickMidiFile (catcher.reply());
        EXPECT_TRUE (pumpUntil ([&] { return catcher.count() > 0; }));
        return catcher;
    }

    ReplyCatcher open (const juce::String& url)
    {
        ReplyCatcher catcher;
        FileExchange::openUrl (object ({ { "url", url } }), catcher.reply());
        EXPECT_EQ (catcher.count(), 1);
        return catcher;
    }
};

//==============================================================================
TEST_F (FileExchangeTest, exportShowsTheSaveDialogAtTheSuggestedTakeAndWritesTheChosenFile)
{
    dialogs.answer = scratch.getChildFile ("chosen.mid");
    const auto reply = exportMidi (object ({ { "base64", "TVRoZA==" }, { "suggestedName", "my:groove.mid" } }));

    ASSERT_EQ (dialogs.requests.size(), 1u);
    const auto& request = dialogs.requests[0];
    EXPECT_EQ (request.title, juce::String::fromUTF8 ("Save MIDI as\xe2\x80\xa6"));
    EXPECT_EQ (request.initialLocation, takesFolder().getChildFile ("mygroove.mid"));
    EXPECT_EQ (request.patterns, "*.mid");
    EXPECT_TRUE (request.saving);

    EXPECT_EQ (reply.text(), R"({"result": {"path": )" + juce::JSON::toString (dialogs.answer.getFullPathName()) + "}}");
    EXPECT_EQ (dialogs.answer.loadFileAsString(), "MThd");
}

TEST_F (FileExchangeTest, exportWithoutASuggestedNameStartsInTheTakesFolder)
{
    exportMidi (object ({ { "base64", "" } }));
    ASSERT_EQ (dialogs.requests.size(), 1u);
    EXPECT_EQ (dialogs.requests[0].initialLocation, takesFolder());
}

TEST_F (FileExchangeTest, exportCancelledAnswersNullAndWritesNothing)
{
    EXPECT_TRUE (exportMidi (object ({ { "base64", "TVRoZA==" } })).isNullResult());
    EXPECT_EQ (scratch.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (FileExchangeTest, exportOverAnExistingFileReplacesIt)
{
    dialogs.answer = scratch.getChildFile ("existing.mid");
    ASSERT_TRUE (dialogs.answer.replaceWithText ("old contents that are longer"));

    const auto reply = exportMidi (object ({ { "base64", "TVRoZA==" } }));
    EXPECT_EQ (reply.result()["path"].toString(), dialogs.answer.getFullPathName());
    EXPECT_EQ (dialogs.answer.loadFileAsString(), "MThd");
}

TEST_F (FileExchangeTest, exportThatCannotWriteNamesTheFile)
{
    dialogs.answer = scratch.getChildFile ("no such folder/lost.mid");
    const auto reply = exportMidi (object ({ { "base64", "TVRoZA==" } }));
    EXPECT_EQ (reply.text(), R"({"error": {"code": "storage", "message": "Could not write lost.mid."}})");
}

TEST_F (FileExchangeTest, exportOfInvalidBase64IsRefusedBeforeAnyDialogOpens)
{
    dialogs.answer = scratch.getChildFile ("truncated.mid");

    for (const auto* text : { "TVRo!A==", "TVRoZA", "TVRo\nZA==" })
    {
        ReplyCatcher catcher;
        FileExchange::exportMidiAs (object ({ { "base64", text } }), catcher.reply());
        EXPECT_EQ (catcher.text(), R"({"error": {"code": "bad_request", "message": "The MIDI data was not valid base64."}})");
    }

    pumpPending();
    EXPECT_TRUE (dialogs.requests.empty());
    EXPECT_FALSE (dialogs.answer.exists());
}

//==============================================================================
TEST_F (FileExchangeTest, pickShowsTheOpenDialogAndReturnsTheFileBytes)
{
    dialogs.answer = scratch.getChildFile ("riff.mid");
    ASSERT_TRUE (dialogs.answer.replaceWithText ("MThd riff"));

    const auto reply = pick();

    ASSERT_EQ (dialogs.requests.size(), 1u);
    EXPECT_EQ (dialogs.requests[0].title, "Attach a file");
    EXPECT_EQ (dialogs.requests[0].initialLocation, juce::File());
    EXPECT_EQ (dialogs.requests[0].patterns, "*.mid;*.midi;*.wav;*.mp3");
    EXPECT_FALSE (dialogs.requests[0].saving);

    EXPECT_EQ (reply.text(), R"({"result": {"name": "riff.mid", "base64": ")" + base64Of (juce::String ("MThd riff")) + "\"}}");
}

TEST_F (FileExchangeTest, pickAnswersNullForNoFileAMissingFileOrAFolder)
{
    for (const auto& answer : { juce::File(), scratch.getChildFile ("missing.mid"), scratch })
    {
        dialogs.answer = answer;
        EXPECT_TRUE (pick().isNullResult()) << answer.getFullPathName();
    }
}

// A named pipe called x.mid once held the message thread in open() for ever.
TEST_F (FileExchangeTest, pickOfANamedPipeAnswersCouldNotReadWithoutWaitingForAWriter)
{
    test::NamedPipe pipe (scratch.getChildFile ("x.mid"));
    ASSERT_TRUE (pipe.wasCreated());

    dialogs.answer = pipe.file;
    EXPECT_EQ (pick().text(), R"({"error": {"code": "storage", "message": "Could not read x.mid."}})");
    EXPECT_FALSE (pipe.hadToReleaseAReader());
}

TEST_F (FileExchangeTest, pickReturnsTwentyFiveMebibytesAndRefusesOneByteMore)
{
    const auto exact = scratch.getChildFile ("exact.wav");
    const auto over = scratch.getChildFile ("over size.wav");
    {
        juce::MemoryBlock bytes (26214400, true);
        ASSERT_TRUE (exact.replaceWithData (bytes.getData(), bytes.getSize()));
        bytes.append ("x", 1);
        ASSERT_TRUE (over.replaceWithData (bytes.getData(), bytes.getSize()));
    }

    dialogs.answer = exact;
    const auto returned = pick();
    EXPECT_EQ (returned.result()["name"].toString(), "exact.wav");
    const auto bytes = Base64Text::decode (returned.result()["base64"].toString());
    ASSERT_TRUE (bytes.has_value());
    EXPECT_EQ (bytes->getSize(), (size_t) 26214400);

    dialogs.answer = over;
    EXPECT_EQ (pick().text(), R"({"error": {"code": "too_large", "message": "over size.wav is too large to attach."}})");
}

TEST_F (FileExchangeTest, theRealDialogOpensAndCancels)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display";

    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "the desktop's own dialog runs in another program here";

    createWindowManagerAtoms();
    FileDialogs::ScopedOverride useReal { FileDialogs::system() };
    ReplyCatcher catcher;
    FileExchange::pickMidiFile (catcher.reply());

    juce::FileChooserDialogBox* box = nullptr;
    ASSERT_TRUE (pumpUntil ([&] {
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents() && box == nullptr; ++i)
            box = dynamic_cast<juce::FileChooserDialogBox*> (juce::Desktop::getInstance().getComponent (i));

        return box != nullptr && box->isShowing();
    }));

    EXPECT_EQ (box->getName(), "Attach a file");
    EXPECT_EQ (catcher.count(), 0);

    box->exitModalState (0);
    ASSERT_TRUE (pumpUntil ([&] { return catcher.count() > 0; }));
    EXPECT_TRUE (catcher.isNullResult());
    pumpPending();
}
} // namespace
