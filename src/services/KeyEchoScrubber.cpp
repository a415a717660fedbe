#include "services/KeyEchoScrubber.h"

#include <algorithm>
#include <cstring>

namespace quarvel
{
namespace
{
constexpr const char* standardAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr const char* urlSafeAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The shortest base64 run taken for a key: shorter runs turn up by chance in ordinary text.
constexpr std::size_t shortestBase64Echo = 8;

/** The base64 characters that depend on key bytes alone, when the key starts `offset` bytes
    into a longer encoded text (0, 1 or 2): those are the same in every text that holds the key
    at that alignment, whatever surrounds it. */
std::string base64Core (const std::string& key, int offset, const char* alphabet)
{
    std::string bytes (static_cast<std::size_t> (offset), '\0');
    bytes += key;

    std::string encoded;
    for (std::size_t i = 0; i < bytes.size(); i += 3)
    {
        std::uint32_t group = 0;
        const auto n = std::min<std::size_t> (3, bytes.size() - i);
        for (std::size_t j = 0; j < 3; ++j)
            group = (group << 8) | (j < n ? static_cast<std::uint8_t> (bytes[i + j]) : 0u);
        for (std::size_t j = 0; j < 4; ++j)
            encoded += alphabet[(group >> (18 - 6 * j)) & 0x3fu];
    }

    // Character i holds bits [6i, 6i + 6) of the bytes; the key holds bits [8 offset, 8 size).
    const auto first = (8 * static_cast<std::size_t> (offset) + 5) / 6;
    const auto end = (8 * bytes.size()) / 6;
    return end > first ? encoded.substr (first, end - first) : std::string();
}

int hexValue (char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool hexAt (std::string_view text, std::size_t at, int digits, std::uint32_t& value)
{
    if (at + (std::size_t) digits > text.size())
        return false;
    value = 0;
    for (int i = 0; i < digits; ++i)
    {
        const auto h = hexValue (text[at + (std::size_t) i]);
        if (h < 0)
            return false;
        value = (value << 4) | (std::uint32_t) h;
    }
    return true;
}

std::string utf8Of (std::uint32_t c)
{
    char bytes[4];
    juce::CharPointer_UTF8 end (bytes);
    end.write ((juce::juce_wchar) c);
    return std::string (bytes, end.getAddress());
}

/** One byte at text[at], literal or percent-encoded; the text it took, or 0. */
std::size_t byteAt (std::string_view text, std::size_t at, std::uint8_t wanted)
{
    if (at >= text.size())
        return 0;
    if ((std::uint8_t) text[at] == wanted)
        return 1;
    std::uint32_t value = 0;
    if (text[at] == '%' && hexAt (text, at + 1, 2, value) && value == wanted)
        return 3;
    if (wanted == ' ' && text[at] == '+')
        return 1;
    return 0;
}

/** One JSON escape at text[at] standing for c; the text it took, or 0. */
std::size_t jsonEscapeAt (std::string_view text, std::size_t at, std::uint32_t c)
{
    if (at + 1 >= text.size() || text[at] != '\\')
        return 0;

    const auto e = text[at + 1];
    const char* shortForms = "\"\"\\\\//b\bf\fn\nr\rt\t";
    for (const char* s = shortForms; *s != 0; s += 2)
        if (e == s[0] && c == (std::uint8_t) s[1])
            return 2;

    std::uint32_t unit = 0;
    if (e != 'u' || ! hexAt (text, at + 2, 4, unit))
        return 0;
    if (unit == c)
        return 6;

    // A character beyond the first plane, as a surrogate pair.
    if (c >= 0x10000 && unit == 0xd800 + ((c - 0x10000) >> 10))
    {
        std::uint32_t low = 0;
        if (at + 7 < text.size() && text[at + 6] == '\\' && text[at + 7] == 'u' && hexAt (text, at + 8, 4, low)
            && low == 0xdc00 + ((c - 0x10000) & 0x3ff))
            return 12;
    }
    return 0;
}
} // namespace

KeyEchoScrubber::KeyEchoScrubber (const std::vector<Key>& given)
{
    for (const auto& key : given)
    {
        if (key.value.isEmpty())
            continue;

        Pattern pattern;
        pattern.reference = key.reference.toStdString();

        for (auto p = key.value.getCharPointer(); ! p.isEmpty();)
            pattern.codePoints.push_back ((std::uint32_t) p.getAndAdvance());

        const auto utf8 = key.value.toStdString();
        for (auto* alphabet : { standardAlphabet, urlSafeAlphabet })
            for (int offset = 0; offset < 3; ++offset)
            {
                auto core = base64Core (utf8, offset, alphabet);
                if (core.size() >= shortestBase64Echo
                    && std::find (pattern.literals.begin(), pattern.literals.end(), core) == pattern.literals.end())
                    pattern.literals.push_back (std::move (core));
            }

        // Longest first, so the longest echo at a position wins.
        std::sort (pattern.literals.begin(), pattern.literals.end(),
                   [] (const auto& a, const auto& b) { return a.size() > b.size(); });

        // Where an echo can begin: the first character itself, an escape, or a base64 form.
        for (const auto& b : utf8Of (pattern.codePoints.front()))
            mayStart[(std::uint8_t) b] = true;
        mayStart[(std::uint8_t) '%'] = mayStart[(std::uint8_t) '\\'] = true;
        if (pattern.codePoints.front() == ' ')
            mayStart[(std::uint8_t) '+'] = true;
        for (const auto& literal : pattern.literals)
            mayStart[(std::uint8_t) literal.front()] = true;

        // Each character takes at most 12 bytes of text (a surrogate pair, or four %XX).
        longest = std::max (longest, 12 * pattern.codePoints.size());
        for (const auto& literal : pattern.literals)
            longest = std::max (longest, literal.size());

        keys.push_back (std::move (pattern));
    }
}

std::size_t KeyEchoScrubber::flexibleMatch (const std::vector<std::uint32_t>& codePoints, std::string_view text, std::size_t at)
{
    const auto start = at;

    for (const auto c : codePoints)
    {
        if (const auto escaped = jsonEscapeAt (text, at, c))
        {
            at += escaped;
            continue;
        }

        // The character's UTF-8 bytes, each literal or percent-encoded.
        bool matched = true;
        for (const auto b : utf8Of (c))
        {
            const auto took = byteAt (text, at, (std::uint8_t) b);
            if (took == 0)
            {
                matched = false;
                break;
            }
            at += took;
        }
        if (! matched)
            return 0;
    }

    return at - start;
}

std::size_t KeyEchoScrubber::echoAt (std::string_view text, std::size_t at, const Pattern*& which) const
{
    std::size_t best = 0;

    for (const auto& key : keys)
    {
        if (const auto n = flexibleMatch (key.codePoints, text, at); n > best)
        {
            best = n;
            which = &key;
        }

        for (const auto& literal : key.literals)
            if (literal.size() > best && text.size() - at >= literal.size()
                && std::memcmp (text.data() + at, literal.data(), literal.size()) == 0)
            {
                best = literal.size();
                which = &key;
            }
    }

    return best;
}

std::size_t KeyEchoScrubber::scrubInto (std::string_view text, std::size_t decideBefore, std::string& out) const
{
    std::size_t at = 0;
    std::size_t copiedUpTo = 0;

    while (at < decideBefore)
    {
        if (! mayStart[(std::uint8_t) text[at]])
        {
            ++at;
            continue;
        }

        const Pattern* which = nullptr;
        const auto n = echoAt (text, at, which);
        if (n == 0)
        {
            ++at;
            continue;
        }

        out.append (text.data() + copiedUpTo, at - copiedUpTo);
        out += which->reference;
        at += n;
        copiedUpTo = at;
    }

    out.append (text.data() + copiedUpTo, at - copiedUpTo);
    return at;
}

std::string KeyEchoScrubber::scrub (std::string_view text) const
{
    std::string out;
    if (keys.empty())
        return std::string (text);

    out.reserve (text.size());
    scrubInto (text, text.size(), out);
    return out;
}

juce::String KeyEchoScrubber::scrub (const juce::String& text) const
{
    if (keys.empty())
        return text;
    const auto* utf8 = text.toRawUTF8();
    const auto out = scrub (std::string_view (utf8, std::strlen (utf8)));
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

std::string KeyEchoScrubber::feed (std::string_view chunk)
{
    if (keys.empty())
        return std::string (chunk);

    pending.append (chunk.data(), chunk.size());

    // An echo starting at or after this point might end in a chunk still to come.
    if (pending.size() < longest)
        return {};
    auto decideBefore = pending.size() - longest + 1;
    // Whole characters only, so every piece given out is valid UTF-8 on its own.
    while (decideBefore > 0 && ((std::uint8_t) pending[decideBefore] & 0xc0) == 0x80)
        --decideBefore;

    std::string out;
    const auto consumed = scrubInto (pending, decideBefore, out);
    pending.erase (0, consumed);
    return out;
}

std::string KeyEchoScrubber::finish()
{
    auto out = scrub (std::string_view (pending));
    pending.clear();
    return out;
}
} // namespace quarvel
