/*
 * Checks readPageMessage, which turns one JSON text from the page into a message with an event id,
 * a function name, plain-value params, a result id, a URL and a new-window flag, or refuses it by
 * returning an empty optional. Two shapes are accepted: a native call and a stopped navigation.
 * String escapes and raw UTF-8 decode to juce::String characters, numbers keep their integer or
 * floating kind, and long arguments come through whole. Refused input includes wrong member types,
 * unknown members, trailing text, bad escapes or numbers, over-long names and deep nesting.
 */
#include "webview/PageMessage.h"

#include <gtest/gtest.h>

using quarvel::readPageMessage;

namespace
{
// Builds depth copies of open followed by depth copies of close, so nested ("[", "]", 2) gives
// "[[]]"; the refusal cases use it to nest far deeper than any accepted message.
juce::String nested (const juce::String& open, const juce::String& close, int depth)
{
    return juce::String::repeatedString (open, depth) + juce::String::repeatedString (close, depth);
}
} // namespace

TEST (PageMessage, aNativeCallAsThePageScriptPostsItIsRead)
{
    // The second param is JSON carried inside a JSON string: each \" becomes a quote and each \\\"
    // becomes \", so escapes are undone exactly one level and the result is the literal expected
    // below.
    const auto m = readPageMessage (R"({"eventId":"__juce__invoke","payload":{"name":"invoke","params":["storage.write","{\"key\":\"a\\\"b\",\"value\":[1,2]}"],"resultId":7}})");
    ASSERT_TRUE (m.has_value());
    EXPECT_EQ (m->eventId, "__juce__invoke");
    EXPECT_EQ (m->functionName, "invoke");
    ASSERT_EQ (m->params.size(), 2);
    EXPECT_EQ (m->params[0].toString(), "storage.write");
    EXPECT_EQ (m->params[1].toString(), R"({"key":"a\"b","value":[1,2]})");
    // resultId is kept as a var and compared by value with the integer 7.
    EXPECT_EQ (m->resultId, juce::var (7));
}

TEST (PageMessage, aStoppedNavigationIsRead)
{
    // Whitespace around every token and around the outer braces is accepted, and the query in the
    // URL passes through unchanged.
    const auto m = readPageMessage (R"( { "eventId" : "__quarvel__navigate", "payload" : { "url" : "https://x.example/?a=1", "newWindow" : true } } )");
    ASSERT_TRUE (m.has_value());
    EXPECT_EQ (m->url, "https://x.example/?a=1");
    EXPECT_TRUE (m->newWindow);
}

TEST (PageMessage, escapesAndUtf8ReadAsTheCharactersTheyStandFor)
{
    struct Case
    {
        const char* json;
        const char* utf8;
    };
    // Each case pairs one JSON string token with the UTF-8 bytes it must decode to; the
    // lone-surrogate, invalid-byte and encoded-surrogate cases share one three-byte output,
    // written once for each of the encoded surrogate's three input bytes.
    const Case cases[] = {
        { R"("\u00e9")", "\xc3\xa9" },
        { "\"\xc3\xa9\"", "\xc3\xa9" },
        { R"("\ud83c\udfb9")", "\xf0\x9f\x8e\xb9" }, // a pair is one character
        { R"("\ud83c")", "\xef\xbf\xbd" }, // a lone surrogate has no UTF-8
        { R"("\udfb9x")", "\xef\xbf\xbdx" },
        { "\"\xff\"", "\xef\xbf\xbd" }, // invalid UTF-8
        { "\"\xed\xa0\x80\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" }, // an encoded surrogate
        { R"("\/\b\f\n\r\t\\")", "/\b\f\n\r\t\\" },
        { R"("\u0007")", "\a" },
    };

    for (const auto& c : cases)
    {
        // Built from bytes the message from bytes, so invalid UTF-8 reaches the reader as it is.
        const std::string bytes = std::string (R"({"eventId":"e","payload":{"params":[)") + c.json + "]}}";
        const auto raw = readPageMessage (bytes.data(), bytes.size());
        ASSERT_TRUE (raw.has_value()) << c.json;
        ASSERT_EQ (raw->params.size(), 1) << c.json;
        // The expected text goes through juce::String::fromUTF8, so characters are compared, not
        // raw bytes.
        EXPECT_EQ (raw->params[0].toString(), juce::String::fromUTF8 (c.utf8)) << c.json;
    }
}

TEST (PageMessage, anythingButTheKnownShapesIsRefusedWhereItStarts)
{
    // Each entry must be refused whole, giving an empty optional and never a partly filled
    // message; the last three give an event id one byte over mostPageNameBytes, 100000 nested
    // arrays and 1000 nested objects.
    const juce::String refused[] = {
        "",
        "[]",
        "{}", // no event id
        R"({"eventId":""})",
        R"({"eventId":"e"} x)", // text after the message
        R"({"eventId":"e","other":1})", // an unknown member
        R"({"eventId":["e"]})",
        R"({"eventId":"e","payload":[]})",
        R"({"eventId":"e","payload":{"params":[[]]}})", // nothing nested in params
        R"({"eventId":"e","payload":{"params":[{}]}})",
        R"({"eventId":"e","payload":{"params":[1,2,3,4,5,6,7,8,9]}})", // more arguments than any call takes
        R"({"eventId":"e","payload":{"resultId":[1]}})",
        R"({"eventId":"e","payload":{"newWindow":"yes"}})",
        R"({"eventId":"e","payload":{"name":"a)"
        "\n"
        R"("}})", // a raw line feed in a string
        R"({"eventId":"e","payload":{"name":"\x"}})",
        R"({"eventId":"e","payload":{"params":[01]}})",
        R"({"eventId":"e","payload":{"params":[1e999]}})",
        R"({"eventId":"e","payload":{"params":[-]}})",
        R"({"eventId":"e","payload":{"params":["open)",
        R"({"eventId":"e","payload":{"params":[1,]}})",
        R"({"eventId":"e","payload":{"url":"x",}})",
        "{\"eventId\":\"" + juce::String::repeatedString ("a", (int) quarvel::mostPageNameBytes + 1) + "\"}",
        R"({"eventId":"e","payload":{"x":)" + nested ("[", "]", 100000) + "}}",
        R"({"eventId":"e","payload":)" + nested ("{\"a\":", "}", 1000) + "}",
    };

    for (const auto& text : refused)
        EXPECT_FALSE (readPageMessage (text).has_value()) << text.substring (0, 120);
}

TEST (PageMessage, numbersKeepTheirValueAndKind)
{
    // 9007199254740993 is too large for a double to hold exactly, so the equality below holds only
    // if whole numbers are kept as 64-bit integers; 1.5 and -2e3 come back as doubles, and true,
    // false and null come back as bool and void vars.
    const auto m = readPageMessage (R"({"eventId":"e","payload":{"params":[0,-12,9007199254740993,1.5,-2e3,true,false,null]}})");
    ASSERT_TRUE (m.has_value());
    ASSERT_EQ (m->params.size(), 8);
    EXPECT_TRUE (m->params[0].isInt64() || m->params[0].isInt());
    EXPECT_EQ ((juce::int64) m->params[1], -12);
    EXPECT_EQ ((juce::int64) m->params[2], 9007199254740993LL);
    EXPECT_DOUBLE_EQ ((double) m->params[3], 1.5);
    EXPECT_DOUBLE_EQ ((double) m->params[4], -2000.0);
    EXPECT_TRUE (m->params[5].isBool() && (bool) m->params[5]);
    EXPECT_TRUE (m->params[6].isBool() && ! (bool) m->params[6]);
    EXPECT_TRUE (m->params[7].isVoid());
}

TEST (PageMessage, aLongArgumentIsReadWhole)
{
    // Four characters repeated 1 << 20 times make a 4 MiB argument, which must come back equal,
    // with nothing cut off.
    const auto payload = juce::String::repeatedString ("QUJD", 1 << 20);
    const auto m = readPageMessage (R"({"eventId":"__juce__invoke","payload":{"name":"invoke","params":["saveTakeAsset",")" + payload + R"("],"resultId":1}})");
    ASSERT_TRUE (m.has_value());
    EXPECT_EQ (m->params[1].toString(), payload);
}
