/*
 * Tests the log writer. log appends a timestamped line to quarvel.log in the app data folder,
 * formatLogLine builds a line's text, and oneLine and withoutControlCharacters clean untrusted
 * text. The tests cover creating the folder and file, millisecond stamps with the zone offset,
 * level padding, and line-end handling. They also cover rotation to quarvel.log.1 past
 * logRotationBytes, failures that drop a line and return normally, and lines written from several
 * threads.
 */
#include "services/AppFolders.h"
#include "services/Log.h"
#include "support/TempDataHome.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <thread>

using namespace quarvel;

namespace
{
juce::File logFile() { return appDataFolder().getChildFile ("quarvel.log"); }
juce::File oldLogFile() { return appDataFolder().getChildFile ("quarvel.log.1"); }

struct LogTest : testing::Test
{
    test::TempDataHome home;
};

/** Runs the body with the process's local time zone set to zone. */
struct ScopedTimeZone
{
    // Saves any existing TZ, sets the new zone and calls tzset so local-time conversion uses it.
    // The destructor restores the old value, or unsets TZ if there was none.
    explicit ScopedTimeZone (const char* zone)
    {
        if (const char* old = std::getenv ("TZ"))
        {
            previous = old;
            had = true;
        }
        ::setenv ("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone()
    {
        if (had) ::setenv ("TZ", previous.c_str(), 1);
        else ::unsetenv ("TZ");
        ::tzset();
    }
    std::string previous;
    bool had = false;
};
} // namespace

TEST_F (LogTest, TheFirstLineCreatesTheFolderAndTheLogFile)
{
    ASSERT_FALSE (home.appData().exists());
    log ("info", "hello");
    ASSERT_TRUE (logFile().existsAsFile());
    const auto text = logFile().loadFileAsString();
    // The line is the stamp, two spaces, the level padded to five, the message and a newline; the
    // offset is Z or ±hh:mm depending on the machine's zone.
    EXPECT_TRUE (std::regex_match (text.toStdString(),
                                   std::regex (R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)  info   hello\n)")))
        << text;
}

TEST_F (LogTest, TimestampsCarryMillisecondsAndTheLocalOffset)
{
    struct Case
    {
        const char* zone;
        const char* expected;
    };
    // Mid-February: no daylight saving in any of these zones.
    for (auto c : { Case { "UTC", "2025-02-14T09:26:07.250Z" },
                    Case { "Asia/Kathmandu", "2025-02-14T09:26:07.250+05:45" },
                    Case { "America/St_Johns", "2025-02-14T09:26:07.250-03:30" },
                    Case { "Europe/Berlin", "2025-02-14T09:26:07.250+01:00" } })
    {
        ScopedTimeZone tz (c.zone);
        // JUCE months count from zero, so 1 is February. The last argument makes 09:26:07.250 a
        // wall-clock time in the zone just set, so Kathmandu shows +05:45.
        const juce::Time when (2025, 1, 14, 9, 26, 7, 250, true);
        EXPECT_EQ (formatLogLine (when, "info", "m"), juce::String (c.expected) + "  info   m") << c.zone;
    }
}

TEST_F (LogTest, LevelsArePaddedToFiveCharactersAndLongerOnesKept)
{
    const juce::Time when;
    // The stamp contains no double space, so the text after the first double space starts with the
    // level.
    const auto afterStamp = [&] (const juce::String& level) {
        return formatLogLine (when, level, "m").fromFirstOccurrenceOf ("  ", false, false);
    };
    EXPECT_EQ (afterStamp ("info"), "info   m");
    EXPECT_EQ (afterStamp ("debug"), "debug  m");
    EXPECT_EQ (afterStamp ("verbose1"), "verbose1  m");
    // An empty level pads to five spaces, which with the separator gives seven before the message.
    EXPECT_EQ (afterStamp (""), "       m");
}

TEST_F (LogTest, CarriageReturnsAreDroppedAndLineFeedsSplitPhysicalLines)
{
    log ("warn", "first.\r\nsecond.");
    log ("info", "a\rb");
    log ("info", "");
    const auto text = logFile().loadFileAsString();
    EXPECT_FALSE (text.containsChar ('\r'));
    juce::StringArray lines;
    lines.addLines (text);
    ASSERT_GE (lines.size(), 4);
    EXPECT_TRUE (lines[0].endsWith ("  warn   first."));
    // The line after a line feed carries no stamp of its own; a lone carriage return is removed,
    // which joins a and b.
    EXPECT_EQ (lines[1], "second.");
    EXPECT_TRUE (lines[2].endsWith ("  info   ab"));
    // An empty message still writes a stamped line.
    EXPECT_TRUE (lines[3].endsWith ("  info   "));
}

TEST_F (LogTest, RotationHappensOnlyAboveOneMebibyte)
{
    juce::MemoryBlock exactly ((size_t) logRotationBytes, true);
    logFile().replaceWithData (exactly.getData(), exactly.getSize());
    oldLogFile().replaceWithText ("older generation");

    // At exactly logRotationBytes the file is not rotated, so this line grows it past the limit
    // and the old .1 survives.
    log ("info", "stays");
    EXPECT_GT (logFile().getSize(), logRotationBytes);
    EXPECT_EQ (oldLogFile().loadFileAsString(), "older generation");

    // The file is now above the limit, so it becomes the new .1 before this line goes into a fresh
    // file.
    log ("info", "new file");
    EXPECT_GT (oldLogFile().getSize(), logRotationBytes); // the earlier .1 is replaced
    EXPECT_TRUE (logFile().loadFileAsString().endsWith ("  info   new file\n"));
    EXPECT_EQ (logFile().loadFileAsString().indexOf ("stays"), -1);
}

TEST_F (LogTest, AnUnwritableFolderDropsTheLineAndReturnsNormally)
{
    // A root process writes despite folder permissions, so a dropped line could not be observed.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes through folder permissions";

    auto folder = appDataFolder();
    folder.setReadOnly (true, false);
    log ("info", "dropped");
    folder.setReadOnly (false, false);
    EXPECT_FALSE (logFile().existsAsFile());
}

TEST_F (LogTest, AFileWhereTheFolderShouldBeDropsTheLine)
{
    // A plain file named Quarvel sits where the folder would be; log must leave its content as it
    // was.
    home.getFolder().getChildFile ("Quarvel").replaceWithText ("not a folder");
    log ("info", "dropped");
    EXPECT_EQ (home.getFolder().getChildFile ("Quarvel").loadFileAsString(), "not a folder");
}

TEST_F (LogTest, LinesFromManyThreadsNeverInterleaveAcrossRotations)
{
    constexpr int threads = 4, linesPerThread = 400;
    // Four threads write 400 lines of over 2000 bytes each, about 3.2 MB in all, so the 1 MiB
    // limit is crossed several times while they run.
    const juce::String payload = juce::String::repeatedString ("x", 2000);

    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back ([&, t] {
            for (int i = 0; i < linesPerThread; ++i)
                log ("info", "t" + juce::String (t) + " " + payload);
        });
    for (auto& w : writers)
        w.join();

    int complete = 0;
    for (auto file : { oldLogFile(), logFile() })
    {
        juce::StringArray lines;
        lines.addLines (file.loadFileAsString());
        lines.removeEmptyStrings();
        for (auto& line : lines)
        {
            EXPECT_TRUE (line.endsWith (payload)) << line.substring (0, 80);
            // Only the first 40 characters are matched: the stamp, the level, the thread tag and
            // the start of the payload.
            EXPECT_TRUE (std::regex_match (line.substring (0, 40).toStdString(),
                                           std::regex (R"(\d{4}-[^ ]+  info   t\d x+)")))
                << line.substring (0, 80);
            ++complete;
        }
    }
    // Rotation keeps one generation, so older lines are gone; what remains is whole.
    EXPECT_GT (complete, 500);
}

// Text the page or a file chose never brings a control character into the log: not a line end of
// any kind, not a terminal's escape sequence.
TEST (OneLine, everyControlCharacterAndUnicodeSeparatorBecomesASpace)
{
    struct Case
    {
        juce::juce_wchar c;
        const char* what;
    };
    const Case cases[] = {
        { 0x00, "NUL" },
        { 0x07, "BEL" },
        { 0x09, "tab" },
        { 0x0a, "LF" },
        { 0x0b, "VT" },
        { 0x0c, "FF" },
        { 0x0d, "CR" },
        { 0x1b, "ESC" },
        { 0x1f, "US" },
        { 0x7f, "DEL" },
        { 0x80, "PAD" },
        { 0x85, "NEL" },
        { 0x9b, "CSI" },
        { 0x9f, "APC" },
        { 0x2028, "line separator" },
        { 0x2029, "paragraph separator" },
    };

    for (const auto& c : cases)
    {
        if (c.c == 0)
            continue; // a juce::String ends at NUL; nothing of it can reach a line
        // Each character sits between "a" and an escape-like sequence. oneLine must turn it into a
        // space, and withoutControlCharacters must remove it.
        const auto text = "a" + juce::String::charToString (c.c) + "[2Jb";
        EXPECT_EQ (quarvel::oneLine (text), "a [2Jb") << c.what;
        EXPECT_EQ (quarvel::withoutControlCharacters (text), "a[2Jb") << c.what;
    }

    const auto kept = juce::String::fromUTF8 ("\xc2\xa0 \xc3\xbc \xe2\x80\xa9x \xe2\x80\xa6 \xf0\x9f\x8e\xb9");
    // Printable non-ASCII text must pass through oneLine unchanged, except where the expected text
    // shows a space.
    EXPECT_EQ (quarvel::oneLine (kept), juce::String::fromUTF8 ("\xc2\xa0 \xc3\xbc  x \xe2\x80\xa6 \xf0\x9f\x8e\xb9"));
}
