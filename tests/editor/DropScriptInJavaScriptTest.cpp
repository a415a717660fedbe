/*
 * Runs FileDropHandler::buildScript output in Node and checks that awkward file names reach a
 * JavaScript hook unchanged. runInNode writes a program that makes window an alias of globalThis
 * and optionally installs a hook that prints the parsed payload as one JSON line. The program then
 * evaluates the drop script and prints its return value as a second line.
 */
#include "editor/FileDropHandler.h"
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

using namespace quarvel;

namespace
{
/** Runs the drop script in node with a page hook that prints what it received, as JSON. */
juce::String runInNode (const juce::String& dropScript, bool defineHook, const juce::File& scratch)
{
    const auto program = scratch.getChildFile ("drop.js");
    program.replaceWithText (
        juce::String ("const window = globalThis;\n")
        + (defineHook ? "window.__QUARVEL_ON_FILE_DROPPED__ = (text) => {\n"
                        "  const o = JSON.parse(text);\n"
                        "  process.stdout.write(JSON.stringify({ type: typeof text, name: o.name, base64: o.base64 }) + '\\n');\n"
                        "};\n"
                      : "")
        + "const answer = " + dropScript + ";\n"
        + "process.stdout.write(JSON.stringify({ answer }) + '\\n');\n");

    juce::ChildProcess node;
    // node must be on PATH. If it cannot start, the returned message fails the parse checks and
    // the assertions print it.
    if (! node.start (juce::StringArray { "node", program.getFullPathName() }))
        return "could not start node";
    const auto output = node.readAllProcessOutput();
    // Output is read first; the wait afterwards only bounds a process that has not exited yet,
    // which is killed after 20 seconds.
    if (! node.waitForProcessToFinish (20000))
    {
        node.kill();
        return "node did not finish";
    }
    return output;
}
} // namespace

TEST (DropScript, AwkwardFileNamesReachARealJavaScriptEngineIntact)
{
    test::TempDataHome home;
    const juce::String names[] = {
        "plain.mid",
        "a \"quoted\" take.mid",
        "it's a take.mid",
        "back\\slash\\\\.mid",
        "line\nbreak\r\n.mid",
        "tab\there.wav",
        juce::String::fromUTF8 ("Gr\xc3\xbc\xc3\x9f"
                                "e \xe9\x9f\xb3\xe6\xa5\xbd \xf0\x9f\x8e\xb9.mid"),
        juce::String::fromUTF8 ("sep\xe2\x80\xa8para\xe2\x80\xa9.mid"),
        "</script><script>alert(1)</script>.mid",
        "${window.x} `tick`.mp3",
        "'); window.pwned = true; ('.mid",
    };

    for (const auto& name : names)
    {
        const auto output = runInNode (FileDropHandler::buildScript (name, "TVRoZA=="), true, home.getFolder());
        const auto lines = juce::StringArray::fromLines (output.trim());
        // Exactly two lines must come back: the hook's report and the script's answer.
        ASSERT_EQ (lines.size(), 2) << output;

        const auto received = juce::JSON::parse (lines[0]);
        EXPECT_EQ (received["type"].toString(), "string") << output;
        EXPECT_EQ (received["name"].toString(), name) << output;
        EXPECT_EQ (received["base64"].toString(), "TVRoZA==") << output;
        // answer is the script's own return value, true here because the hook was defined.
        EXPECT_TRUE (static_cast<bool> (juce::JSON::parse (lines[1])["answer"])) << output;
    }
}

TEST (DropScript, APageWithoutTheHookIsLeftAloneAndAnswersFalse)
{
    test::TempDataHome home;
    const auto output = runInNode (FileDropHandler::buildScript ("take.mid", ""), false, home.getFolder());
    // Without the hook only the answer line is printed, so the whole trimmed output parses as one
    // object whose answer is false.
    const auto result = juce::JSON::parse (output.trim());
    ASSERT_TRUE (result.isObject()) << output;
    EXPECT_FALSE (static_cast<bool> (result["answer"]));
}
