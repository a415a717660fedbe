/*
 * Checks Bridge end to end through its invoke entry point. The tests cover how replies are framed
 * as one-line JSON, which payloads parse, and which are refused for size or shape before any
 * parsing. They also check how hook methods call the functions a host installs, how the page's log
 * lines are cleaned, and how the storage and secrets methods behave. Small calls go through
 * invokeInline, which hands back the reply text. Calls that Bridge answers later, on a worker or
 * behind a queued job, use a callback or ReplyRecorder and pump messages until the expected number
 * of answers arrives. Fixtures that touch the log, storage or secrets hold a TempDataHome, so each
 * test reads and writes only its own files.
 */
#include "bridge/Bridge.h"
#include "bridge/ReplyRecorder.h"
#include "bridge/StrictJson.h"
#include "services/JsonStorage.h"
#include "services/Log.h"
#include "services/SecretsStore.h"
#include "services/WebRequestRegistry.h"
#include "services/StandInKeyStore.h"
#include "support/MessagePump.h"
#include "support/TempDataHome.h"

#include <mutex>

#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <set>

using namespace quarvel;
using quarvel::test::invokeInline;
using quarvel::test::ReplyRecorder;

namespace
{
// Replies are compared as exact text, so these helpers reproduce Bridge's spacing: a space after
// each colon and after each comma.
juce::String nullReply() { return "{\"result\": null}"; }

// Code and message are pasted in unescaped, so only plain text without quotes or backslashes can
// be passed here.
juce::String errorReply (const juce::String& code, const juce::String& message)
{
    return "{\"error\": {\"code\": \"" + code + "\", \"message\": \"" + message + "\"}}";
}

const juce::String badPayload = errorReply ("bad_request", "Could not parse the payload as JSON.");

juce::var parse (const juce::String& json) { return juce::JSON::parse (json); }
} // namespace

//==============================================================================
TEST (BridgeEnvelope, aResultIsOneLineWithASpaceAfterEachColonAndComma)
{
    // An empty var renders as null.
    EXPECT_EQ (Bridge::makeResult ({}), "{\"result\": null}");
    EXPECT_EQ (Bridge::makeResult ("text"), "{\"result\": \"text\"}");
    EXPECT_EQ (Bridge::makeResult (parse ("{\"path\": \"/a\", \"n\": [1, 2]}")),
               "{\"result\": {\"path\": \"/a\", \"n\": [1, 2]}}");
}

TEST (BridgeEnvelope, anErrorCarriesCodeThenMessage)
{
    EXPECT_EQ (Bridge::makeError ("storage", "Could not write to the app-data folder."),
               "{\"error\": {\"code\": \"storage\", \"message\": \"Could not write to the app-data folder.\"}}");
}

TEST (BridgeEnvelope, everyCharacterOfTextIsEscapedSoThePageCanParseTheReply)
{
    juce::String everything;
    // Every code point from U+0001 to U+02FF, which covers all control characters, the quote and
    // the backslash, plus one code point above U+FFFF that JSON must write as a surrogate pair.
    for (juce::juce_wchar c = 1; c < 0x300; ++c)
        everything += juce::String::charToString (c);
    everything += juce::String::charToString (0x1F3B9); // outside the basic plane

    // Text must come out escaped the same way in a result as in an error message.
    for (const auto& reply : { Bridge::makeResult (everything), Bridge::makeError ("bad_request", everything) })
    {
        EXPECT_TRUE (test::StrictJson::isValid (reply.toStdString())) << reply;
        // A raw carriage return or line feed would break the one-line reply, even if a lenient
        // parser accepted it.
        EXPECT_FALSE (reply.containsAnyOf ("\r\n"));
    }

    // The bell character, which JUCE alone writes as "\a", reads back unchanged.
    const auto bell = Bridge::makeResult (juce::String ("a\ab\\a"));
    EXPECT_EQ (bell, "{\"result\": \"a\\u0007b\\\\a\"}");
    EXPECT_EQ (juce::JSON::parse (bell)["result"].toString(), juce::String ("a\ab\\a"));
}

//==============================================================================
struct PayloadCase
{
    const char* payload;
    bool accepted;
};

TEST (BridgeInvoke, payloadsAreParsedAsAJsonObjectOrArrayOrNothing)
{
    // Only an object, an array, or text that is empty or all whitespace is accepted; scalars, a
    // bare null and truncated or unquoted JSON are refused.
    const PayloadCase cases[] = {
        { "", true },
        { "   \n\t ", true },
        { "{}", true },
        { "[]", true },
        { "[1, {\"a\": 2}]", true },
        { "{\"fromBeat\": 2.5}", true },
        { "42", false },
        { "\"text\"", false },
        { "null", false },
        { "{\"a\": ", false },
        { "{a}", false },
        { "[1, 2", false },
    };

    for (const auto& c : cases)
    {
        Bridge bridge;
        // trace answers null to any accepted payload, so any other reply means the payload itself
        // was refused.
        EXPECT_EQ (invokeInline (bridge, "trace", c.payload), c.accepted ? nullReply() : badPayload)
            << "payload: " << c.payload;
    }
}

// The reply for a payload whose structure goes beyond what its method accepts, whether in depth or
// in count.
const juce::String tooComplex = errorReply ("too_large", "That request holds more than Quarvel accepts for it.");

TEST (BridgeInvoke, aPayloadNestedDeeperThanTheParserAllowsIsRefusedNotACrash)
{
    Bridge bridge;
    // 100,000 levels of nesting in 200,000 bytes; storage.write's byte limit lets this much text
    // through to the shape check.
    const auto deep = juce::String::repeatedString ("[", 100000) + juce::String::repeatedString ("]", 100000);
    EXPECT_EQ (invokeInline (bridge, "storage.write", deep), tooComplex); // a method whose payloads may be that long
}

// A payload well under its method's byte limit once cost a thousand times its size as a tree
// ("saveTakeAsset" of 64 MiB of empty arrays: 1.4 GB). Each method accepts the shape of what it
// reads, counted before any tree is built.
TEST (BridgeInvoke, aPayloadBeyondItsMethodsShapeIsRefusedAsTooLargeBeforeItIsParsed)
{
    // arrays (n) holds the outer object, the x array and n + 1 empty arrays, so arrays (13) makes
    // 16 containers and arrays (14) makes 17.
    const auto arrays = [] (int n) { return "{\"x\": [" + juce::String::repeatedString ("[],", n) + "[]]}"; };
    // values (n) is one array of n + 1 numbers.
    const auto values = [] (int n) { return "[" + juce::String::repeatedString ("1,", n) + "1]"; };
    // nested (d) is d arrays, each inside the last.
    const auto nested = [] (int depth) { return juce::String::repeatedString ("[", depth) + juce::String::repeatedString ("]", depth); };

    struct Case
    {
        const char* method;
        juce::String payload;
        bool accepted;
    };
    // Each pair straddles one limit: saveTakeAsset allows 16 containers, and trace allows 256
    // values and a depth of 4. The other rows check the following: quoted text is skipped when
    // counting, http takes 101 header strings but not an array of 65 objects, storage.write takes
    // 500 levels of depth but not 300,001 arrays, and audition.load takes 10,001 notes.
    const Case cases[] = {
        { "saveTakeAsset", arrays (13), true }, // sixteen containers in all
        { "saveTakeAsset", arrays (14), false },
        { "saveTakeAsset", arrays (1000000), false },
        { "trace", values (255), true }, // 256 values
        { "trace", values (256), false },
        { "trace", nested (4), true },
        { "trace", nested (5), false },
        { "log", "{\"message\": \"[[[[[[[[[[,,,,:::: ''\"}", true }, // text inside quotes is not structure
        { "log", "{\"message\": 'a\"b', \"x\": [[[[[]]]]]}", false }, // nor is a double quote inside single quotes
        { "http", "{\"headers\": {" + juce::String::repeatedString ("\"a\": \"b\",", 100) + "\"c\": \"d\"}}", true },
        { "http", "{\"headers\": [" + juce::String::repeatedString ("{},", 64) + "{}]}", false },
        { "storage.write", "{\"key\": \"k\", \"value\": " + nested (500) + "}", true },
        { "storage.write", "{\"key\": \"k\", \"value\": [" + juce::String::repeatedString ("[],", 300000) + "[]]}", false },
        { "audition.load", "{\"tracks\": [{\"notes\": [" + juce::String::repeatedString ("{\"pitch\": 60, \"start\": 0, \"length\": 1, \"velocity\": 100},", 10000) + "{}]}]}", true },
    };

    // Storage calls write files, so every case runs inside a temporary data home.
    test::TempDataHome home;
    for (const auto& c : cases)
    {
        // Large payloads are parsed off the message thread, so the answer may come later.
        // "http" answers on a worker thread, so the answers are shared under a lock.
        Bridge bridge;
        std::mutex answersLock;
        juce::StringArray answers;
        // The callback may run inside invoke, later on the message thread, or on a worker, so it
        // only records the text.
        bridge.invoke (c.method, c.payload, [&] (const juce::String& text) {
            const std::scoped_lock hold (answersLock);
            answers.add (text);
        });
        // Pumps the message loop for up to 20 seconds, waiting for the one answer each call must
        // produce.
        ASSERT_TRUE (test::pumpMessagesUntil ([&] {
            const std::scoped_lock hold (answersLock);
            return answers.size() == 1;
        },
                                              20000))
            << c.method;
        const auto answer = [&] {
            const std::scoped_lock hold (answersLock);
            return answers[0];
        }();
        // An accepted case may still get some other error from its method; the check is only that
        // the reply is not the too_large one.
        if (c.accepted)
            EXPECT_NE (answer, tooComplex) << c.method << ": " << c.payload.substring (0, 80);
        else
            EXPECT_EQ (answer, tooComplex) << c.method << ": " << c.payload.substring (0, 80);
    }
}

TEST (BridgeInvoke, anUnknownMethodNameIsUnsupportedAndNamedAsGiven)
{
    // Names are matched exactly: changed case, a trailing space, a group name alone or with an
    // extra part, and the empty name are all unknown, and the reply repeats the name as given.
    for (const juce::String method : { "GETHOST", "getHost ", "", "nope", "storage", "log.extra", "Trace" })
    {
        Bridge bridge;
        EXPECT_EQ (invokeInline (bridge, method, "{}"),
                   errorReply ("unsupported", "No such bridge method: " + method));
    }
}

TEST (BridgeInvoke, anUnparsablePayloadIsReportedBeforeTheMethodIsLookedUp)
{
    Bridge bridge;
    // The parse error takes precedence over the unknown name.
    EXPECT_EQ (invokeInline (bridge, "no.such.method", "{broken"), badPayload);
}

// Three 100 MiB payloads to a name that does not exist once took a host to 2 GB: the text was
// parsed before the name was looked up.
TEST (BridgeInvoke, aPayloadOverItsMethodsLimitIsRefusedAsTooLargeBeforeItIsParsed)
{
    const auto tooLarge = errorReply ("too_large", "That request is too large for Quarvel to accept.");
    // An unknown name gets the default limit, the same one log has.
    const auto small = Bridge::payloadLimitFor ("no.such");
    // Text of exactly the given number of ASCII bytes that can never parse: an open brace followed
    // by x characters.
    const auto brokenOfSize = [] (size_t bytes) { return "{" + juce::String::repeatedString ("x", (int) bytes - 1); };
    // A valid log payload of exactly the given number of bytes, with a message of m characters, so
    // any refusal can only be for size.
    const auto logOfSize = [] (size_t bytes) {
        const juce::String head ("{\"message\": \""), tail ("\"}");
        return head + juce::String::repeatedString ("m", (int) (bytes - head.length() - tail.length())) + tail;
    };

    Bridge bridge;
    // One byte over the limit is refused as too large whatever the name, even an unknown or empty
    // one.
    EXPECT_EQ (invokeInline (bridge, "no.such", brokenOfSize (small + 1)), tooLarge);
    EXPECT_EQ (invokeInline (bridge, "", brokenOfSize (small + 1)), tooLarge);
    EXPECT_EQ (invokeInline (bridge, "log", logOfSize (small + 1)), tooLarge);
    EXPECT_EQ (invokeInline (bridge, "storage.write", brokenOfSize (Bridge::payloadLimitFor ("storage.write") + 1)), tooLarge);

    // Within its limit a payload is answered as it always was: parsed first, then looked up.
    EXPECT_EQ (invokeInline (bridge, "no.such", brokenOfSize (small)), badPayload);
    EXPECT_EQ (invokeInline (bridge, "no.such", "{}"), errorReply ("unsupported", "No such bridge method: no.such"));
    EXPECT_EQ (invokeInline (bridge, "log", logOfSize (small)), nullReply());
    // storage.write has a larger limit, so the same over-default text reaches the parser.
    EXPECT_EQ (invokeInline (bridge, "storage.write", brokenOfSize (small + 1)), badPayload);

    // The limit counts bytes of UTF-8, not characters.
    const auto wide = "{\"message\": \"" + juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xa9"), (int) small / 2) + "\"}";
    EXPECT_EQ (invokeInline (bridge, "log", wide), tooLarge);
}

TEST (BridgeInvoke, eachMethodHasAPayloadLimitAndTheLargestIsATakesAudio)
{
    // Limits are exact and per name. Matching is case-sensitive, so SAVETAKEASSET gets the default
    // 64 KiB like unknown and empty names. 64u << 20 is 64 MiB and 16u << 20 is 16 MiB.
    const std::pair<const char*, size_t> limits[] = {
        { "saveTakeAsset", 64u << 20 },
        { "saveClipMidi", 64u << 20 },
        { "decodeAudio", 34952536u + 65536u },
        { "http", 16u << 20 },
        { "storage.write", 16u << 20 },
        { "audition.load", 16u << 20 },
        { "exportMidiAs", 16u << 20 },
        { "log", 65536u },
        { "secrets.set", 65536u },
        { "openUrl", 65536u },
        { "project.setSession", 65536u },
        { "no.such", 65536u },
        { "", 65536u },
        { "SAVETAKEASSET", 65536u },
    };

    for (const auto& [method, limit] : limits)
    {
        EXPECT_EQ (Bridge::payloadLimitFor (method), limit) << method;
        // largestPayloadBytes must bound every method's limit.
        EXPECT_LE (Bridge::payloadLimitFor (method), Bridge::largestPayloadBytes) << method;
    }
}

// 5,000 ids of 65,000 characters once held 64 MB in the list of cancelled ids.
TEST (BridgeInvoke, requestIdsLongerThanAnyPageMakesAreRefusedAndNeverKept)
{
    Bridge bridge;
    ReplyRecorder replies;
    // One id of exactly mostRequestIdChars characters and one a character longer. The ftp URL is
    // refused by the scheme check, so the id at the limit gets that reply and the longer id gets
    // the length reply.
    const auto longest = juce::String::repeatedString ("i", Bridge::mostRequestIdChars);
    bridge.invoke ("http", "{\"url\": \"ftp://x\", \"requestId\": \"" + longest + "\"}", replies.reply());
    bridge.invoke ("http", "{\"url\": \"ftp://x\", \"requestId\": \"" + longest + "i\"}", replies.reply());
    ASSERT_TRUE (replies.waitFor (2));
    const auto answers = replies.all();
    std::set<juce::String> bodies;
    for (const auto& a : answers)
        bodies.insert (juce::JSON::parse (a.text)["result"]["body"].toString());
    // The two replies may arrive in either order, so they are compared as a set.
    EXPECT_EQ (bodies, (std::set<juce::String> { "Quarvel can only make web requests.",
                                                 "The request id is longer than 128 characters." }));

    // Aborting with an over-long id still answers null, but must not add to the list of cancelled
    // ids.
    const auto kept = countCancelledRequestIds();
    EXPECT_EQ (invokeInline (bridge, "http.abort", "{\"requestId\": \"" + longest + "ii\"}"), nullReply());
    EXPECT_EQ (countCancelledRequestIds(), kept);
    EXPECT_FALSE (isRequestCancelled (longest + "ii"));
}

TEST (BridgeInvoke, traceAlwaysAnswersNull)
{
    Bridge bridge;
    for (const auto* payload : { "", "{}", "[]", "{\"message\": \"anything\"}" })
        EXPECT_EQ (invokeInline (bridge, "trace", payload), nullReply());
}

//==============================================================================
TEST (BridgeHooks, withNoHooksInstalledEveryHookMethodAnswersNullOrEmptyText)
{
    // With no hook set, value methods answer null, project.getSession answers empty text, and
    // audio.openSettings answers false.
    const std::pair<const char*, const char*> cases[] = {
        { "getHost", "{\"result\": null}" },
        { "capture.start", "{\"result\": null}" },
        { "capture.stop", "{\"result\": null}" },
        { "capture.get", "{\"result\": null}" },
        { "audition.load", "{\"result\": null}" },
        { "audition.play", "{\"result\": null}" },
        { "audition.stop", "{\"result\": null}" },
        { "audition.loop", "{\"result\": null}" },
        { "audition.mute", "{\"result\": null}" },
        { "audition.volume", "{\"result\": null}" },
        { "audition.state", "{\"result\": null}" },
        { "audition.preview", "{\"result\": null}" },
        { "project.getSession", "{\"result\": \"\"}" },
        { "project.setSession", "{\"result\": null}" },
        { "audio.openSettings", "{\"result\": false}" },
    };

    for (const auto& [method, expected] : cases)
    {
        Bridge bridge;
        EXPECT_EQ (invokeInline (bridge, method, ""), expected) << method;
        // The answer must not depend on the payload, whether empty or carrying fields.
        EXPECT_EQ (invokeInline (bridge, method, "{\"track\": 1, \"id\": \"x\"}"), expected) << method;
    }
}

TEST (BridgeHooks, valueHooksAreCalledWithoutArgumentsAndTheirValueIsTheResult)
{
    Bridge bridge;
    // Each value hook's result is passed through unchanged as the result, and the payload is
    // ignored, even an array given to capture.get.
    bridge.getHostSnapshot = [] { return parse ("{\"bpm\": 120, \"playing\": false}"); };
    bridge.collectCapturedNotes = [] { return parse ("{\"notes\": []}"); };
    bridge.getAuditionState = [] { return parse ("{\"playing\": true, \"beat\": 1.5}"); };
    bridge.getSessionId = [] { return juce::String ("session-1"); };

    EXPECT_EQ (invokeInline (bridge, "getHost"), "{\"result\": {\"bpm\": 120, \"playing\": false}}");
    EXPECT_EQ (invokeInline (bridge, "capture.get", "[]"), "{\"result\": {\"notes\": []}}");
    EXPECT_EQ (invokeInline (bridge, "audition.state"), "{\"result\": {\"playing\": true, \"beat\": 1.5}}");
    EXPECT_EQ (invokeInline (bridge, "project.getSession"), "{\"result\": \"session-1\"}");
}

TEST (BridgeHooks, openingTheAudioSettingsAnswersWhetherThereWereAnyToOpen)
{
    Bridge bridge;
    int opened = 0;
    // The hook's bool becomes the result, and the counter shows the hook ran exactly once.
    bridge.openAudioSettings = [&opened] { return ++opened > 0; };
    EXPECT_EQ (invokeInline (bridge, "audio.openSettings"), "{\"result\": true}");
    EXPECT_EQ (opened, 1);
}

TEST (BridgeHooks, actionHooksReceiveThePayloadFieldsConverted)
{
    Bridge bridge;
    juce::StringArray calls;

    bridge.setCaptureArmed = [&] (bool armed) { calls.add ("armed " + juce::String (armed ? "true" : "false")); };
    bridge.loadClip = [&] (juce::var clip) { calls.add ("clip " + juce::JSON::toString (clip, true)); };
    bridge.playFrom = [&] (double beat) { calls.add ("play " + juce::String (beat)); };
    bridge.stopPlayback = [&] { calls.add ("stop"); };
    bridge.setLooping = [&] (bool loop) { calls.add ("loop " + juce::String (loop ? "true" : "false")); };
    bridge.setTrackMuted = [&] (int track, bool muted) { calls.add ("mute " + juce::String (track) + " " + (muted ? "true" : "false")); };
    bridge.setTrackVolume = [&] (int track, int volume) { calls.add ("volume " + juce::String (track) + " " + juce::String (volume)); };
    bridge.previewNote = [&] (int pitch, int velocity, int program, int bank, bool drums) {
        calls.add ("preview " + juce::StringArray { juce::String (pitch), juce::String (velocity), juce::String (program), juce::String (bank), drums ? "true" : "false" }.joinIntoString (" "));
    };
    bridge.setSessionId = [&] (juce::String id) { calls.add ("session " + id); };

    // The expected calls below show the conversion rules. capture.start and capture.stop arm and
    // disarm capture. A missing field becomes 0, false or empty text. Numbers for int parameters
    // are truncated toward zero (2.9 to 2, -7.9 to -7), and values beyond int range clamp to its
    // bounds. An array payload is read as having no fields.
    const std::pair<const char*, const char*> invocations[] = {
        { "capture.start", "" },
        { "capture.stop", "{}" },
        { "audition.load", "{\"tracks\": [{\"notes\": []}], \"lengthBeats\": 4}" },
        { "audition.play", "{\"fromBeat\": 2.25}" },
        { "audition.play", "" },
        { "audition.stop", "" },
        { "audition.loop", "{\"loop\": true}" },
        { "audition.loop", "" },
        { "audition.mute", "{\"track\": 3, \"muted\": true}" },
        { "audition.volume", "{\"track\": 2.9, \"volume\": -7.9}" },
        { "audition.volume", "{\"track\": 1e300, \"volume\": -1e300}" },
        { "audition.preview", "{\"pitch\": 60, \"velocity\": 100, \"program\": 5, \"bank\": 128, \"isDrums\": true}" },
        { "audition.preview", "[60, 100]" },
        { "project.setSession", "{\"id\": \"abc\"}" },
        { "project.setSession", "" },
    };

    for (const auto& [method, payload] : invocations)
        EXPECT_EQ (invokeInline (bridge, method, payload), nullReply()) << method;

    // Hooks are called once each, in the order their methods were invoked.
    EXPECT_EQ (calls, (juce::StringArray {
                          "armed true",
                          "armed false",
                          "clip {\"tracks\": [{\"notes\": []}], \"lengthBeats\": 4}",
                          "play 2.25",
                          "play 0",
                          "stop",
                          "loop true",
                          "loop false",
                          "mute 3 true",
                          "volume 2 -7",
                          "volume 2147483647 -2147483648",
                          "preview 60 100 5 128 true",
                          "preview 0 0 0 0 false",
                          "session abc",
                          "session ",
                      }));
}

TEST (BridgeHooks, getSessionGivesBackWhatSetSessionSet)
{
    Bridge bridge;
    juce::String stored;
    bridge.getSessionId = [&] { return stored; };
    bridge.setSessionId = [&] (juce::String id) { stored = id; };

    EXPECT_EQ (invokeInline (bridge, "project.setSession", "{\"id\": \"0f1e2d3c\"}"), nullReply());
    EXPECT_EQ (invokeInline (bridge, "project.getSession"), "{\"result\": \"0f1e2d3c\"}");
}

// What a saved project restores is at most 128 characters; the page gets no more kept.
TEST (BridgeHooks, setSessionKeepsAtMostTheFirst128Characters)
{
    Bridge bridge;
    juce::String stored;
    bridge.setSessionId = [&] (juce::String id) { stored = id; };

    // 100 two-byte é characters then 100 z: 300 bytes but 200 characters, so the 128-character cut
    // keeps all 100 é plus 28 z.
    const auto id = juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xa9"), 100) + juce::String::repeatedString ("z", 100);
    EXPECT_EQ (invokeInline (bridge, "project.setSession", "{\"id\": \"" + id + "\"}"), nullReply());
    EXPECT_EQ (stored, id.substring (0, 128));
    EXPECT_EQ (stored.length(), 128);

    // An id already at 128 characters is kept whole.
    EXPECT_EQ (invokeInline (bridge, "project.setSession", "{\"id\": \"" + id.substring (0, 128) + "\"}"), nullReply());
    EXPECT_EQ (stored, id.substring (0, 128));
}

//==============================================================================
struct BridgeLog : testing::Test
{
    test::TempDataHome home;

    // The trailing newline is trimmed first, so that a log of n lines gives n entries.
    juce::StringArray logLines() const
    {
        return juce::StringArray::fromLines (test::readLog().trimEnd());
    }
};

TEST_F (BridgeLog, thePagesLineIsWrittenWithItsLevelCutToEightCharacters)
{
    Bridge bridge;
    EXPECT_EQ (invokeInline (bridge, "log", "{\"level\": \"verbose-level\", \"message\": \"ui: hello\"}"), nullReply());

    const auto lines = logLines();
    ASSERT_EQ (lines.size(), 1);
    // The level is cut to its first eight characters, "verbose-", and the line ends with two
    // spaces and then the message.
    EXPECT_TRUE (lines[0].endsWith ("  verbose-  ui: hello")) << lines[0];
}

TEST_F (BridgeLog, aMessageWithLineBreaksIsWrittenAsOneLineOfAtMost2000Characters)
{
    Bridge bridge;
    const auto longTail = juce::String::repeatedString ("x", 3000);
    auto payload = juce::DynamicObject::Ptr (new juce::DynamicObject());
    payload->setProperty ("level", "warn");
    // \r, \n and \r\n each become spaces, one per character, so \r\n leaves two; the
    // 3000-character tail pushes the message past its cap.
    payload->setProperty ("message", "ui: one\rtwo\nthree\r\nfour " + longTail);

    EXPECT_EQ (invokeInline (bridge, "log", juce::JSON::toString (juce::var (payload.get()))), nullReply());

    const auto lines = logLines();
    ASSERT_EQ (lines.size(), 1);
    const auto message = lines[0].fromFirstOccurrenceOf ("warn   ", false, false);
    EXPECT_TRUE (message.startsWith ("ui: one two three  four xxx")) << message;
    // The message is cut to 2000 characters after its line breaks are flattened.
    EXPECT_EQ (message.length(), 2000);
}

TEST_F (BridgeLog, aLevelWithLineBreaksCannotStartALineOfItsOwn)
{
    Bridge bridge;
    EXPECT_EQ (invokeInline (bridge, "log", "{\"level\": \"a\\nb\\r\\nc\", \"message\": \"ui: x\"}"), nullReply());
    EXPECT_EQ (invokeInline (bridge, "log", "{\"level\": \"\\n2026-01\", \"message\": \"ui: y\"}"), nullReply());

    const auto lines = logLines();
    ASSERT_EQ (lines.size(), 2) << test::readLog();
    // Line breaks in the level become spaces the same way, so a date-like level stays on the
    // page's line instead of starting a new entry.
    EXPECT_TRUE (lines[0].endsWith ("  a b  c  ui: x")) << lines[0];
    EXPECT_TRUE (lines[1].endsWith ("   2026-01  ui: y")) << lines[1];
}

TEST_F (BridgeLog, noControlCharacterOfThePagesLineReachesTheLog)
{
    Bridge bridge;
    juce::String message ("ui:");
    // C0 controls, DEL, C1 controls, and the Unicode line and paragraph separators, each followed
    // by text that would form a terminal escape if the control stayed.
    for (const juce::juce_wchar c : { 0x01, 0x07, 0x09, 0x0b, 0x0c, 0x1b, 0x7f, 0x85, 0x9b, 0x2028, 0x2029 })
        message += juce::String::charToString (c) + "[2J";

    auto payload = juce::DynamicObject::Ptr (new juce::DynamicObject());
    payload->setProperty ("level", "w\x1b[2J");
    payload->setProperty ("message", message);
    EXPECT_EQ (invokeInline (bridge, "log", juce::JSON::toString (juce::var (payload.get()))), nullReply());

    const auto text = test::readLog();
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // Only the log's own line feeds may remain; isControlCharacter decides what counts as a
        // control.
        EXPECT_TRUE (c == '\n' || ! isControlCharacter (c)) << "U+" << juce::String::toHexString ((int) c);
    }
    // Each control becomes a single space, in the level as in the message, so "[2J" survives only
    // as inert text.
    EXPECT_TRUE (text.contains ("w [2J  ui: [2J [2J [2J")) << text;
}

TEST_F (BridgeLog, anEmptyPayloadWritesAnEmptyLine)
{
    Bridge bridge;
    EXPECT_EQ (invokeInline (bridge, "log"), nullReply());
    // A log call with no payload still writes exactly one line.
    EXPECT_EQ (logLines().size(), 1);
}

//==============================================================================
TEST (BridgeLifetime, aBridgeWithNothingQueuedIsBuiltAndDestroyedQuickly)
{
    // Twenty build-and-destroy cycles; with nothing queued, destruction should not wait on any
    // work.
    for (int i = 0; i < 20; ++i)
    {
        Bridge bridge;
        EXPECT_EQ (invokeInline (bridge, "trace"), nullReply());
    }
}

//==============================================================================
struct BridgeStorage : testing::Test
{
    test::TempDataHome home;
};

TEST_F (BridgeStorage, aWrittenValueIsReadBackFromAWorkerThread)
{
    Bridge bridge;
    EXPECT_EQ (invokeInline (bridge, "storage.write", "{\"key\": \"prefs\", \"value\": {\"theme\": \"dark\", \"n\": [1, 2.5]}}"),
               nullReply());

    test::ReplyRecorder recorder;
    bridge.invoke ("storage.read", "{\"key\": \"prefs\"}", recorder.reply());
    ASSERT_TRUE (recorder.waitFor (1));

    const auto answers = recorder.all();
    ASSERT_EQ (answers.size(), 1u);
    EXPECT_EQ (answers[0].text, "{\"result\": {\"theme\": \"dark\", \"n\": [1, 2.5]}}");
    // storage.read answers on a worker thread, not on the calling one.
    EXPECT_NE (answers[0].thread, std::this_thread::get_id());
}

// A large write once held the message thread for seconds. It is now parsed and written off the
// message thread, and what the page asks next waits behind it: every call still takes effect and
// is answered in the order the page made it.
TEST_F (BridgeStorage, aLargeWriteRunsOffTheMessageThreadAndLaterCallsWaitBehindIt)
{
    Bridge bridge;
    std::vector<juce::String> order;
    auto answer = [&order] (const char* name) { return [&order, name] (const juce::String& text) { order.push_back (juce::String (name) + " " + text); }; };

    // A value of inlinePayloadBytes characters makes the write large enough to leave the message
    // thread.
    const auto big = juce::String::repeatedString ("v", (int) Bridge::inlinePayloadBytes);
    bridge.invoke ("storage.write", "{\"key\": \"big\", \"value\": [\"" + big + "\"]}", answer ("write"));
    EXPECT_TRUE (order.empty()); // not done inside invoke
    // These three are small but queue behind the write; the broken log payload is answered
    // bad_request in its turn.
    bridge.invoke ("trace", "", answer ("trace"));
    bridge.invoke ("storage.write", "{\"key\": \"small\", \"value\": [1]}", answer ("small"));
    bridge.invoke ("log", "{\"message\": [", answer ("broken"));
    EXPECT_TRUE (order.empty()) << "a later call answered before the large one";

    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return order.size() == 4; }, 20000));
    EXPECT_EQ (order, (std::vector<juce::String> { "write " + nullReply(), "trace " + nullReply(), "small " + nullReply(), "broken " + badPayload }));

    // What was written is there for the next read.
    test::ReplyRecorder read;
    bridge.invoke ("storage.read", "{\"key\": \"big\"}", read.reply());
    ASSERT_TRUE (read.waitFor (1));
    // The read returns the whole value: its text plus the envelope {"result": [""]}.
    EXPECT_EQ (read.text (0).length(), big.length() + (int) std::strlen ("{\"result\": [\"\"]}"));

    // Calls after the lane has emptied are answered inside invoke again.
    EXPECT_EQ (invokeInline (bridge, "trace", ""), nullReply());
}

TEST_F (BridgeStorage, whatWaitsBehindALargeCallIsBoundedAndTheRestIsAnsweredBusy)
{
    Bridge bridge;
    std::vector<juce::String> answers;
    // Each write carries four times inlinePayloadBytes, so every one goes to the waiting lane.
    const auto value = "{\"key\": \"k\", \"value\": [\"" + juce::String::repeatedString ("v", (int) Bridge::inlinePayloadBytes * 4) + "\"]}";
    // Three more writes than mostWaitingPayloadBytes can hold, so at least one must be answered
    // busy.
    const auto calls = (int) (Bridge::mostWaitingPayloadBytes / (size_t) value.length()) + 3;
    for (int i = 0; i < calls; ++i)
        bridge.invoke ("storage.write", value, [&answers] (const juce::String& text) { answers.push_back (text); });

    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return (int) answers.size() == calls; }, 60000));
    // Every call is answered exactly once, either with null or with busy.
    const auto busy = std::count (answers.begin(), answers.end(), errorReply ("unsupported", "Quarvel is busy with other work; try again in a moment."));
    EXPECT_GE (busy, 1);
    EXPECT_EQ (std::count (answers.begin(), answers.end(), nullReply()) + busy, calls);
}

// The page's storage is bounded; a write beyond says so plainly and leaves the stored values.
TEST_F (BridgeStorage, aWriteBeyondTheStorageQuotaIsAPlainErrorAndKeepsWhatWasStored)
{
    Bridge bridge;
    EXPECT_EQ (invokeInline (bridge, "storage.write", "{\"key\": \"kept\", \"value\": [1]}"), nullReply());

    // A file already taking the whole quota, as many projects would.
    const auto filler = storageFileFor ("filler");
    {
        juce::FileOutputStream out (filler);
        ASSERT_TRUE (out.openedOk());
        // Seeking to 16 bytes short of the quota and then writing two bytes leaves a file of the
        // quota minus 14 bytes.
        ASSERT_TRUE (out.setPosition (storageQuotaBytes - 16));
        out.writeText ("[]", false, false, nullptr);
    }

    // The write is refused, and no file is created for the new key.
    EXPECT_EQ (invokeInline (bridge, "storage.write", "{\"key\": \"more\", \"value\": [1, 2, 3, 4, 5, 6, 7, 8, 9]}"),
               errorReply ("storage", "Quarvel's storage is full (256 MB); delete old projects to make room."));
    EXPECT_FALSE (storageFileFor ("more").exists());
    // Rewriting a key counts it at its new size only.
    EXPECT_EQ (invokeInline (bridge, "storage.write", "{\"key\": \"kept\", \"value\": [2]}"), nullReply());
    EXPECT_TRUE (filler.deleteFile());
}

TEST_F (BridgeStorage, aKeyNeverWrittenAndAValueOfNullBothReadAsNull)
{
    Bridge bridge;
    // A write with no value field is accepted and stores null.
    EXPECT_EQ (invokeInline (bridge, "storage.write", "{\"key\": \"nothing\"}"), nullReply());

    test::ReplyRecorder recorder;
    bridge.invoke ("storage.read", "{\"key\": \"never\"}", recorder.reply());
    bridge.invoke ("storage.read", "{\"key\": \"nothing\"}", recorder.reply());
    // An empty payload names no key, so it also reads as null.
    bridge.invoke ("storage.read", "", recorder.reply());
    ASSERT_TRUE (recorder.waitFor (3));

    for (const auto& answer : recorder.all())
        EXPECT_EQ (answer.text, nullReply());
}

TEST_F (BridgeStorage, aScalarThatWasWrittenReadsBackAsItself)
{
    Bridge bridge;
    EXPECT_EQ (invokeInline (bridge, "storage.write", "{\"key\": \"name\", \"value\": \"Take one\"}"), nullReply());

    test::ReplyRecorder recorder;
    bridge.invoke ("storage.read", "{\"key\": \"name\"}", recorder.reply());
    ASSERT_TRUE (recorder.waitFor (1));
    EXPECT_EQ (recorder.text (0), "{\"result\": \"Take one\"}");
}

TEST_F (BridgeStorage, aWriteThatCannotBeDoneIsAStorageError)
{
    // A folder with something in it where the key's file belongs cannot be replaced.
    ASSERT_TRUE (home.appData().getChildFile ("blocked.json").getChildFile ("inside").create());

    Bridge bridge;
    EXPECT_EQ (invokeInline (bridge, "storage.write", "{\"key\": \"blocked\", \"value\": [1]}"),
               errorReply ("storage", "Could not write to the app-data folder."));
}

TEST_F (BridgeStorage, aRemovedKeyReadsAsNullAndARemovalThatCannotBeDoneIsAStorageError)
{
    Bridge bridge;
    // Removing answers.3 must leave answers alone, and removing it a second time still answers
    // null.
    EXPECT_EQ (invokeInline (bridge, "storage.write", "{\"key\": \"answers.3\", \"value\": [3]}"), nullReply());
    EXPECT_EQ (invokeInline (bridge, "storage.write", "{\"key\": \"answers\", \"value\": [1]}"), nullReply());
    EXPECT_EQ (invokeInline (bridge, "storage.remove", "{\"key\": \"answers.3\"}"), nullReply());
    EXPECT_EQ (invokeInline (bridge, "storage.remove", "{\"key\": \"answers.3\"}"), nullReply());

    test::ReplyRecorder recorder;
    bridge.invoke ("storage.read", "{\"key\": \"answers.3\"}", recorder.reply());
    bridge.invoke ("storage.read", "{\"key\": \"answers\"}", recorder.reply());
    ASSERT_TRUE (recorder.waitFor (2));
    // The two reads may finish in either order, so they are compared as a set.
    std::set<juce::String> answers { recorder.text (0), recorder.text (1) };
    EXPECT_EQ (answers, (std::set<juce::String> { nullReply(), "{\"result\": [1]}" }));

    // The same kind of blocking folder makes removing that key fail.
    ASSERT_TRUE (home.appData().getChildFile ("blocked.json").getChildFile ("inside").create());
    EXPECT_EQ (invokeInline (bridge, "storage.remove", "{\"key\": \"blocked\"}"),
               errorReply ("storage", "Could not remove a value from the app-data folder."));
}

TEST_F (BridgeStorage, manyQueuedReadsAreEachAnsweredOnceAndTeardownWaitsForThem)
{
    test::ReplyRecorder recorder;
    constexpr size_t reads = 200;

    {
        Bridge bridge;
        EXPECT_EQ (invokeInline (bridge, "storage.write", "{\"key\": \"shared\", \"value\": [true]}"), nullReply());

        // Asked for as fast as the page can, but never more than the Bridge keeps waiting at once.
        for (size_t i = 0; i < reads; ++i)
        {
            // Before the call at index i, wait until all but mostJobs of the earlier calls have
            // answered. With a limit of 8, the tenth call (i = 9) first waits for 2 answers; the
            // first 8 calls do not wait.
            ASSERT_TRUE (recorder.waitFor (i + 1 > (size_t) Bridge::mostJobs ? i + 1 - (size_t) Bridge::mostJobs : 0));
            bridge.invoke ("storage.read", "{\"key\": \"shared\"}", recorder.reply());
        }

        // All answers must arrive before the Bridge is destroyed at the end of this block.
        ASSERT_TRUE (recorder.waitFor (reads));
    }

    const auto answers = recorder.all();
    ASSERT_EQ (answers.size(), reads);
    std::set<std::thread::id> threads;
    for (const auto& answer : answers)
    {
        EXPECT_EQ (answer.text, "{\"result\": [true]}");
        threads.insert (answer.thread);
    }
    // Reads run on at most two threads, and never on the test's own thread.
    EXPECT_LE (threads.size(), 2u);
    EXPECT_EQ (threads.count (std::this_thread::get_id()), 0u);
}

// Sixteen decodes or four hundred requests queued at once once held gigabytes in one host.
TEST_F (BridgeStorage, jobsBeyondTheLimitAreAnsweredBusyAtOnceAndEveryCallExactlyOnce)
{
    test::ReplyRecorder recorder;
    constexpr size_t reads = 200;
    const auto busy = errorReply ("unsupported", "Quarvel is busy with other work; try again in a moment.");

    {
        Bridge bridge;
        EXPECT_EQ (invokeInline (bridge, "storage.write", "{\"key\": \"shared\", \"value\": [true]}"), nullReply());

        // All 200 calls are made at once without waiting, so those beyond the job limit are
        // refused.
        for (size_t i = 0; i < reads; ++i)
            bridge.invoke ("storage.read", "{\"key\": \"shared\"}", recorder.reply());

        ASSERT_TRUE (recorder.waitFor (reads));
    }

    size_t read = 0, refused = 0;
    for (const auto& answer : recorder.all())
    {
        if (answer.text == busy)
        {
            ++refused;
            EXPECT_EQ (answer.thread, std::this_thread::get_id()); // at once, inside invoke
        }
        else
        {
            ++read;
            EXPECT_EQ (answer.text, "{\"result\": [true]}");
            EXPECT_NE (answer.thread, std::this_thread::get_id());
        }
    }
    EXPECT_EQ (read + refused, reads);
    // The first mostJobs calls fit within the limit, so at least that many are read.
    EXPECT_GE (read, (size_t) Bridge::mostJobs);
    // count() equals the number of answers, so no call was answered twice.
    EXPECT_EQ (recorder.count(), reads);
}

TEST_F (BridgeStorage, closingTheBridgeWithReadsQueuedReturnsAndNeverAnswersTwice)
{
    test::ReplyRecorder recorder;
    constexpr size_t reads = 500;

    {
        // The Bridge is destroyed right after queuing, while most reads are still waiting.
        Bridge bridge;
        for (size_t i = 0; i < reads; ++i)
            bridge.invoke ("storage.read", "{\"key\": \"k" + juce::String ((int) i) + "\"}", recorder.reply());
    }

    // Jobs not yet started when the Bridge closes are dropped; none answers more than once.
    const auto answered = recorder.count();
    // No answer may arrive after destruction: the count taken just afterwards must not grow.
    juce::Thread::sleep (50);
    EXPECT_EQ (recorder.count(), answered);
    EXPECT_LE (answered, reads);
}

//==============================================================================
struct BridgeSecrets : testing::Test
{
    test::TempDataHome home;

    static juce::String payload (const juce::String& name, const juce::String& value)
    {
        auto object = juce::DynamicObject::Ptr (new juce::DynamicObject());
        object->setProperty ("name", name);
        object->setProperty ("value", value);
        // JSON::toString escapes names and values that contain line breaks or quotes.
        return juce::JSON::toString (juce::var (object.get()), true);
    }

    static juce::String fresh (const juce::String& stem)
    {
        // A random hex suffix gives each run its own secret name.
        return stem + "." + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());
    }
};

TEST_F (BridgeSecrets, aStoredKeyIsAnsweredWithItsReferenceAndNeverItsValue)
{
    Bridge bridge;
    const auto name = fresh ("apiKey.openai");
    const juce::String value = "sk-secret-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());

    EXPECT_EQ (invokeInline (bridge, "secrets.set", payload (name, value)), nullReply());

    const auto reply = invokeInline (bridge, "secrets.get", "{\"name\": \"" + name + "\"}");
    // secrets.get answers a reference built from the name; the stored value must appear in neither
    // the reply nor the log.
    EXPECT_EQ (reply, "{\"result\": \"{{quarvel-secret:" + name + "}}\"}");
    EXPECT_FALSE (reply.contains (value));

    // The log line records the name and "ok", without the value.
    EXPECT_TRUE (test::readLog().contains ("info   secrets.set " + name + " ok"));
    EXPECT_FALSE (test::readLog().contains (value));
}

TEST_F (BridgeSecrets, aNameWithLineBreaksIsLoggedOnOneLine)
{
    Bridge bridge;
    const auto name = fresh ("apiKey.lines");
    // Names carrying a line break followed by text shaped like another log line.
    EXPECT_EQ (invokeInline (bridge, "secrets.set", payload (name + "\n2026-01-01T00:00:00.000Z  error  forged", "sk-x")), nullReply());
    EXPECT_EQ (invokeInline (bridge, "secrets.set", payload (name + "\r\nforged", "sk-y")), nullReply());

    const auto lines = juce::StringArray::fromLines (test::readLog().trimEnd());
    ASSERT_EQ (lines.size(), 2) << test::readLog();
    // The break is flattened to a space in the log, and \r\n to two spaces, so the trailing text
    // stays on the secrets.set line.
    EXPECT_TRUE (lines[0].endsWith ("secrets.set " + name + " 2026-01-01T00:00:00.000Z  error  forged ok")) << lines[0];
    EXPECT_TRUE (lines[1].endsWith ("secrets.set " + name + "  forged ok")) << lines[1];
    // Cleanup deletes under the names exactly as they were passed to secrets.set.
    deleteSecret (name + "\n2026-01-01T00:00:00.000Z  error  forged");
    deleteSecret (name + "\r\nforged");
}

TEST_F (BridgeSecrets, aReferenceInTheValueOrAnEmptyNameIsRefused)
{
    Bridge bridge;
    const auto refused = errorReply ("bad_request", "That is not a key that can be stored.");
    const auto name = fresh ("apiKey.openai");

    // A value holding the reference marker, whole or only its opening part, an empty or missing
    // name, and no payload are all refused with the same reply.
    EXPECT_EQ (invokeInline (bridge, "secrets.set", payload (name, "{{quarvel-secret:apiKey.openai}}")), refused);
    EXPECT_EQ (invokeInline (bridge, "secrets.set", payload (name, "sk-abc {{quarvel-secret:")), refused);
    EXPECT_EQ (invokeInline (bridge, "secrets.set", payload ("", "sk-abc")), refused);
    EXPECT_EQ (invokeInline (bridge, "secrets.set", "{\"value\": \"sk-abc\"}"), refused);
    EXPECT_EQ (invokeInline (bridge, "secrets.set", ""), refused);

    // Nothing was stored, and no secrets.set line was logged for any of the refusals.
    EXPECT_EQ (invokeInline (bridge, "secrets.get", "{\"name\": \"" + name + "\"}"), nullReply());
    EXPECT_FALSE (test::readLog().contains ("secrets.set"));
}

TEST_F (BridgeSecrets, aNameNeverStoredOrStoredEmptyIsAnsweredNull)
{
    Bridge bridge;
    const auto empty = fresh ("apiKey.empty");
    // Storing an empty value succeeds, yet it reads back as null, like a name never stored.
    EXPECT_EQ (invokeInline (bridge, "secrets.set", payload (empty, "")), nullReply());

    EXPECT_EQ (invokeInline (bridge, "secrets.get", "{\"name\": \"" + empty + "\"}"), nullReply());
    EXPECT_EQ (invokeInline (bridge, "secrets.get", "{\"name\": \"" + fresh ("apiKey.never") + "\"}"), nullReply());
    EXPECT_EQ (invokeInline (bridge, "secrets.get", ""), nullReply());
}

TEST_F (BridgeSecrets, aDeletedKeyIsAnsweredNullAndDeleteAlwaysAnswersNull)
{
    Bridge bridge;
    const auto name = fresh ("apiKey.anthropic");
    EXPECT_EQ (invokeInline (bridge, "secrets.set", payload (name, "sk-ant")), nullReply());

    // Deleting answers null whether or not the name exists, and also with no payload.
    EXPECT_EQ (invokeInline (bridge, "secrets.delete", "{\"name\": \"" + name + "\"}"), nullReply());
    EXPECT_EQ (invokeInline (bridge, "secrets.get", "{\"name\": \"" + name + "\"}"), nullReply());
    EXPECT_EQ (invokeInline (bridge, "secrets.delete", "{\"name\": \"" + name + "\"}"), nullReply());
    EXPECT_EQ (invokeInline (bridge, "secrets.delete", ""), nullReply());
}

TEST_F (BridgeSecrets, aKeyStoreThatRefusesIsASecretsErrorAndALoggedFailure)
{
    test::StandInKeyStore refusing;
    refusing.refuseWrites = true;
    // Secrets go through the refusing key store until it is uninstalled below; EXPECT failures do
    // not return early, so that reset is reached.
    useKeyStoreForSecrets (&refusing);

    Bridge bridge;
    EXPECT_EQ (invokeInline (bridge, "secrets.set", payload ("apiKey.openai", "sk-refused-value")),
               errorReply ("secrets", "The key could not be stored."));
    // A refused write leaves nothing to read.
    EXPECT_EQ (invokeInline (bridge, "secrets.get", "{\"name\": \"apiKey.openai\"}"), nullReply());

    useKeyStoreForSecrets (nullptr);

    // A refused write is logged as FAILED, still without the value.
    EXPECT_TRUE (test::readLog().contains ("info   secrets.set apiKey.openai FAILED"));
    EXPECT_FALSE (test::readLog().contains ("sk-refused-value"));
}
