/*
 * Tests how juce::var values become numbers, ints and flags. For text, `numberOf` reads the
 * leading decimal number after optional spaces and a sign, with optional decimal point and
 * exponent, and stops at the first character that does not fit. Hex and "inf" read as 0. Exponents
 * too large to hold saturate to ±infinity or to 0 instead of overflowing. `intOf` truncates toward
 * zero and holds at the ends of the int range, with NaN giving 0. `flagOf` accepts trimmed words
 * in any case and reads numbers in text.
 */
#include "services/VarNumbers.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

using namespace quarvel;

TEST (VarNumbers, TextReadsItsLeadingNumberAndHugeExponentsSaturateInsteadOfOverflowing)
{
    const auto inf = std::numeric_limits<double>::infinity();
    const struct
    {
        const char* text;
        double expected;
    } cases[] = {
        { "2.5", 2.5 },
        { "  -3e2 beats", -300.0 },
        { "+.5", 0.5 },
        { "7.", 7.0 },
        { "1e", 1.0 },
        { "x", 0.0 },
        { ".", 0.0 },
        { "0x10", 0.0 },
        { "inf", 0.0 },
        { "1e4999999999\xff\xff 9999", inf },
        { "-1e99999999999999999999", -inf },
        { "1e-99999999999999999999", 0.0 },
    };

    // Text is built from UTF-8 so the case with bytes past the exponent still parses its leading
    // number.
    for (const auto& c : cases)
        EXPECT_EQ (numberOf (juce::var (juce::String::fromUTF8 (c.text))), c.expected) << c.text;

    EXPECT_EQ (numberOf (juce::var (1.25)), 1.25);
    // 1 << 40 is 1099511627776, and a double holds it exactly.
    EXPECT_EQ (numberOf (juce::var (juce::int64 (1) << 40)), 1099511627776.0);
    EXPECT_EQ (numberOf (juce::var()), 0.0);
}

TEST (VarNumbers, IntegersTruncateAndHoldAtTheEndsOfTheIntRange)
{
    constexpr auto highest = std::numeric_limits<int>::max();
    constexpr auto lowest = std::numeric_limits<int>::min();
    const struct
    {
        juce::var value;
        int expected;
    } cases[] = {
        { 42, 42 },
        { -2.9, -2 },
        { 1.0e300, highest },
        { -1.0e300, lowest },
        { std::nan (""), 0 },
        { juce::int64 (1) << 40, highest },
        { "12345678901234567890", highest },
        { "1e4999999999", highest },
        { "-7.9", -7 },
        { true, 1 },
        { juce::var(), 0 },
    };

    // Fractions truncate toward zero: -2.9 gives -2 and "-7.9" gives -7. Values past the int
    // range, as numbers or as text, give the nearest end.
    for (const auto& c : cases)
        EXPECT_EQ (intOf (c.value), c.expected) << c.value.toString();
}

TEST (VarNumbers, FlagsReadWordsAndNumbersInText)
{
    const struct
    {
        juce::var value;
        bool expected;
    } cases[] = {
        { "true", true },
        { " YES ", true },
        { "1", true },
        { "0.5", false },
        { "0", false },
        { "no", false },
        { "1e4999999999", true },
        { true, true },
        { 0, false },
        { 0.5, true },
    };

    // "0.5" as text is false while the number 0.5 is true, so text must equal 1 or saturate, and
    // any non-zero number counts.
    for (const auto& c : cases)
        EXPECT_EQ (flagOf (c.value), c.expected) << c.value.toString();
}
