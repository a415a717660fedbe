/*
 * Tests KeyEchoScrubber, which is built from pairs of a secret value and a reference text and
 * replaces echoes of the value in text it scrubs. The helpers encode a test key in the ways a
 * server might echo it: raw, percent-encoded in either case, form-encoded, JSON-escaped, and
 * base64 in either alphabet. Each form is wrapped in other text, and scrub must replace it while
 * leaving the rest alone. Feeding a body in chunks of any size and then calling finish must give
 * the same text as one scrub call.
 */
#include "services/KeyEchoScrubber.h"

#include <gtest/gtest.h>

namespace quarvel
{
namespace
{
// The key mixes characters that each encoding treats differently, such as '/', '+', '?', '~', a
// space and non-ASCII text.
const juce::String key = juce::String::fromUTF8 ("sk-t/e+st?\xc3\xbc~K\xf0\x9f\x8e\xb9y 9");
const juce::String reference = "{{quarvel-secret:apiKey.compat.example.com}}";

KeyEchoScrubber scrubberFor (const juce::String& value) { return KeyEchoScrubber ({ { value, reference } }); }

std::string utf8 (const juce::String& s) { return s.toStdString(); }

// Base64 with padding kept; the URL-safe form only swaps '+' for '-' and '/' for '_'.
std::string base64 (const std::string& bytes, bool urlSafe)
{
    auto text = juce::Base64::toBase64 (bytes.data(), bytes.size()).toStdString();
    if (urlSafe)
        for (auto& c : text)
            c = c == '+' ? '-' : c == '/' ? '_'
                                          : c;
    return text;
}

// With allBytes every byte is written as %XX, so "a" becomes "%61". Otherwise letters, digits and
// -_.~ stay as they are, a space becomes '+', and '/' becomes "%2F".
std::string percentEncoded (const std::string& bytes, bool lowerCase, bool allBytes)
{
    std::string out;
    for (const auto b : bytes)
    {
        const auto u = (unsigned char) b;
        if (! allBytes && (std::isalnum (u) || u == '-' || u == '_' || u == '.' || u == '~'))
            out += b;
        else if (! allBytes && u == ' ')
            out += '+';
        else
            out += juce::String::formatted (lowerCase ? "%%%02x" : "%%%02X", u).toStdString();
    }
    return out;
}

/** As JSON writers with an ASCII-only option write it: every non-ASCII character as \uXXXX (pairs
    beyond the first plane), "/" as "\/" when asked. */
std::string jsonEscaped (const juce::String& text, bool everyCharacter, bool escapeSlash)
{
    std::string out;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = (std::uint32_t) p.getAndAdvance();
        if (c == '/' && escapeSlash)
            out += "\\/";
        else if (c < 0x80 && ! everyCharacter)
            out += (char) c;
        else if (c < 0x10000)
            out += juce::String::formatted ("\\u%04x", c).toStdString();
        else
            out += juce::String::formatted ("\\u%04X\\u%04X", 0xd800 + ((c - 0x10000) >> 10), 0xdc00 + ((c - 0x10000) & 0x3ff)).toStdString();
    }
    return out;
}
} // namespace

// Each form a server could plausibly echo a key in, placed in text around it.
TEST (KeyEchoScrubber, everyEncodedFormOfTheKeyIsReplacedByItsReference)
{
    const auto raw = utf8 (key);
    struct Form
    {
        const char* what;
        std::string text;
    };
    std::vector<Form> forms {
        { "as it is", raw },
        { "percent-encoded, every byte, upper case", percentEncoded (raw, false, true) },
        { "percent-encoded, every byte, lower case", percentEncoded (raw, true, true) },
        { "form-encoded", percentEncoded (raw, false, false) },
        { "JSON, every character escaped", jsonEscaped (key, true, false) },
        { "JSON, non-ASCII escaped and the slash too", jsonEscaped (key, false, true) },
    };
    for (const bool urlSafe : { false, true })
        for (const auto* prefix : { "", "u:", "ab:" }) // the three byte alignments inside "Basic" credentials
            forms.push_back ({ urlSafe ? "URL-safe base64" : "base64", base64 (prefix + raw, urlSafe) });

    const auto scrubber = scrubberFor (key);
    for (const auto& form : forms)
    {
        // The surrounding words must come through intact, so a match may not swallow its
        // neighbours.
        const auto echoed = "before " + form.text + " after";
        const auto scrubbed = scrubber.scrub (echoed);
        EXPECT_EQ (scrubbed.find (form.text), std::string::npos) << form.what << ": " << scrubbed;
        EXPECT_NE (scrubbed.find (utf8 (reference)), std::string::npos) << form.what << ": " << scrubbed;
        EXPECT_EQ (scrubbed.rfind ("before ", 0), 0u) << form.what;
        EXPECT_EQ (scrubbed.substr (scrubbed.size() - 6), " after") << form.what;
    }
}

TEST (KeyEchoScrubber, textWithoutAnEchoIsPassedOnUnchanged)
{
    const auto scrubber = scrubberFor ("sk-abcdefghijklmnop");
    // Near misses: the key one character short, and the key with its last character changed.
    for (const std::string text : { "", "plain", "%41%42 \\u0041 sk-abcdefghijklmno sk-abcdefghijklmnoq", "\xc3\xbc\xf0\x9f\x8e\xb9" })
        EXPECT_EQ (scrubber.scrub (text), text);

    EXPECT_EQ (KeyEchoScrubber ({}).scrub (std::string ("sk-abcdefghijklmnop")), "sk-abcdefghijklmnop");
    // An empty map changes nothing, and an empty value in the map matches nothing.
    EXPECT_EQ (KeyEchoScrubber ({ { "", reference } }).scrub (std::string ("x")), "x");
}

// What a streamed body gives, cut into chunks of every size, is what the whole body gives: an echo
// split across chunks is found, and each piece is whole characters.
TEST (KeyEchoScrubber, aStreamedBodyCutAnywhereGivesTheSameTextAsTheWholeBody)
{
    const auto raw = utf8 (key);
    const auto body = "{\"echo\": \"" + raw + "\", \"basic\": \"" + base64 ("u:" + raw, false) + "\", \"q\": \""
                      + percentEncoded (raw, true, true) + "\", \"j\": \"" + jsonEscaped (key, true, true) + "\", \"\xc3\xbc\": 1}";
    const auto whole = scrubberFor (key).scrub (body);
    ASSERT_EQ (whole.find (raw), std::string::npos);

    // Sizes run from 1 to 40 one at a time, then 77, 114 and onward in steps of 37, up to the
    // body's length.
    for (std::size_t size = 1; size <= body.size(); size += (size < 40 ? 1 : 37))
    {
        // A fresh scrubber is needed for each size, since feed keeps held-back text between calls
        // and only finish releases it.
        auto streaming = scrubberFor (key);
        std::string out;
        for (std::size_t at = 0; at < body.size(); at += size)
        {
            const auto piece = streaming.feed (std::string_view (body).substr (at, size));
            // Each piece must be valid UTF-8, so a chunk boundary that falls inside a multi-byte
            // character is held back rather than passed on split.
            EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (piece.data(), (int) piece.size())) << size;
            out += piece;
        }
        out += streaming.finish();
        EXPECT_EQ (out, whole) << "chunks of " << size;
    }
}
} // namespace quarvel
