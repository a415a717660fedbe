/*
 * Tests the take methods the page calls: saving MIDI clips and companion assets into the takes
 * folder, moving take folders to the Trash, choosing a drag target and starting a drag. A fixture
 * gives each test a fresh data home and holds the lastSaved, dragTarget and dragLabel strings that
 * the methods read and update, so one test can save a take and then drag it. Most calls go through
 * helpers that expect exactly one reply before the method returns, and posted hooks are seen by
 * pumping until a counter changes. Paths are probed with dot steps, symbolic links and line
 * breaks, and each refusal is checked by its error code and message.
 */
#include "TakesTestSupport.h"

#include "bridge/TakeMethods.h"
#include "services/Log.h"

#include <glib.h>

#include <filesystem>
#include <sys/stat.h>

using namespace quarvel;
using namespace quarvel::test;

namespace
{
/** GLib reads XDG_DATA_HOME once per process; make that the process's own data home, so the
    Trash of every test is under it, and not under a folder some test made and removed. */
class PinGlibDataHome : public testing::Environment
{
public:
    // Runs once before any test and records GLib's user data directory, so the Trash checks later
    // look where GLib actually puts trashed folders.
    void SetUp() override { trashHome = juce::File (juce::String::fromUTF8 (g_get_user_data_dir())); }

    static inline juce::File trashHome;
};

// Registration happens during static initialisation. GoogleTest takes ownership of the environment
// and calls its SetUp before the first test.
[[maybe_unused]] auto* const pinGlibDataHome = testing::AddGlobalTestEnvironment (new PinGlibDataHome);

class TakeMethodsTest : public testing::Test
{
protected:
    // Declared first because members are initialised in declaration order, and the members below
    // are derived from this data home.
    TempDataHome dataHome;
    juce::File takes = takesFolder();
    juce::File outside = dataHome.getFolder().getChildFile ("outside");

    // State that the take methods read and update by reference. It persists across calls within
    // one test and starts empty for each test, because GoogleTest builds a new fixture per test.
    juce::String lastSaved, dragTarget, dragLabel;

    void SetUp() override { ASSERT_TRUE (outside.createDirectory()); }

    ReplyCatcher saveClip (const juce::var& payload)
    {
        ReplyCatcher catcher;
        TakeMethods::saveClipMidi (payload, lastSaved, catcher.reply());
        // Each take method must reply exactly once and before it returns. This is checked in every
        // helper, so an async or doubled reply fails the test that caused it.
        EXPECT_EQ (catcher.count(), 1);
        return catcher;
    }

    ReplyCatcher saveAsset (const juce::var& payload)
    {
        ReplyCatcher catcher;
        TakeMethods::saveTakeAsset (payload, catcher.reply());
        EXPECT_EQ (catcher.count(), 1);
        return catcher;
    }

    ReplyCatcher deleteFolder (const juce::String& folder)
    {
        ReplyCatcher catcher;
        TakeMethods::deleteTakeFolder (object ({ { "folder", folder } }), catcher.reply());
        EXPECT_EQ (catcher.count(), 1);
        return catcher;
    }

    ReplyCatcher setTarget (const juce::String& path, const juce::String& label = {},
                            const std::function<void()>& changed = {})
    {
        ReplyCatcher catcher;
        TakeMethods::setDragTarget (object ({ { "path", path }, { "label", label } }), dragTarget, dragLabel,
                                    changed, catcher.reply());
        EXPECT_EQ (catcher.count(), 1);
        return catcher;
    }

    ReplyCatcher drag (const std::function<void()>& hook)
    {
        ReplyCatcher catcher;
        // The drag sees both the current target and the last saved take. Which one it picks is
        // shown by dragCandidate in the last test.
        TakeMethods::startDrag (dragTarget, lastSaved, hook, catcher.reply());
        EXPECT_EQ (catcher.count(), 1);
        return catcher;
    }

    juce::File savedTake (const juce::String& folder, const juce::String& name)
    {
        // Writes a take whose file holds "MThd" and returns its path from the reply. An error
        // reply gives an empty path here.
        const auto reply = saveClip (object ({ { "folder", folder }, { "name", name }, { "base64", base64Of (juce::String ("MThd")) } }));
        return juce::File (reply.result()["path"].toString());
    }

    static void link (const juce::File& linkFile, const juce::File& target)
    {
        // Creates linkFile as a link pointing at target, replacing anything already at linkFile.
        ASSERT_TRUE (target.createSymbolicLink (linkFile, true));
    }
};

//==============================================================================
TEST (SafeTakeName, followsTheTakeNameRule)
{
    const juce::String longName = juce::String::repeatedString ("a", 200) + ".mid";
    const juce::String longNoExtension = juce::String::repeatedString ("b", 140) + ".extension-too-long";

    // The cases show the rule. Listed punctuation and control characters are removed, white space
    // around the name is trimmed, and names that start with a dot or tilde or contain ".." become
    // empty. The result is capped at 128 characters: 200 a's plus ".mid" keeps the extension and
    // becomes 124 a's plus ".mid". An extension too long to keep is simply cut at 128.
    const std::vector<std::pair<juce::String, juce::String>> cases {
        { "groove.mid", "groove.mid" },
        { "a/b.mid", "ab.mid" },
        { "x\"#@,;:<>*^|?\\/y", "xy" },
        { "  spaced  ", "spaced" },
        { ".hidden", "" },
        { "~home", "" },
        { "../x.mid", "" },
        { "a..b", "" },
        { "  .mid", "" },
        { "", "" },
        { "a\x01"
          "b.mid",
          "ab.mid" }, // control characters are removed
        { juce::String::fromUTF8 ("a\x1b[2Jb\xc2\x85"
                                  "c\xe2\x80\xa8"
                                  "d\x7f"
                                  ".mid"),
          "a[2Jbcd.mid" },
        { "\t.mid", "" }, // what is left starts with a dot
        { longName, juce::String::repeatedString ("a", 124) + ".mid" },
        { longNoExtension, longNoExtension.substring (0, 128) },
    };

    for (const auto& [given, expected] : cases)
        EXPECT_EQ (safeTakeName (given), expected) << given;
}

TEST_F (TakeMethodsTest, insideMeansStrictlyBelowTheFolderStepByStep)
{
    const auto path = takes.getFullPathName();
    // Dot steps are resolved before comparing. "not-yet/../a" counts as inside even though
    // "not-yet" does not exist, while the folder itself, its "/." form and "a/../.." do not.
    // "-other" shows that a shared string prefix is not enough.
    const std::vector<std::pair<juce::String, bool>> cases {
        { path + "/a", true },
        { path + "/a/b/c.mid", true },
        { path + "/not-yet/../a", true },
        { path, false },
        { path + "/", false },
        { path + "/.", false },
        { path + "/a/../..", false },
        { path + "-other/a", false },
        { takes.getParentDirectory().getFullPathName(), false },
        { "/", false },
    };

    for (const auto& [entry, inside] : cases)
        EXPECT_EQ (liesInside (juce::File::createFileWithoutCheckingPath (entry), takes), inside) << entry;
}

//==============================================================================
TEST_F (TakeMethodsTest, aClipWithOnlyBase64IsSavedAsTheDefaultTake)
{
    // With no name or folder given, both default to "quarvel-take", and the saved path becomes
    // lastSaved.
    const auto reply = saveClip (object ({ { "base64", "TVRoZA==" } }));

    const auto file = takes.getChildFile ("quarvel-take/quarvel-take.mid");
    EXPECT_EQ (reply.result()["path"].toString(), file.getFullPathName());
    EXPECT_EQ (reply.result()["folder"].toString(), file.getParentDirectory().getFullPathName());
    EXPECT_EQ (file.loadFileAsString(), "MThd");
    EXPECT_EQ (lastSaved, file.getFullPathName());
    EXPECT_TRUE (readLog().contains ("saved take " + file.getFullPathName()));
}

// A take's name and folder are the page's text; in a log line they must not start lines of their own.
TEST_F (TakeMethodsTest, takePathsWithLineBreaksAreLoggedOnOneLine)
{
    // The line feed would begin a forged log line if it were logged as given.
    const auto forged = juce::String ("\n2026-01-01T000000Z  error  forged"); // no colon: take names lose those
    const auto clip = saveClip (object ({ { "folder", "take" + forged }, { "name", "a" + forged + ".mid" }, { "base64", "TVRoZA==" } }));
    ASSERT_TRUE (clip.result().isObject()) << clip.text();
    const auto asset = saveAsset (object ({ { "folder", "take" + forged }, { "name", "n" + forged + ".txt" }, { "text", "x" } }));
    ASSERT_TRUE (asset.result().isObject()) << asset.text();

    // Exactly two lines means neither save split its log entry. The trailing line end is trimmed
    // so it does not count as an empty third line.
    const auto lines = juce::StringArray::fromLines (readLog().trimEnd());
    ASSERT_EQ (lines.size(), 2) << readLog();
    // The line feed is not kept in the names at all.
    EXPECT_TRUE (lines[0].contains ("saved take " + takes.getFullPathName() + "/take2026-01-01T000000Z  error  forged/a2026-01-01T000000Z  error  forged.mid")) << lines[0];
    EXPECT_TRUE (lines[1].contains ("saved take asset ")) << lines[1];
    for (const auto& line : lines)
        EXPECT_FALSE (line.startsWith ("2026-01-01T000000Z")) << line;
}

TEST_F (TakeMethodsTest, theTakeFolderIsNamedAfterTheMidiFileWhateverTheExtensionCase)
{
    // The folder takes the name without its extension whether the extension is ".mid" or ".MIDI",
    // while the file keeps its name as given.
    for (const auto* name : { "groove.mid", "groove.MIDI" })
    {
        const auto reply = saveClip (object ({ { "name", name }, { "base64", "" } }));
        EXPECT_EQ (reply.result()["path"].toString(), takes.getChildFile ("groove").getChildFile (name).getFullPathName()) << name;
    }
}

TEST_F (TakeMethodsTest, aSlashInTheNameIsRemovedAndALongNameIsCut)
{
    // Confirms the file is absent first, so the next check proves this save created it.
    EXPECT_TRUE (takes.getChildFile ("ab/ab.mid").existsAsFile() == false);
    saveClip (object ({ { "name", "a/b.mid" }, { "base64", "" } }));
    EXPECT_TRUE (takes.getChildFile ("ab/ab.mid").existsAsFile());

    const auto longName = juce::String::repeatedString ("n", 200) + ".mid";
    const auto reply = saveClip (object ({ { "name", longName }, { "folder", "long" }, { "base64", "" } }));
    EXPECT_EQ (juce::File (reply.result()["path"].toString()).getFileName(), juce::String::repeatedString ("n", 124) + ".mid");
}

TEST_F (TakeMethodsTest, saveClipMidiChecksNameThenBase64ThenExtension)
{
    struct Case
    {
        juce::String name, folder, base64, message;
    };
    // The order of checks shows in the pairs. "groove.txt" with empty data fails on the extension
    // but with bad data fails on base64, and a bad name wins over bad data, so name comes before
    // base64, which comes before extension. A folder of ".." or only spaces counts as an invalid
    // name. Unpadded, spaced or misplaced-padding base64 is refused.
    const std::vector<Case> cases {
        { "groove.txt", "", "", "A take is saved as a .mid file." },
        { ".hidden.mid", "", "", "That is not a valid take name." },
        { "~x.mid", "", "", "That is not a valid take name." },
        { "../x.mid", "", "", "That is not a valid take name." },
        { "x.mid", "..", "", "That is not a valid take name." },
        { "x.mid", "   ", "", "That is not a valid take name." },
        { "../x.mid", "", "not base64!", "That is not a valid take name." },
        { "groove.txt", "", "not base64!", "The MIDI data was not valid base64." },
        { "x.mid", "", "TVRoZA", "The MIDI data was not valid base64." },
        { "x.mid", "", "TVRo ZA==", "The MIDI data was not valid base64." },
        { "x.mid", "", "TV=oZA==", "The MIDI data was not valid base64." },
    };

    for (const auto& c : cases)
    {
        const auto reply = saveClip (object ({ { "name", c.name }, { "folder", c.folder }, { "base64", c.base64 } }));
        EXPECT_EQ (reply.errorCode(), "bad_request") << c.name << " " << c.base64;
        EXPECT_EQ (reply.errorMessage(), c.message) << c.name << " " << c.base64;
    }

    // No refused save may set lastSaved or leave anything in the takes folder.
    EXPECT_TRUE (lastSaved.isEmpty());
    EXPECT_EQ (takes.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (TakeMethodsTest, aCompanionClipIsWrittenAndLoggedButIsNotTheDragDefault)
{
    const auto main = savedTake ("song", "main.mid");
    // A companion clip is written and logged like any take but leaves lastSaved on the main take.
    const auto reply = saveClip (object ({ { "folder", "song" }, { "name", "bass.mid" }, { "base64", "TVRoZA==" }, { "companion", true } }));

    const auto companion = takes.getChildFile ("song/bass.mid");
    EXPECT_TRUE (companion.existsAsFile());
    EXPECT_EQ (lastSaved, main.getFullPathName());
    EXPECT_TRUE (readLog().contains ("saved take " + companion.getFullPathName()));
}

TEST_F (TakeMethodsTest, emptyDataWritesARealEmptyFileEvenOverAnExistingOne)
{
    const auto file = savedTake ("empty", "empty.mid");
    ASSERT_GT (file.getSize(), 0);

    // Empty base64 truncates an existing file to zero bytes rather than being skipped.
    const auto reply = saveClip (object ({ { "folder", "empty" }, { "name", "empty.mid" }, { "base64", "" } }));
    EXPECT_EQ (reply.result()["path"].toString(), file.getFullPathName());
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (file.getSize(), 0);

    // An asset with empty data is still created as a file.
    const auto asset = saveAsset (object ({ { "folder", "empty" }, { "name", "notes.md" }, { "base64", "" } }));
    EXPECT_TRUE (juce::File (asset.result()["path"].toString()).existsAsFile());
}

TEST_F (TakeMethodsTest, aFailedWriteLeavesTheOldFileAndNoTemporaryFile)
{
    const auto file = savedTake ("keep", "keep.mid");
    // A folder where the file should go cannot be replaced by a file.
    const auto blocked = takes.getChildFile ("keep/blocked.mid");
    // A directory at the file's path makes the write fail.
    ASSERT_TRUE (blocked.createDirectory());

    const auto reply = saveClip (object ({ { "folder", "keep" }, { "name", "blocked.mid" }, { "base64", "TVRoZA==" } }));
    EXPECT_EQ (reply.errorCode(), "storage");
    EXPECT_EQ (reply.errorMessage(), "Could not write the MIDI file.");
    EXPECT_TRUE (blocked.isDirectory());
    EXPECT_EQ (file.loadFileAsString(), "MThd");
    // Only keep.mid and the blocking directory remain. The next line also checks that no dot-named
    // file is left behind.
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 2);
    EXPECT_EQ (file.getParentDirectory().findChildFiles (juce::File::findFiles, false, ".*").size(), 0);
}

//==============================================================================
TEST_F (TakeMethodsTest, textIsWrittenWithCrLfLineEndsAndWithoutByteOrderMark)
{
    // Both text and base64 are given. The file's contents show that text is what gets written.
    const auto reply = saveAsset (object ({ { "folder", "notes" }, { "name", "notes.md" }, { "text", juce::String::fromUTF8 ("caf\xc3\xa9\nsecond\r\nthird\n") }, { "base64", "AAAA" } }));

    const auto file = takes.getChildFile ("notes/notes.md");
    EXPECT_EQ (reply.result()["path"].toString(), file.getFullPathName());

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    // A lone line feed and an existing CR LF both end up as a single CR LF, with no doubled
    // carriage return.
    EXPECT_EQ (bytes.toString(), juce::String::fromUTF8 ("caf\xc3\xa9\r\nsecond\r\nthird\r\n"));
    // The first byte is the text's own first character, so no byte order mark was written.
    EXPECT_EQ ((unsigned char) bytes[0], 'c');
    EXPECT_TRUE (readLog().contains ("saved take asset " + file.getFullPathName()));
    // Saving an asset does not change the drag default.
    EXPECT_TRUE (lastSaved.isEmpty());
}

TEST_F (TakeMethodsTest, base64AssetsAreWrittenByteForByte)
{
    juce::MemoryBlock wav;
    // Each pass appends the first byte of i's storage, giving 300 bytes of binary data to
    // round-trip.
    for (int i = 0; i < 300; ++i)
        wav.append (&i, 1);

    const auto reply = saveAsset (object ({ { "folder", "audio" }, { "name", "take.WAV" }, { "base64", base64Of (wav) } }));

    juce::MemoryBlock written;
    ASSERT_TRUE (juce::File (reply.result()["path"].toString()).loadFileAsData (written));
    EXPECT_EQ (written, wav);

    // A take is its owner's alone.
    struct stat info
    {};
    ASSERT_EQ (::stat (reply.result()["path"].toString().toRawUTF8(), &info), 0);
    // Only the owner may read and write the saved file.
    EXPECT_EQ (info.st_mode & 0777, 0600u);
}

// The takes folder is bounded; a take beyond says so plainly and writes nothing.
TEST_F (TakeMethodsTest, aTakeBeyondTheTakesQuotaIsAPlainErrorAndNothingIsWritten)
{
    const auto filler = takes.getChildFile ("old").getChildFile ("old.wav");
    ASSERT_TRUE (filler.getParentDirectory().createDirectory());
    {
        juce::FileOutputStream out (filler);
        ASSERT_TRUE (out.openedOk());
        // The filler becomes takesQuotaBytes minus 3 bytes long, leaving room for exactly 3 more.
        // The text asset and the 16-byte clip exceed that, while the 2-byte "ab" fits.
        ASSERT_TRUE (out.setPosition (TakeMethods::takesQuotaBytes - 4));
        out.writeText ("x", false, false, nullptr);
    }

    const auto full = "The takes folder is full (2 GB); move old takes to the Trash to make room.";
    const auto asset = saveAsset (object ({ { "folder", "new" }, { "name", "notes.md" }, { "text", "more than three bytes" } }));
    EXPECT_EQ (asset.errorCode(), "storage");
    EXPECT_EQ (asset.errorMessage(), full);
    EXPECT_FALSE (takes.getChildFile ("new").getChildFile ("notes.md").exists());

    const auto clip = saveClip (object ({ { "name", "new.mid" }, { "base64", base64Of (juce::MemoryBlock (16)) } }));
    EXPECT_EQ (clip.errorMessage(), full);
    EXPECT_TRUE (lastSaved.isEmpty());

    // What fits still goes in.
    EXPECT_TRUE (saveAsset (object ({ { "folder", "new" }, { "name", "n.md" }, { "text", "ab" } })).result().isObject());
}

TEST_F (TakeMethodsTest, saveTakeAssetRefusesWhatIsNotACompanionFile)
{
    struct Case
    {
        juce::String folder, name, base64, code, message;
    };
    const juce::String required = "A take folder and a MIDI, audio or notes file name are required.";
    const std::vector<Case> cases {
        { "t", "run.exe", "", "bad_request", required },
        { "t", "noextension", "", "bad_request", required },
        { "", "notes.md", "", "bad_request", required },
        { "t", "", "", "bad_request", required },
        { "..", "notes.md", "", "bad_request", required },
        { "t", "../notes.md", "", "bad_request", required },
        { "t", "notes.md", "@@@@", "bad_request", "The data was not valid base64." },
    };

    for (const auto& c : cases)
    {
        const auto reply = saveAsset (object ({ { "folder", c.folder }, { "name", c.name }, { "base64", c.base64 } }));
        EXPECT_EQ (reply.errorCode(), c.code) << c.name;
        EXPECT_EQ (reply.errorMessage(), c.message) << c.name;
    }
}

//==============================================================================
TEST_F (TakeMethodsTest, aLinkOutOfTheTakesFolderNeverLetsAWriteThrough)
{
    // "escape" is a folder link leading out of the takes folder, and "real/victim.mid" is a file
    // link to a file outside it.
    link (takes.getChildFile ("escape"), outside);
    ASSERT_TRUE (takes.getChildFile ("real").createDirectory());
    const auto outsideFile = outside.getChildFile ("victim.mid");
    ASSERT_TRUE (outsideFile.replaceWithText ("precious"));
    link (takes.getChildFile ("real/victim.mid"), outsideFile);

    const auto clip = saveClip (object ({ { "folder", "escape" }, { "name", "x.mid" }, { "base64", "TVRoZA==" } }));
    EXPECT_EQ (clip.errorMessage(), "Could not create the take folder.");

    const auto asset = saveAsset (object ({ { "folder", "escape" }, { "name", "notes.md" }, { "text", "x" } }));
    EXPECT_EQ (asset.errorMessage(), "Could not create the take folder.");

    // Each path through a link is refused with its own message. The asset through a file link
    // fails with a different message from the clip.
    const auto throughFileLink = saveClip (object ({ { "folder", "real" }, { "name", "victim.mid" }, { "base64", "TVRoZA==" } }));
    EXPECT_EQ (throughFileLink.errorMessage(), "Could not write the MIDI file.");

    const auto assetThroughFileLink = saveAsset (object ({ { "folder", "real" }, { "name", "victim.mid" }, { "base64", "TVRoZA==" } }));
    EXPECT_EQ (assetThroughFileLink.errorMessage(), "That is not a file in the take folder.");

    // The outside folder still holds only victim.mid, unchanged.
    EXPECT_EQ (outside.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    EXPECT_EQ (outsideFile.loadFileAsString(), "precious");
    EXPECT_TRUE (lastSaved.isEmpty());
}

TEST_F (TakeMethodsTest, aLinkOutOfTheTakesFolderIsNeitherADragTargetNorTrashed)
{
    const auto outsideMidi = outside.getChildFile ("elsewhere.mid");
    ASSERT_TRUE (outsideMidi.replaceWithText ("MThd"));
    link (takes.getChildFile ("escape"), outside);

    const auto target = setTarget (takes.getChildFile ("escape/elsewhere.mid").getFullPathName());
    EXPECT_EQ (target.errorMessage(), "Only a take's MIDI can be dragged.");
    EXPECT_TRUE (dragTarget.isEmpty());

    // A path that dot-steps out of the takes folder is refused just like one through a link.
    const auto dotted = setTarget (takes.getFullPathName() + "/../outside/elsewhere.mid");
    EXPECT_EQ (dotted.errorMessage(), "Only a take's MIDI can be dragged.");

    const auto trash = deleteFolder ("escape");
    EXPECT_EQ (trash.errorMessage(), "That is not a take folder.");
    EXPECT_TRUE (outsideMidi.existsAsFile());
    // The link itself is left in place. It is neither trashed nor followed.
    EXPECT_TRUE (takes.getChildFile ("escape").isSymbolicLink());

    // A last saved take swapped for a link later is not dragged either.
    lastSaved = takes.getChildFile ("escape/elsewhere.mid").getFullPathName();
    EXPECT_EQ (drag ([] {}).errorMessage(), "There is no MIDI file to drag yet.");
}

//==============================================================================
TEST_F (TakeMethodsTest, deleteTakeFolderAnswersForNamesThatAreNotTakeFolders)
{
    struct Case
    {
        juce::String folder, text;
    };
    // An empty name and "/" both count as no name, while "." and ".." are named but refused. A
    // folder that was never saved is not an error and gets a null result.
    const std::vector<Case> cases {
        { "", R"({"error": {"code": "bad_request", "message": "No take folder was named."}})" },
        { "/", R"({"error": {"code": "bad_request", "message": "No take folder was named."}})" },
        { ".", R"({"error": {"code": "bad_request", "message": "That is not a take folder."}})" },
        { "..", R"({"error": {"code": "bad_request", "message": "That is not a take folder."}})" },
        { "never-saved", R"({"result": null})" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (deleteFolder (c.folder).text(), c.text) << c.folder;

    // None of these names removed the takes folder itself.
    EXPECT_TRUE (takes.isDirectory());
}

TEST_F (TakeMethodsTest, aDeletedTakeGoesToTheTrashWithATrashInfoNamingItsOriginalPath)
{
    const auto take = savedTake ("to be deleted", "x.mid").getParentDirectory();
    ASSERT_TRUE (take.isDirectory());

    EXPECT_TRUE (deleteFolder ("to be deleted").isNullResult());
    EXPECT_FALSE (take.exists());

    const auto trash = PinGlibDataHome::trashHome.getChildFile ("Trash");
    // The pattern allows for a suffix on the trashed name.
    const auto infos = trash.getChildFile ("info").findChildFiles (juce::File::findFiles, false, "to be deleted*.trashinfo");
    ASSERT_FALSE (infos.isEmpty());

    const auto info = infos.getLast();
    const auto text = info.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("[Trash Info]"));
    // The Path line is percent-escaped, because the folder name has spaces. It is unescaped before
    // comparing with the take's real path.
    const auto escapedPath = text.fromFirstOccurrenceOf ("Path=", false, false).upToFirstOccurrenceOf ("\n", false, false);
    EXPECT_EQ (juce::URL::removeEscapeChars (escapedPath), take.getFullPathName()) << text;
    // The info file and the trashed folder share a name, so the folder is found under files by the
    // info file's base name.
    EXPECT_TRUE (trash.getChildFile ("files").getChildFile (info.getFileNameWithoutExtension()).getChildFile ("x.mid").existsAsFile());
}

TEST_F (TakeMethodsTest, aTrashThatCannotBeUsedAnswersStorageAndLeavesTheFolder)
{
    const auto take = savedTake ("stays", "x.mid").getParentDirectory();
    const auto trash = PinGlibDataHome::trashHome.getChildFile ("Trash");

    // A plain file where the Trash folder belongs: no Trash can be made.
    juce::TemporaryFile movedAside (trash);
    const auto hadTrash = trash.exists();
    if (hadTrash)
    {
        ASSERT_TRUE (trash.moveFileTo (movedAside.getFile()));
    }
    ASSERT_TRUE (trash.replaceWithText ("not a folder"));

    const auto reply = deleteFolder ("stays");

    // The Trash is restored before the checks, so later tests find it as it was whatever this
    // reply was.
    ASSERT_TRUE (trash.deleteFile());
    if (hadTrash)
    {
        ASSERT_TRUE (movedAside.getFile().moveFileTo (trash));
    }

    EXPECT_EQ (reply.errorCode(), "storage");
    EXPECT_EQ (reply.errorMessage(), "Could not move the take folder to the Trash.");
    EXPECT_TRUE (take.getChildFile ("x.mid").existsAsFile());
}

//==============================================================================
TEST_F (TakeMethodsTest, setDragTargetAcceptsOnlyExistingTakeMidiFiles)
{
    const auto take = savedTake ("drag", "drag.mid");
    const auto notes = takes.getChildFile ("drag/notes.txt");
    ASSERT_TRUE (notes.replaceWithText ("x"));

    struct Case
    {
        juce::String path, code, message;
    };
    // A relative path, a non-MIDI file, a file outside the takes folder and the folder itself are
    // bad requests. A missing take file is a storage error instead.
    const std::vector<Case> cases {
        { "drag/drag.mid", "bad_request", "Only a take's MIDI can be dragged." },
        { notes.getFullPathName(), "bad_request", "Only a take's MIDI can be dragged." },
        { outside.getChildFile ("x.mid").getFullPathName(), "bad_request", "Only a take's MIDI can be dragged." },
        { takes.getFullPathName(), "bad_request", "Only a take's MIDI can be dragged." },
        { takes.getChildFile ("drag/gone.mid").getFullPathName(), "storage", "That MIDI file is not there any more." },
    };

    ASSERT_TRUE (setTarget (take.getFullPathName(), "first").isNullResult());

    for (const auto& c : cases)
    {
        const auto reply = setTarget (c.path, "changed");
        EXPECT_EQ (reply.errorCode(), c.code) << c.path;
        EXPECT_EQ (reply.errorMessage(), c.message) << c.path;
    }

    // Failed calls leave both the target and the label from the first successful call.
    EXPECT_EQ (dragTarget, take.getFullPathName());
    EXPECT_EQ (dragLabel, "first");
}

TEST_F (TakeMethodsTest, changingTheDragTargetPostsTheChangeHook)
{
    const auto take = savedTake ("hook", "hook.mid");
    int changes = 0;

    // The change hook is posted rather than called directly, so it has not run when the reply
    // arrives. It runs only once the message loop is pumped.
    EXPECT_TRUE (setTarget (take.getFullPathName(), "Hook", [&] { ++changes; }).isNullResult());
    EXPECT_EQ (changes, 0);
    EXPECT_TRUE (pumpUntil ([&] { return changes == 1; }));

    // An empty path clears both target and label, and it still posts the hook.
    EXPECT_TRUE (setTarget ({}, {}, [&] { ++changes; }).isNullResult());
    EXPECT_TRUE (pumpUntil ([&] { return changes == 2; }));
    EXPECT_TRUE (dragTarget.isEmpty());
    EXPECT_TRUE (dragLabel.isEmpty());
}

TEST_F (TakeMethodsTest, startDragWithNothingSavedAnswersThatThereIsNothingToDrag)
{
    EXPECT_EQ (drag ([] {}).text(), R"({"error": {"code": "storage", "message": "There is no MIDI file to drag yet."}})");
}

TEST_F (TakeMethodsTest, startDragNeedsTheDragHook)
{
    savedTake ("nohook", "nohook.mid");
    // A take exists, so the refusal here comes from the missing hook alone.
    EXPECT_EQ (drag ({}).text(), R"({"error": {"code": "unsupported", "message": "Dragging is not available here."}})");
}

TEST_F (TakeMethodsTest, startDragAnswersFirstThenPostsTheHookWithTheDragTargetOrTheLastSavedTake)
{
    const auto first = savedTake ("one", "one.mid");
    const auto second = savedTake ("two", "two.mid");
    ASSERT_TRUE (setTarget (first.getFullPathName()).isNullResult());

    // An existing drag target wins over lastSaved.
    EXPECT_EQ (TakeMethods::dragCandidate (dragTarget, lastSaved), first);

    int drags = 0;
    const auto reply = drag ([&] { ++drags; });
    EXPECT_TRUE (reply.isNullResult());
    // The reply comes first and the drag hook runs later from the message loop.
    EXPECT_EQ (drags, 0);
    EXPECT_TRUE (pumpUntil ([&] { return drags == 1; }));

    // Clearing the target, or losing its file, falls back to the last saved take.
    ASSERT_TRUE (setTarget ({}).isNullResult());
    EXPECT_EQ (TakeMethods::dragCandidate (dragTarget, lastSaved), second);

    ASSERT_TRUE (setTarget (first.getFullPathName()).isNullResult());
    ASSERT_TRUE (first.deleteFile());
    // A target whose file has been deleted is passed over, and the drag still goes ahead with the
    // last saved take.
    EXPECT_EQ (TakeMethods::dragCandidate (dragTarget, lastSaved), second);
    EXPECT_TRUE (drag ([&] { ++drags; }).isNullResult());
    EXPECT_TRUE (pumpUntil ([&] { return drags == 2; }));
}
} // namespace
