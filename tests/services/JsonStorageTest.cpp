/*
 * Checks the JSON storage service from the outside. Values written with writeStorage must come
 * back from readStorage with their JSON types. storageFileFor must name each file from the key,
 * directly inside appDataFolder. Damaged files must read as void and be kept as dated
 * ".unreadable-" copies, and removeStorage must take only the key's own file. Each test gets a
 * fresh fixture holding a test::TempDataHome, whose helpers list what lies in the data folder. The
 * full-disk and killed-writer cases run the separate program QUARVEL_SERVICES_CHILD and then read
 * what it left.
 */
#include "services/AppFolders.h"
#include "services/JsonStorage.h"
#include "services/Log.h"
#include "support/TempDataHome.h"

#include <gtest/gtest.h>
#include <atomic>
#include <random>
#include <thread>
#include <sys/stat.h>

using namespace quarvel;

namespace
{
struct JsonStorage : testing::Test
{
    // gtest builds a new fixture for each test, so this member is constructed before each test
    // body and destroyed after it.
    test::TempDataHome home;

    // Lists only the data folder's direct children, both files and folders, leaving out hidden
    // ones; anything inside a subfolder is not counted.
    juce::Array<juce::File> filesInAppData() const
    {
        return appDataFolder().findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false);
    }

    // Matches only files directly in the data folder whose names contain ".unreadable-", the mark
    // a damaged read leaves on its copy. Tests that expect no damage check that this list is
    // empty.
    juce::Array<juce::File> unreadableCopies() const
    {
        return appDataFolder().findChildFiles (juce::File::findFiles, false, "*.unreadable-*");
    }
};

juce::var parse (const juce::String& json) { return juce::JSON::parse (json); }

// Compares the pretty-printed text rather than the vars. Nested objects and arrays are therefore
// compared element by element, and property order counts.
bool sameJson (const juce::var& a, const juce::var& b)
{
    return juce::JSON::toString (a, true) == juce::JSON::toString (b, true);
}
} // namespace

TEST_F (JsonStorage, aKeyThatWasNeverWrittenReadsAsNull)
{
    // Reading an absent key is not damage, so it must not leave an unreadable copy either.
    EXPECT_TRUE (readStorage ("never-written").isVoid());
    EXPECT_TRUE (unreadableCopies().isEmpty());
}

TEST_F (JsonStorage, objectsAndArraysReadBackEqualWithTheirJsonTypes)
{
    // The first value mixes every JSON kind, an integer too large for 32 bits, and escaped
    // non-ASCII text including a surrogate pair. The others cover empty containers, deep nesting,
    // a CR LF inside a string and a tiny negative number.
    const juce::String values[] = {
        "{\"name\": \"drums\", \"tempo\": 120, \"swing\": 0.125, \"on\": true, \"off\": false, \"none\": null,"
        " \"big\": 12345678901234, \"nested\": {\"list\": [1, \"two\", [3.5], {}], \"text\": \"caf\\u00e9 \\ud83c\\udfb9\"}}",
        "[]",
        "{}",
        "[1, [2, [3, [4]]], \"line\\r\\nbreak\", -0.000001]",
    };

    for (const auto& json : values)
    {
        const auto value = parse (json);
        ASSERT_TRUE (writeStorage ("prefs", value));
        const auto back = readStorage ("prefs");
        EXPECT_TRUE (sameJson (back, value)) << juce::JSON::toString (back, true);
        EXPECT_EQ (back.isArray(), value.isArray());
    }

    const auto big = readStorage ("prefs");
    ASSERT_TRUE (writeStorage ("typed", parse (values[0])));
    const auto typed = readStorage ("typed");
    // The types are checked on a value read back from its file. So 120 must parse as an int, 0.125
    // as a double, and 12345678901234 as an int64, because it does not fit in 32 bits.
    EXPECT_TRUE (typed["tempo"].isInt());
    EXPECT_TRUE (typed["swing"].isDouble());
    EXPECT_TRUE (typed["on"].isBool());
    EXPECT_TRUE (typed["none"].isVoid());
    EXPECT_TRUE (typed["big"].isInt64());
    EXPECT_TRUE (typed["nested"]["list"].isArray());
}

TEST_F (JsonStorage, theFileIsMultiLineJsonWithCrLfAndNoByteOrderMark)
{
    ASSERT_TRUE (writeStorage ("layout", parse ("{\"a\": [1, 2], \"b\": \"x\"}")));

    juce::MemoryBlock bytes;
    // loadFileAsData gives the raw bytes, so a byte order mark would show at the start of the text
    // and fail the comparison below.
    ASSERT_TRUE (storageFileFor ("layout").loadFileAsData (bytes));
    const auto text = bytes.toString();

    // The expected bytes use a two-space indent and CR LF between lines, put each array element on
    // a line of its own, and have no line break after the closing brace.
    EXPECT_EQ (text, "{\r\n  \"a\": [\r\n    1,\r\n    2\r\n  ],\r\n  \"b\": \"x\"\r\n}");
    // The sibling layout.json.tmp must not be left behind after a successful write.
    EXPECT_FALSE (storageFileFor ("layout").getSiblingFile ("layout.json.tmp").exists());
}

TEST_F (JsonStorage, storageFilesAreNamedByTheLegalKeyDirectlyInTheAppDataFolder)
{
    // Characters such as slash and colon are dropped from the key, not replaced, so "a/b:c" gives
    // "abc". The empty key and keys made only of such characters all map to ".json". Dots and
    // tildes are kept, so ".." becomes "...json", a name inside the folder.
    const std::pair<juce::String, juce::String> cases[] = {
        { "settings", "settings.json" },
        { "a/b:c", "abc.json" },
        { "", ".json" },
        { "/:?*", ".json" },
        { "~", "~.json" },
        { "~root", "~root.json" },
        { "..", "...json" },
        { "notes.v2", "notes.v2.json" },
    };

    for (const auto& [key, name] : cases)
    {
        const auto file = storageFileFor (key);
        EXPECT_EQ (file.getFileName(), name) << key;
        // Every case must land directly in appDataFolder, so no key can climb above the folder or
        // nest below it.
        EXPECT_EQ (file.getParentDirectory(), appDataFolder()) << key;
    }
}

TEST_F (JsonStorage, aKeyWithSlashAndColonSharesTheFileOfItsLettersAlone)
{
    // Since the dropped characters leave "abc", the keys "a/b:c" and "abc" write and read one
    // file.
    ASSERT_TRUE (writeStorage ("a/b:c", parse ("{\"v\": 1}")));
    EXPECT_TRUE (appDataFolder().getChildFile ("abc.json").existsAsFile());
    EXPECT_EQ (readStorage ("abc")["v"], juce::var (1));
}

TEST_F (JsonStorage, aKeyBeginningWithATildeStaysInTheAppDataFolder)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (writeStorage ("~quarvel-test", parse ("[7]")));

    // The "./" prefix stops JUCE from taking the leading tilde as the home directory when the test
    // builds its own path. The working directory is checked next, so the file must not have been
    // written relative to it.
    EXPECT_TRUE (appDataFolder().getChildFile ("./~quarvel-test.json").existsAsFile());
    EXPECT_FALSE (cwd.getChildFile ("./~quarvel-test.json").exists());
    EXPECT_EQ (readStorage ("~quarvel-test")[0], juce::var (7));
}

TEST_F (JsonStorage, twoLongKeysThatDifferOnlyBeyondTheCutShareOneFile)
{
    // The file name keeps only the first 128 characters of the key, plus ".json", which gives 128
    // + 5 = 133 characters. Two 143-character keys that differ only after character 140 therefore
    // share one file.
    const auto stem = juce::String::repeatedString ("k", 140);
    EXPECT_EQ (storageFileFor (stem + "one"), storageFileFor (stem + "two"));
    EXPECT_EQ (storageFileFor (stem + "one").getFileName().length(), 128 + 5);

    ASSERT_TRUE (writeStorage (stem + "one", parse ("{\"which\": 1}")));
    EXPECT_EQ (readStorage (stem + "two")["which"], juce::var (1));
}

TEST_F (JsonStorage, anEmptyFileReadsAsNullWithoutACopyOrLogLine)
{
    // An empty file and a whitespace-only file both count as holding no value. Unlike damaged
    // JSON, they leave no copy and no "storage:" log line.
    ASSERT_TRUE (storageFileFor ("empty").replaceWithText (""));
    ASSERT_TRUE (storageFileFor ("blank").replaceWithText ("  \r\n "));

    EXPECT_TRUE (readStorage ("empty").isVoid());
    EXPECT_TRUE (readStorage ("blank").isVoid());
    EXPECT_TRUE (unreadableCopies().isEmpty());
    EXPECT_FALSE (test::readLog().contains ("storage:"));
}

TEST_F (JsonStorage, aDamagedFileReadsAsNullAndIsKeptAsADatedCopyBesideIt)
{
    // The text stops mid-array, so it cannot parse. The key "my/project" maps to myproject.json.
    const juce::String damaged = "{\"tracks\": [1, 2";
    ASSERT_TRUE (storageFileFor ("my/project").replaceWithText (damaged));

    // The times before and after bracket the read. The copy's stamp may match either second,
    // because the read can cross a second boundary.
    const auto before = juce::Time::getCurrentTime();
    EXPECT_TRUE (readStorage ("my/project").isVoid());
    const auto after = juce::Time::getCurrentTime();

    const auto copies = unreadableCopies();
    ASSERT_EQ (copies.size(), 1);
    const auto name = copies[0].getFileName();

    // myproject.unreadable-YYYYMMDD-HHMMSS.json, stamped with the local time of the read.
    EXPECT_TRUE (name.startsWith ("myproject.unreadable-")) << name;
    EXPECT_TRUE (name.endsWith (".json")) << name;
    const auto stamp = name.fromFirstOccurrenceOf ("unreadable-", false, false).upToFirstOccurrenceOf (".", false, false);
    EXPECT_TRUE (stamp == before.formatted ("%Y%m%d-%H%M%S") || stamp == after.formatted ("%Y%m%d-%H%M%S")) << stamp;

    // The copy holds the damaged bytes unchanged, and the original file is left in place after the
    // read.
    EXPECT_EQ (copies[0].loadFileAsString(), damaged);
    EXPECT_EQ (storageFileFor ("my/project").loadFileAsString(), damaged);

    // The log line names the file by the key as given, "my/project.json", and names the copy by
    // its file name.
    EXPECT_TRUE (test::readLog().contains ("warn   storage: my/project.json was unreadable; kept a copy as " + name));
}

TEST_F (JsonStorage, aWriteReplacesADamagedFile)
{
    ASSERT_TRUE (storageFileFor ("k").replaceWithText ("[oops"));
    EXPECT_TRUE (readStorage ("k").isVoid());
    ASSERT_TRUE (writeStorage ("k", parse ("[1]")));
    EXPECT_EQ (readStorage ("k")[0], juce::var (1));
}

TEST_F (JsonStorage, textNumbersBooleansAndNullThatWereWrittenReadBackAsThemselves)
{
    // Top-level scalars include an empty string, 2^40 = 1099511627776 as an int64, extreme doubles
    // and a void var. Text must not come back as a number or a bool.
    const juce::var values[] = {
        juce::var ("plain text"),
        juce::var ("with \"quotes\", \\ and \n lines \a"),
        juce::var (""),
        juce::var (0),
        juce::var (-42),
        juce::var ((juce::int64) 1 << 40),
        juce::var (2.5),
        juce::var (-1.0e-7),
        juce::var (1.0e300),
        juce::var (true),
        juce::var (false),
        juce::var(),
    };

    for (const auto& value : values)
    {
        ASSERT_TRUE (writeStorage ("scalar", value));
        const auto back = readStorage ("scalar");
        EXPECT_TRUE (sameJson (back, value)) << juce::JSON::toString (value);
        EXPECT_EQ (back.isString(), value.isString());
        EXPECT_EQ (back.isBool(), value.isBool());
    }

    EXPECT_TRUE (unreadableCopies().isEmpty());
}

TEST_F (JsonStorage, hand_editedScalarTextThatIsNotWhatAWriteProducesIsUnreadable)
{
    // The texts are a misspelled null, a string with no closing quote, two values in one file and
    // single-quoted text. Each one fails to parse, so each read counts as damage.
    for (const auto* text : { "nul", "\"unterminated", "1 2", "true false", "'single'" })
    {
        ASSERT_TRUE (storageFileFor ("edited").replaceWithText (text));
        EXPECT_TRUE (readStorage ("edited").isVoid()) << text;
    }

    // Copies are dated to the second, so the five reads leave one copy, or two when they
    // straddle a second boundary.
    const auto copies = unreadableCopies().size();
    EXPECT_GE (copies, 1);
    EXPECT_LE (copies, 2);
}

TEST_F (JsonStorage, aFolderWithFilesInPlaceOfTheFileReadsAsNullAndFailsTheWrite)
{
    // Creating folder.json/inside makes folder.json a directory that is not empty. The read finds
    // no file to parse or copy, and the write cannot replace the directory.
    ASSERT_TRUE (storageFileFor ("folder").getChildFile ("inside").create());
    EXPECT_TRUE (readStorage ("folder").isVoid());
    EXPECT_FALSE (writeStorage ("folder", parse ("[1]")));
    EXPECT_TRUE (unreadableCopies().isEmpty());
}

// A project's variations keep their answers under keys of their own and let them go by removing
// them: a removal takes the key's own file and nothing beside or above it.
TEST_F (JsonStorage, aRemovalTakesOnlyTheKeysOwnFileAndNeverAFolderOrAFileOutside)
{
    // The keys share a prefix, so "variations-p.1" must not take "variations-p" or
    // "variations-p.10" with it.
    ASSERT_TRUE (writeStorage ("variations-p", parse ("{\"v\": 1}")));
    ASSERT_TRUE (writeStorage ("variations-p.1", parse ("{\"v\": 2}")));
    ASSERT_TRUE (writeStorage ("variations-p.10", parse ("{\"v\": 3}")));
    const auto outside = appDataFolder().getParentDirectory().getChildFile ("outside.json");
    ASSERT_TRUE (outside.replaceWithText ("[1]"));
    ASSERT_TRUE (storageFileFor ("folder").getChildFile ("inside").create());

    EXPECT_TRUE (removeStorage ("variations-p.1"));
    EXPECT_TRUE (readStorage ("variations-p.1").isVoid());
    EXPECT_FALSE (storageFileFor ("variations-p.1").exists());
    EXPECT_EQ (readStorage ("variations-p")["v"], juce::var (1));
    EXPECT_EQ (readStorage ("variations-p.10")["v"], juce::var (3));

    // Nothing stored under a key is what a removal asks for.
    EXPECT_TRUE (removeStorage ("variations-p.1"));
    EXPECT_TRUE (removeStorage ("never-written"));

    // The key names a file inside the folder, as a write does.
    EXPECT_TRUE (removeStorage ("../outside"));
    EXPECT_TRUE (outside.existsAsFile());
    // folder.json is a directory with a file in it. The removal reports false and leaves both in
    // place.
    EXPECT_FALSE (removeStorage ("folder"));
    EXPECT_TRUE (storageFileFor ("folder").getChildFile ("inside").existsAsFile());
    // outside.json sits in the data folder's parent, so the test removes it itself.
    EXPECT_TRUE (outside.deleteFile());
}

TEST_F (JsonStorage, aWriteIntoAnUnwritableFolderFailsAndKeepsThePreviousContent)
{
    // Root ignores directory permissions, so a read-only folder would not stop the write.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";

    ASSERT_TRUE (writeStorage ("kept", parse ("{\"v\": 1}")));
    ASSERT_TRUE (appDataFolder().setReadOnly (true));
    const bool written = writeStorage ("kept", parse ("{\"v\": 2}"));
    // Write access is restored before the checks, so a failing EXPECT cannot leave the folder
    // read-only.
    appDataFolder().setReadOnly (false);

    EXPECT_FALSE (written);
    EXPECT_EQ (readStorage ("kept")["v"], juce::var (1));
}

TEST_F (JsonStorage, aWriteTheDiskCannotHoldFailsAndKeepsThePreviousContent)
{
    ASSERT_TRUE (writeStorage ("full", parse ("{\"v\": 1}")));

    // The child's file size limit stands in for a full disk: the bytes past 4096 are refused.
    juce::ChildProcess child;
    // The child's write-limited mode gets the key and the 4096-byte limit, and it prints the
    // outcome of its write on standard output.
    ASSERT_TRUE (child.start (juce::StringArray { QUARVEL_SERVICES_CHILD, "write-limited", "full", "4096" }));
    const auto output = child.readAllProcessOutput();

    EXPECT_EQ (output.trim(), "written=false");
    EXPECT_EQ (readStorage ("full")["v"], juce::var (1));
    EXPECT_TRUE (unreadableCopies().isEmpty());
    // After a refused write, neither a damaged copy nor full.json.tmp may be left behind.
    EXPECT_FALSE (storageFileFor ("full").getSiblingFile ("full.json.tmp").exists());
}

/** Reads that overlap writes of the same key: a read must give the whole value that was there
    when it began, even when a shorter one replaces it while it reads. */
TEST_F (JsonStorage, aReadDuringWritesGivesAWholeValueEvenWhenAShorterOneReplacesIt)
{
    // The long value is over 2000 bytes and the short one only a few. A read of a file being
    // overwritten in place could see the short text followed by a remnant of the long one, and
    // fail to parse.
    const auto longValue = parse ("{\"pad\": \"" + juce::String::repeatedString ("x", 2000) + "\"}");
    const auto shortValue = parse ("{\"pad\": \"\"}");
    ASSERT_TRUE (writeStorage ("shared", longValue));

    // Writes belong to the message thread (this one); reads may come from any thread.
    std::atomic<bool> stop { false };
    std::atomic<int> incomplete { 0 };
    // Any failed read counts here. It would also leave an unreadable copy, which is checked after
    // the join.
    std::thread reader ([&] {
        for (int i = 0; i < 30000; ++i)
            if (! readStorage ("shared").isObject())
                ++incomplete;
        stop = true;
    });

    // The message thread alternates short and long writes until the reader's 30000 reads are done,
    // so reads keep overlapping writes.
    for (int i = 0; ! stop; ++i)
        writeStorage ("shared", i % 2 == 0 ? shortValue : longValue);
    reader.join();
    EXPECT_EQ (incomplete.load(), 0);
    EXPECT_TRUE (unreadableCopies().isEmpty());
}

//==============================================================================
/** A child process writes one key in a loop and is killed at random moments; each time the
    file must hold a complete value, never part of one. */
TEST_F (JsonStorage, aWriterKilledAtRandomMomentsNeverLeavesAPartialOrUnreadableFile)
{
    const juce::File writer (QUARVEL_SERVICES_CHILD);
    ASSERT_TRUE (writer.existsAsFile()) << QUARVEL_SERVICES_CHILD;

    ASSERT_TRUE (writeStorage ("killed", parse ("{\"n\": 0, \"pad\": \"\"}")));

    // A fixed seed makes the sequence of 0 to 15 ms pauses the same on every run.
    std::mt19937 random (20261212);
    std::uniform_int_distribution<int> pause (0, 15);
    juce::int64 lastSeen = 0;
    constexpr int kills = 300;

    // Every read, while the writer runs and after it is killed, must give a complete value.
    const auto readComplete = [] (int kill) -> juce::int64 {
        const auto value = readStorage ("killed");
        EXPECT_TRUE (value.isObject()) << "kill " << kill << ": " << storageFileFor ("killed").loadFileAsString();

        // Each value's padding length follows from its number, so a cut file cannot pass.
        const auto n = static_cast<juce::int64> (value["n"]);
        // A value numbered n carries (n % 97) * 211 padding characters. So n = 3 needs 633
        // characters and n = 97 needs none, and a value with any other length fails.
        EXPECT_EQ (value["pad"].toString().length(), (int) ((n % 97) * 211)) << "kill " << kill;
        return n;
    };

    // Stops at the first failure instead of repeating it for all 300 rounds.
    for (int i = 0; i < kills && ! HasFailure(); ++i)
    {
        juce::ChildProcess child;
        // A stream flag of 0 means the child's output is not captured.
        ASSERT_TRUE (child.start (juce::StringArray { writer.getFullPathName(), "write-loop", "killed" }, 0));

        // Kill only once the writer is in its loop, at a random moment of it.
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;
        // Waits, for at most 10 seconds, until the stored n differs from the last one seen, which
        // shows that this child has written inside its loop.
        while (readComplete (i) == lastSeen && juce::Time::getMillisecondCounter() < deadline && ! HasFailure())
            juce::Thread::sleep (1);

        juce::Thread::sleep (pause (random));
        ASSERT_TRUE (child.kill());
        ASSERT_TRUE (child.waitForProcessToFinish (10000));

        const auto n = readComplete (i);
        // n must grow from round to round, so each child wrote at least once before it was killed.
        ASSERT_GT (n, lastSeen) << "the writer did not get to write before kill " << i;
        lastSeen = n;
    }

    EXPECT_TRUE (unreadableCopies().isEmpty());
}

namespace
{
int modeOf (const juce::File& f)
{
    struct stat info
    {};
    // Keeps only the permission bits, such as 0600, or returns -1 when stat fails, so a missing
    // file never matches an expected mode.
    return ::stat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 0777) : -1;
}
} // namespace

// Projects, takes and the log are the musician's own, whatever the umask; a folder made wider by
// an earlier version is narrowed again.
TEST_F (JsonStorage, theDataFolderAndWhatIsStoredInItAreTheOwnersAlone)
{
    // Under umask 0022, new folders would get 0755 and new files 0644. The chmod calls widen both
    // folders to 0755 as well, so the checks below show the code narrows them to 0700 and stores
    // files as 0600.
    const auto oldMask = ::umask (0022);
    (void) appDataFolder();
    ::chmod (appDataFolder().getFullPathName().toRawUTF8(), 0755);
    ::chmod (takesFolder().getFullPathName().toRawUTF8(), 0755);

    ASSERT_TRUE (writeStorage ("settings", parse ("{\"a\": 1}")));
    ASSERT_TRUE (writeStorage ("settings", parse ("{\"a\": 2}"))); // over an existing file too
    // Writes a line to quarvel.log in the data folder, whose mode is checked below.
    log ("info", "a line");
    ::umask (oldMask);

    EXPECT_EQ (modeOf (appDataFolder()), 0700);
    EXPECT_EQ (modeOf (takesFolder()), 0700);
    EXPECT_EQ (modeOf (storageFileFor ("settings")), 0600);
    EXPECT_EQ (modeOf (appDataFolder().getChildFile ("quarvel.log")), 0600);
}
