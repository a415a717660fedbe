/*
 * Parses the page's posted messages with a hand-written reader that walks UTF-8 bytes once and
 * accepts only the fixed message shapes. message() reads the outer object, payload() the inner
 * one, and params() a flat array of scalars; each member lambda refuses unknown keys, so
 * unexpected structure stops the read where it starts. Strings go through one templated decoder
 * that either fills a std::string or writes straight into a preallocated juce::String, restarting
 * into a std::string when that buffer is too small. Invalid UTF-8 and lone surrogates become
 * U+FFFD.
 */
#include "webview/PageMessage.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>

namespace quarvel
{
namespace
{
/** Bytes that end a run of plain characters in a string: the quote, the backslash, control
    characters and the bytes of multi-byte UTF-8 sequences (checked one by one). */
constexpr auto stopsARun = [] {
    // Built at compile time so the string decoder's inner loop costs one table lookup per byte.
    std::array<bool, 256> table {};
    for (int c = 0; c < 256; ++c)
        table[(std::size_t) c] = c < 0x20 || c >= 0x80 || c == '"' || c == '\\';
    return table;
}();

/** A reader of exactly the page message's shapes, over UTF-8 bytes. Each function consumes what
    it reads and gives false at the first byte that does not fit. */
class Reader
{
public:
    Reader (const char* text, std::size_t size)
        : p (reinterpret_cast<const unsigned char*> (text)), end (p + size) {}

    std::optional<PageMessage> message()
    {
        PageMessage m;

        // Only eventId and payload are accepted at the top level; any other key makes the lambda
        // return false and the whole message is refused.
        const bool ok = object ([&] (const std::string& key) {
            if (key == "eventId")
                return shortString (m.eventId);
            if (key == "payload")
                return payload (m);
            return false;
        });

        skipSpace();
        // A missing or empty eventId, or any bytes left after the closing brace, refuses the
        // message.
        if (! ok || p != end || m.eventId.isEmpty())
            return std::nullopt;
        return m;
    }

private:
    const unsigned char* p;
    const unsigned char* const end;

    void skipSpace()
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
    }

    bool take (char c)
    {
        skipSpace();
        if (p < end && *p == (unsigned char) c)
        {
            ++p;
            return true;
        }
        return false;
    }

    // Matches the literal exactly with no leading whitespace skip, so callers skip space first;
    // the length check keeps memcmp inside the buffer.
    bool word (const char* w)
    {
        const auto n = std::strlen (w);
        if ((std::size_t) (end - p) < n || std::memcmp (p, w, n) != 0)
            return false;
        p += n;
        return true;
    }

    /** {"key": value, ...}, each value read by member (key); duplicate keys: the last wins. */
    template <typename Member>
    bool object (Member&& member)
    {
        if (! take ('{'))
            return false;
        if (take ('}'))
            return true;

        for (;;)
        {
            std::string key;
            skipSpace();
            // Keys are capped at mostPageNameBytes, so a huge key fails while it is read rather
            // than after.
            if (! string (key, mostPageNameBytes) || ! take (':'))
                return false;
            skipSpace();
            if (! member (key))
                return false;
            if (take ('}'))
                return true;
            if (! take (','))
                return false;
        }
    }

    bool payload (PageMessage& m)
    {
        skipSpace();
        // A null payload leaves every payload field at its default.
        if (word ("null"))
            return true;

        return object ([&] (const std::string& key) {
            if (key == "name")
                return shortString (m.functionName);
            if (key == "url")
            {
                std::string text;
                if (! string (text, std::string::npos))
                    return false;
                m.url = juce::String::fromUTF8 (text.data(), (int) text.size());
                return true;
            }
            if (key == "newWindow")
                return boolean (m.newWindow);
            if (key == "resultId")
                return scalar (m.resultId, mostPageNameBytes);
            if (key == "params")
                return params (m.params);
            return false;
        });
    }

    bool params (juce::Array<juce::var>& out)
    {
        // Cleared first so that a repeated "params" key replaces the earlier array instead of
        // appending to it.
        out.clearQuick();
        if (! take ('['))
            return false;
        if (take (']'))
            return true;

        for (;;)
        {
            // Checked before each value, so at most mostNativeCallParams (8) are read and a ninth
            // refuses the message.
            if (out.size() >= mostNativeCallParams)
                return false;
            juce::var value;
            skipSpace();
            // Array strings have no length cap here; their size is bounded only by the message
            // text.
            if (! scalar (value, std::string::npos))
                return false;
            out.add (std::move (value));
            if (take (']'))
                return true;
            if (! take (','))
                return false;
        }
    }

    bool boolean (bool& out)
    {
        if (word ("true"))
            out = true;
        else if (word ("false"))
            out = false;
        else
            return false;
        return true;
    }

    bool shortString (juce::String& out)
    {
        std::string text;
        if (! string (text, mostPageNameBytes))
            return false;
        out = juce::String::fromUTF8 (text.data(), (int) text.size());
        return true;
    }

    /** A string, number, boolean or null. */
    bool scalar (juce::var& out, std::size_t mostStringBytes)
    {
        // Tested without skipping whitespace; each caller has already skipped it.
        if (p < end && *p == '"')
        {
            juce::String text;
            if (! longString (text, mostStringBytes))
                return false;
            out = std::move (text);
            return true;
        }
        if (word ("null"))
        {
            out = juce::var();
            return true;
        }
        bool b = false;
        if (boolean (b))
        {
            out = b;
            return true;
        }
        return number (out);
    }

    bool number (juce::var& out)
    {
        const auto* start = p;
        if (p < end && *p == '-')
            ++p;
        const auto* digits = p;
        while (p < end && *p >= '0' && *p <= '9')
            ++p;
        // Refuses a lone minus sign and leading zeros: "0" and "-0" pass, "012" fails; the
        // dereference of digits only happens when at least one digit was read.
        if (p == digits || (*digits == '0' && p - digits > 1))
            return false;
        bool integral = true;
        if (p < end && *p == '.')
        {
            integral = false;
            const auto* fraction = ++p;
            while (p < end && *p >= '0' && *p <= '9')
                ++p;
            if (p == fraction)
                return false;
        }
        if (p < end && (*p == 'e' || *p == 'E'))
        {
            integral = false;
            ++p;
            if (p < end && (*p == '+' || *p == '-'))
                ++p;
            const auto* exponent = p;
            while (p < end && *p >= '0' && *p <= '9')
                ++p;
            if (p == exponent)
                return false;
        }
        // Caps the number's text at 64 bytes so the conversions below work on a bounded length.
        if (p - start > 64)
            return false;

        const auto* first = reinterpret_cast<const char*> (start);
        const auto* last = reinterpret_cast<const char*> (p);
        // Integral text is tried as int64 first; one out of that range, such as
        // 9223372036854775808, falls through and is read as a double instead.
        if (integral)
        {
            juce::int64 value = 0;
            if (std::from_chars (first, last, value).ec == std::errc())
            {
                out = value;
                return true;
            }
        }
        double value = 0.0;
        const auto parsed = std::from_chars (first, last, value);
        // An out-of-range exponent is refused rather than stored as an infinity.
        if (parsed.ec != std::errc() || ! std::isfinite (value))
            return false;
        out = value;
        return true;
    }

    template <typename Out>
    static void appendUtf8 (Out& out, std::uint32_t c)
    {
        // ASCII is appended directly; anything larger is encoded by JUCE into at most four bytes.
        if (c < 0x80)
        {
            out += (char) c;
            return;
        }
        char bytes[4];
        juce::CharPointer_UTF8 end (bytes);
        end.write ((juce::juce_wchar) c);
        for (const char* b = bytes; b != end.getAddress(); ++b)
            out += *b;
    }

    bool hex4 (std::uint32_t& out)
    {
        // Bytes are consumed as they are checked, which only matters on failure, where the whole
        // read fails anyway.
        if (end - p < 4)
            return false;
        out = 0;
        for (int i = 0; i < 4; ++i)
        {
            const auto c = *p++;
            out <<= 4;
            if (c >= '0' && c <= '9') out |= (std::uint32_t) (c - '0');
            else if (c >= 'a' && c <= 'f') out |= (std::uint32_t) (c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') out |= (std::uint32_t) (c - 'A' + 10);
            else return false;
        }
        return true;
    }

    /** One UTF-8 sequence starting at p (a byte of 0x80 or more); an invalid one reads as U+FFFD. */
    template <typename Out>
    void utf8Sequence (Out& out)
    {
        const auto lead = *p;
        // Classifies the lead byte: 0xc2–0xdf take one continuation byte, 0xe0–0xef two, 0xf0–0xf4
        // three; 0x80–0xc1 are invalid.
        int extra = lead >= 0xf0 && lead <= 0xf4 ? 3 : lead >= 0xe0               ? 2
                                                   : lead >= 0xc2 && lead <= 0xdf ? 1
                                                                                  : -1;
        // Needed because leads 0xf5 and above would otherwise match the two-continuation branch.
        if (lead > 0xf4)
            extra = -1;

        std::uint32_t c = extra == 1 ? (lead & 0x1fu) : extra == 2 ? (lead & 0x0fu)
                                                                   : (lead & 0x07u);
        // Needs the lead plus extra continuation bytes before end.
        bool valid = extra > 0 && end - p > extra;
        for (int i = 1; valid && i <= extra; ++i)
        {
            if ((p[i] & 0xc0) != 0x80)
                valid = false;
            else
                c = (c << 6) | (p[i] & 0x3fu);
        }
        // Refuses overlong three-byte forms, encoded surrogates and four-byte values outside
        // U+10000–U+10FFFF.
        if (valid && ((extra == 2 && (c < 0x800 || (c >= 0xd800 && c <= 0xdfff))) || (extra == 3 && (c < 0x10000 || c > 0x10ffff))))
            valid = false;

        if (! valid)
        {
            // Only the lead byte is skipped, so any following bytes are examined again on their
            // own.
            appendUtf8 (out, 0xfffd);
            ++p;
            return;
        }
        out.append (reinterpret_cast<const char*> (p), (std::size_t) extra + 1);
        p += extra + 1;
    }

    /** Bytes written into a buffer of known room; overflowed when they do not fit. */
    struct FixedOut
    {
        char* data;
        std::size_t room, used = 0;
        bool overflowed = false;

        void append (const char* bytes, std::size_t n)
        {
            // Written as room minus used so the test cannot wrap; once set, overflowed stays set
            // and nothing more is written.
            if (overflowed || room - used < n)
            {
                overflowed = true;
                return;
            }
            std::memcpy (data + used, bytes, n);
            used += n;
        }
        FixedOut& operator+= (char c)
        {
            append (&c, 1);
            return *this;
        }
        std::size_t size() const { return used; }
    };

    /** A string that may be long, decoded straight into a juce::String allocated at the size of
        its JSON text: the decoded text is no longer unless it holds invalid UTF-8, which then
        takes the slower way. JUCE's own conversion walks a text character by character, which
        for tens of megabytes holds the message thread far too long, and a second copy would
        double what a large call holds. */
    bool longString (juce::String& out, std::size_t most)
    {
        if (p >= end || *p != '"')
            return false;

        // The closing quote: the first one not escaped by an odd run of backslashes.
        const auto* q = p + 1;
        for (;;)
        {
            // Finds the string's closing quote first, only to size the buffer; decoding happens
            // afterwards.
            q = static_cast<const unsigned char*> (std::memchr (q, '"', (std::size_t) (end - q)));
            if (q == nullptr)
                return false;
            std::size_t backslashes = 0;
            // Counts the backslashes right before the quote: with two, as in a\\", they escape
            // each other and the quote closes the string; with one it is escaped and the search
            // goes on.
            while (q - backslashes > p + 1 && *(q - backslashes - 1) == '\\')
                ++backslashes;
            if (backslashes % 2 == 0)
                break;
            ++q;
        }

        const auto* start = p;
        juce::String text;
        const auto room = (std::size_t) (q - p - 1);
        text.preallocateBytes (room + 1);
        FixedOut fixed { text.getCharPointer().getAddress(), room };

        if (! string (fixed, most))
            return false;

        if (! fixed.overflowed)
        {
            // The buffer was preallocated one byte past room, so the terminator always fits.
            fixed.data[fixed.used] = 0;
            out = std::move (text);
            return true;
        }

        // On overflow the read starts over from the opening quote into a growable std::string.
        p = start;
        std::string decoded;
        if (! string (decoded, most))
            return false;
        out = juce::String::fromUTF8 (decoded.data(), (int) decoded.size());
        return true;
    }

    /** A JSON string at p, decoded into out; false when it is malformed or longer than most bytes. */
    template <typename Out>
    bool string (Out& out, std::size_t most)
    {
        if (p >= end || *p != '"')
            return false;
        ++p;

        for (;;)
        {
            const auto* run = p;
            // Copies whole runs of plain ASCII at once instead of byte by byte.
            while (p < end && ! stopsARun[*p])
                ++p;
            out.append (reinterpret_cast<const char*> (run), (std::size_t) (p - run));

            // The size cap is checked after each run, and running off the end means no closing
            // quote.
            if (out.size() > most || p >= end)
                return false;
            if constexpr (std::is_same_v<Out, FixedOut>)
                if (out.overflowed)
                    return true; // the caller takes the slower way

            const auto c = *p;
            if (c == '"')
            {
                ++p;
                return true;
            }
            if (c < 0x20)
                return false; // a raw control character is not JSON
            if (c >= 0x80)
            {
                utf8Sequence (out);
                continue;
            }

            // A backslash.
            if (++p >= end)
                return false;
            const auto e = *p++;
            switch (e)
            {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u':
                {
                    std::uint32_t unit = 0;
                    if (! hex4 (unit))
                        return false;
                    if (unit >= 0xd800 && unit <= 0xdbff && end - p >= 6 && p[0] == '\\' && p[1] == 'u')
                    {
                        const auto* back = p;
                        p += 2;
                        std::uint32_t low = 0;
                        if (hex4 (low) && low >= 0xdc00 && low <= 0xdfff)
                        {
                            appendUtf8 (out, 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00));
                            break;
                        }
                        // When the second escape is not a low surrogate, p is rewound so that
                        // escape is decoded on its own next time round.
                        p = back;
                    }
                    // A lone surrogate has no UTF-8 form.
                    appendUtf8 (out, unit >= 0xd800 && unit <= 0xdfff ? 0xfffd : unit);
                    break;
                }
                default:
                    return false;
            }
        }
    }
};
} // namespace

// A null pointer gives no message; non-null empty text also fails, at the first brace.
std::optional<PageMessage> readPageMessage (const char* text, std::size_t size)
{
    if (text == nullptr)
        return std::nullopt;
    return Reader (text, size).message();
}

std::optional<PageMessage> readPageMessage (const juce::String& text)
{
    // The length comes from strlen on JUCE's null-terminated UTF-8 copy.
    const auto* utf8 = text.toRawUTF8();
    return readPageMessage (utf8, std::strlen (utf8));
}
} // namespace quarvel
