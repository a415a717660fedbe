/*
 * Reads numbers, integers and flags from juce::var values. Strings go through a bounded scan and
 * strtod_l in the C locale, and every other type goes through var's own conversions. intOf builds
 * on numberOf and clamps its result, and flagOf builds on intOf for text that is not a word, so a
 * change to the text scan reaches all three.
 */
#include "services/VarNumbers.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace quarvel
{
namespace
{
bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

/** The leading decimal number of text, parsed in the C locale whatever the host has set. */
double numberInText (const juce::String& text)
{
    const auto* s = text.toRawUTF8();
    while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
        ++s;

    // Only sign, digits, point and exponent go to strtod, so it never reads hex or "inf".
    const auto* end = s;
    if (*end == '+' || *end == '-')
        ++end;
    const auto* digitsStart = end;
    while (isDigit (*end))
        ++end;
    if (*end == '.')
        for (++end; isDigit (*end); ++end) {}
    // No digits at all, or a lone point as in ".e5", gives 0 without calling strtod.
    if (end == digitsStart || (end == digitsStart + 1 && *digitsStart == '.'))
        return 0.0;
    if (*end == 'e' || *end == 'E')
    {
        auto* exponent = end + 1;
        if (*exponent == '+' || *exponent == '-')
            ++exponent;
        // An exponent marker with no digits after it, as in "3e" or "3e+", stays outside the
        // copied number, so "3e" reads as 3.
        if (isDigit (*exponent))
            for (end = exponent; isDigit (*end); ++end) {}
    }

    // Created once and kept for the process, so a host that sets a decimal comma cannot change how
    // "2.5" reads.
    static const auto cLocale = newlocale (LC_ALL_MASK, "C", nullptr);
    const std::string number (s, end);
    return strtod_l (number.c_str(), nullptr, cLocale);
}

int clampedInt (double d) noexcept
{
    if (std::isnan (d))
        return 0;

    constexpr auto lowest = static_cast<double> (std::numeric_limits<int>::min());
    constexpr auto highest = static_cast<double> (std::numeric_limits<int>::max());
    // Truncation comes before the clamp: 3.9 gives 3, and -1e20 is held at the int minimum.
    return static_cast<int> (juce::jlimit (lowest, highest, std::trunc (d)));
}
} // namespace

double numberOf (const juce::var& value)
{
    if (value.isString())
        return numberInText (value.toString());

    return static_cast<double> (value);
}

int intOf (const juce::var& value)
{
    // These kinds already fit in an int, so they skip the detour through double.
    if (value.isInt() || value.isBool() || value.isVoid() || value.isUndefined())
        return static_cast<int> (value);

    return clampedInt (numberOf (value));
}

bool flagOf (const juce::var& value)
{
    if (value.isString())
    {
        const auto text = value.toString().trim();
        // intOf re-reads the untrimmed text, which is harmless because the scan skips leading
        // whitespace itself: " 2 " gives true.
        return text.equalsIgnoreCase ("true") || text.equalsIgnoreCase ("yes") || intOf (value) != 0;
    }

    return static_cast<bool> (value);
}
} // namespace quarvel
