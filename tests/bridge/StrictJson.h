/*
 * Checks whether text is a single JSON value without building anything: isValid skips white space,
 * parses one value by recursive descent and then requires that only white space follows. Each
 * grammar rule is a member function that moves pos past what it accepts and returns false at the
 * first byte it cannot take. Nesting depth is passed down through value, object and array, and a
 * value deeper than 1000 is refused.
 */
#pragma once

#include <cstddef>
#include <string_view>

namespace quarvel::test
{
/** True when text is exactly one JSON value as RFC 8259 defines it (what a browser's
    JSON.parse accepts), with nothing but white space around it. Nesting is bounded so that
    checking never exhausts the stack. Used to hold replies to what the page can read. */
class StrictJson
{
public:
    static bool isValid (std::string_view text)
    {
        StrictJson checker (text);
        checker.skipSpace();
        // Depth starts at 0 for the outermost value. A failed value is final, so pos is not
        // rewound.
        if (! checker.value (0))
            return false;
        checker.skipSpace();
        // Anything left after the value fails, so "[] x" and "01" are both refused here.
        return checker.pos == text.size();
    }

private:
    explicit StrictJson (std::string_view t) : text (t) {}

    std::string_view text;
    size_t pos = 0;

    // Past the end this gives '\0', which no rule accepts, so every rule fails cleanly on
    // truncated text.
    char peek() const { return pos < text.size() ? text[pos] : '\0'; }
    bool at (char c) const { return pos < text.size() && text[pos] == c; }
    bool eat (char c)
    {
        if (at (c))
        {
            ++pos;
            return true;
        }
        return false;
    }

    void skipSpace()
    {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
            ++pos;
    }

    bool word (std::string_view w)
    {
        // substr clamps at the end of text, so a truncated "tru" compares unequal instead of
        // reading past it.
        if (text.substr (pos, w.size()) != w)
            return false;
        pos += w.size();
        return true;
    }

    static bool isDigit (char c) { return c >= '0' && c <= '9'; }
    static bool isHex (char c) { return isDigit (c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

    bool value (int depth)
    {
        // The outermost value is at depth 0, so 1001 nested empty arrays pass and 1002 do not.
        if (depth > 1000)
            return false;

        switch (peek())
        {
            case '{':
                return object (depth);
            case '[':
                return array (depth);
            case '"':
                return string();
            case 't':
                return word ("true");
            case 'f':
                return word ("false");
            case 'n':
                return word ("null");
            default:
                // Everything not covered above, including end of text, goes to number, which
                // refuses anything that is not a digit or '-'.
                return number();
        }
    }

    bool object (int depth)
    {
        // Steps over the '{' that value has already seen.
        ++pos;
        skipSpace();
        if (eat ('}'))
            return true;

        for (;;)
        {
            skipSpace();
            // Keys must be strings, so a trailing comma as in {"a":1,} fails here.
            if (! string())
                return false;
            skipSpace();
            if (! eat (':'))
                return false;
            skipSpace();
            if (! value (depth + 1))
                return false;
            skipSpace();
            if (eat ('}'))
                return true;
            if (! eat (','))
                return false;
        }
    }

    bool array (int depth)
    {
        ++pos;
        skipSpace();
        if (eat (']'))
            return true;

        for (;;)
        {
            skipSpace();
            // A trailing comma as in [1,] fails here, because ']' is not a value.
            if (! value (depth + 1))
                return false;
            skipSpace();
            if (eat (']'))
                return true;
            if (! eat (','))
                return false;
        }
    }

    bool string()
    {
        if (! eat ('"'))
            return false;

        while (pos < text.size())
        {
            // The byte is read as unsigned so that UTF-8 bytes above 0x7F are not taken for
            // control characters. They are accepted as they stand.
            const auto c = static_cast<unsigned char> (text[pos++]);

            if (c == '"')
                return true;
            // Raw control characters, such as a literal line feed, must be escaped inside a
            // string.
            if (c < 0x20)
                return false;
            if (c != '\\')
                continue;

            const auto e = peek();
            ++pos;

            if (e == 'u')
            {
                for (int i = 0; i < 4; ++i)
                    if (! isHex (peek()))
                        return false;
                    else
                        ++pos;
            }
            else if (std::string_view ("\"\\/bfnrt").find (e) == std::string_view::npos || e == '\0')
            {
                return false;
            }
        }

        // Reached only when the text ends before the closing quote.
        return false;
    }

    bool number()
    {
        eat ('-');

        // A leading zero stands alone, so in "012" the number ends after the 0 and the caller then
        // fails on the 1.
        if (eat ('0')) {}
        else if (isDigit (peek()))
        {
            while (isDigit (peek()))
                ++pos;
        }
        else return false;

        if (eat ('.'))
        {
            // A fraction needs at least one digit, so "1." fails.
            if (! isDigit (peek())) return false;
            while (isDigit (peek()))
                ++pos;
        }

        if (eat ('e') || eat ('E'))
        {
            // At most one sign is taken. "1e+5" and "1e-5" pass, but "1e" fails at the next line.
            if (! eat ('+')) eat ('-');
            if (! isDigit (peek())) return false;
            while (isDigit (peek()))
                ++pos;
        }

        return true;
    }
};
} // namespace quarvel::test
