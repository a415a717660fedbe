#include "services/JsonText.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace quarvel
{
namespace
{
bool nestingWithinLimit (const juce::String& text)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (inString)
        {
            if (escaped)           escaped = false;
            else if (c == '\\')    escaped = true;
            else if (c == '"')     inString = false;
            continue;
        }

        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > maxJsonNesting)
                return false;
        }
        else if (c == ']' || c == '}')
            --depth;
    }

    return true;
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
            if (escaped)          escaped = false;
            else if (c == '\\')  escaped = true;
            else if (c == quote)  quote = 0;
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
        while (isDigit (*p)) { ++p; ++integerDigits; }
        if (*p == '.') { ++p; while (isDigit (*p)) ++p; }
        if (*p == 'e' || *p == 'E')
        {
            auto q = p + 1;
            if (*q == '+' || *q == '-') ++q;
            while (*q == '0') ++q;
            while (isDigit (*q)) { ++q; ++exponentDigits; }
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
        juce::String replacement ("1e999");  // what JUCE reads as infinity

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
/** JUCE's parser takes whatever character follows a minus sign as the number's first digit,
    unchecked, so "-" before a non-digit is both invalid JSON and a way past the digit count
    above. Such text is refused. Quoted text is left as it is. */
bool minusSignsStartNumbers (const juce::String& text)
{
    juce::juce_wchar quote = 0;
    bool escaped = false;
    juce::juce_wchar previous = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (quote != 0)
        {
            if (escaped)          escaped = false;
            else if (c == '\\')  escaped = true;
            else if (c == quote)  quote = 0;
        }
        else if (c == '"' || c == '\'')
        {
            quote = c;
        }
        else if (c == '-' && previous != 'e' && previous != 'E' && ! isDigit (*(p + 1)))
        {
            return false;
        }

        previous = c;
    }

    return true;
}
} // namespace

bool parseJson (const juce::String& text, juce::var& result)
{
    result = juce::var();

    if (! nestingWithinLimit (text) || ! minusSignsStartNumbers (text))
        return false;

    return juce::JSON::parse (withLongNumbersAsDoubles (text), result).wasOk();
}
} // namespace quarvel
