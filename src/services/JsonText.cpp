#include "services/JsonText.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace quarvel
{
namespace
{
/** One pass over the text's bytes (every character that matters here is ASCII, and UTF-8 never
    uses ASCII bytes inside a longer character): the nesting and the counts of the shape, a
    minus sign that does not start a number (JUCE's parser would take whatever follows it as a
    digit, unchecked), and whether any number is long enough to need rewriting. Quoted text, in
    either of the quotes JUCE's parser accepts, is skipped. */
struct Scan
{
    bool withinShape = true;
    bool minusSignsStartNumbers = true;
    bool mayHoldLongNumbers = false;
};

Scan scan (const char* p, const JsonShape& shape)
{
    Scan result;
    int depth = 0;
    std::size_t separators = 0, containers = 0;
    int digitRun = 0;
    char previous = 0;

    for (; *p != 0; ++p)
    {
        const auto c = *p;

        if (c == '"' || c == '\'')
        {
            // Skip to the closing quote; a backslash escapes the next byte.
            for (++p; *p != 0 && *p != c; ++p)
                if (*p == '\\' && *(p + 1) != 0)
                    ++p;
            if (*p == 0)
                break;
            previous = c;
            digitRun = 0;
            continue;
        }

        if (c >= '0' && c <= '9')
        {
            if (++digitRun > 9)
                result.mayHoldLongNumbers = true;
        }
        else
        {
            digitRun = 0;
        }

        switch (c)
        {
            case '[':
            case '{':
                if (++depth > shape.mostDepth || ++containers > shape.mostContainers)
                    result.withinShape = false;
                break;
            case ']':
            case '}':
                --depth;
                break;
            case ',':
            case ':':
                if (++separators >= shape.mostValues)
                    result.withinShape = false;
                break;
            case '-':
                if (previous != 'e' && previous != 'E' && ! (*(p + 1) >= '0' && *(p + 1) <= '9'))
                    result.minusSignsStartNumbers = false;
                break;
            default:
                break;
        }

        if (! result.withinShape)
            return result;
        previous = c;
    }

    return result;
}

bool isDigit (juce::juce_wchar c) { return c >= '0' && c <= '9'; }

/** JUCE's parser adds up the integer digits of a number in 64 bits and the exponent digits in
    32 bits, both without a check, so a long number would overflow. Numbers that could are
    rewritten as the double they stand for (as a browser reads them), in a form JUCE reads
    without adding up those digits. Quoted text is left as it is. */
juce::String withLongNumbersAsDoubles (const juce::String& text)
{
    constexpr int maxIntegerDigits = 18;
    constexpr int maxExponentDigits = 9;

    juce::String out;
    juce::juce_wchar quote = 0;
    bool escaped = false;
    bool changed = false;
    auto copiedUpTo = text.getCharPointer();

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = *p;

        if (quote != 0)
        {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == quote) quote = 0;
            ++p;
            continue;
        }

        if (c == '"' || c == '\'')
        {
            quote = c;
            ++p;
            continue;
        }

        if (! isDigit (c))
        {
            ++p;
            continue;
        }

        // One number: digits [. digits] [e [+-] digits].
        const auto start = p;
        int integerDigits = 0, exponentDigits = 0;
        while (isDigit (*p))
        {
            ++p;
            ++integerDigits;
        }
        if (*p == '.')
        {
            ++p;
            while (isDigit (*p))
                ++p;
        }
        if (*p == 'e' || *p == 'E')
        {
            auto q = p + 1;
            if (*q == '+' || *q == '-') ++q;
            while (*q == '0')
                ++q;
            while (isDigit (*q))
            {
                ++q;
                ++exponentDigits;
            }
            if (isDigit (*(q - 1)))
                p = q;
        }

        if (integerDigits <= maxIntegerDigits && exponentDigits <= maxExponentDigits)
            continue;

        const auto number = juce::String (start, p).toStdString();
        double value = 0.0;
        const auto parsed = std::from_chars (number.data(), number.data() + number.size(), value);

        if (parsed.ec == std::errc::result_out_of_range)
        {
            const auto e = number.find_first_of ("eE");
            const bool tiny = e != std::string::npos && number.find ('-', e) != std::string::npos;
            value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        }

        char buffer[64] = {};
        juce::String replacement ("1e999"); // what JUCE reads as infinity

        if (std::isfinite (value))
        {
            const auto written = std::to_chars (buffer, buffer + sizeof (buffer) - 1, value,
                                                std::chars_format::scientific, 17);
            replacement = juce::String (buffer, (size_t) (written.ptr - buffer));
        }

        out += juce::String (copiedUpTo, start) + replacement;
        copiedUpTo = p;
        changed = true;
    }

    if (! changed)
        return text;

    return out + juce::String (copiedUpTo);
}
} // namespace

bool parseJson (const juce::String& text, juce::var& result)
{
    return parseJsonWithin (text, JsonShape(), result) == JsonParse::parsed;
}

JsonParse parseJsonWithin (const juce::String& text, const JsonShape& shape, juce::var& result)
{
    result = juce::var();

    const auto found = scan (text.toRawUTF8(), shape);

    if (! found.withinShape)
        return JsonParse::tooComplex;
    if (! found.minusSignsStartNumbers)
        return JsonParse::malformed;

    const auto parsed = juce::JSON::parse (found.mayHoldLongNumbers ? withLongNumbersAsDoubles (text) : text, result);
    return parsed.wasOk() ? JsonParse::parsed : JsonParse::malformed;
}

juce::String writeJson (const juce::var& value)
{
    auto text = juce::JSON::toString (value, true);

    if (! text.contains ("\\a"))
        return text;

    juce::String fixed;
    fixed.preallocateBytes (text.getNumBytesAsUTF8() + 16);

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (c != '\\')
        {
            fixed += juce::String::charToString (c);
            continue;
        }

        // A backslash always starts a two-character escape in the writer's output.
        const auto escaped = p.getAndAdvance();

        if (escaped == 'a')
            fixed += "\\u0007";
        else
            fixed += juce::String::charToString (c) + juce::String::charToString (escaped);
    }

    return fixed;
}
} // namespace quarvel
