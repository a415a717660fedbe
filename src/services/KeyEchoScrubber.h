#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <string_view>
#include <vector>

namespace quarvel
{
/** Takes the keys sent with a request out of what the server sent back, in every form a server
    could plausibly echo them in: as they are; percent-encoded (any byte, either hex case, "+"
    for a space); JSON-escaped ("\u0041", "\/" and the other short escapes, surrogate pairs); and
    in base64, standard and URL-safe, at each of the three byte alignments a key can have inside
    a longer encoded text (as in "Basic" credentials). Each echo is replaced by the key's
    reference, so a page never gets a key back.

    scrub() works on a whole body or header value. For a body that arrives in chunks, feed() each
    chunk and pass on what it gives, then finish(): an echo split across chunks is still found,
    because feed() holds back the tail that could be the start of one.

    Any thread; one object per reply (feed() keeps the held-back tail). */
class KeyEchoScrubber
{
public:
    struct Key
    {
        juce::String value; // the key as sent
        juce::String reference; // what the page knows it by
    };

    explicit KeyEchoScrubber (const std::vector<Key>& keys);

    bool hasKeys() const { return ! keys.empty(); }

    /** The text with every echo replaced. */
    std::string scrub (std::string_view text) const;
    std::string scrub (const std::string& text) const { return scrub (std::string_view (text)); }
    juce::String scrub (const juce::String& text) const;

    /** The part of the text so far that is safe to pass on (UTF-8 bytes, never ending inside a
        character); the rest waits for the next chunk. */
    std::string feed (std::string_view chunk);
    /** What was held back, scrubbed; the stream is then empty again. */
    std::string finish();

    /** The longest run of text one echo can take: feed() holds back less than this. */
    std::size_t longestEcho() const { return longest; }

private:
    struct Pattern
    {
        std::vector<std::uint32_t> codePoints; // matched flexibly (escapes)
        std::vector<std::string> literals; // matched exactly (base64 forms)
        std::string reference;
    };

    /** Length of the echo of a key starting at text[at], or 0; longest echo first. */
    std::size_t echoAt (std::string_view text, std::size_t at, const Pattern*& which) const;
    static std::size_t flexibleMatch (const std::vector<std::uint32_t>& codePoints, std::string_view text, std::size_t at);

    /** Scrubs text[0, decideBefore) into out; matches starting there may run past it. Gives the
        position up to which text was consumed. */
    std::size_t scrubInto (std::string_view text, std::size_t decideBefore, std::string& out) const;

    std::vector<Pattern> keys;
    bool mayStart[256] = {};
    std::size_t longest = 0;
    std::string pending;
};
} // namespace quarvel
