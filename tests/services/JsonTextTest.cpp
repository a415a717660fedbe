/*
 * Checks the project's JSON reader and writer on input that JUCE's own parser mishandles:
 * top-level scalars, unbounded nesting, numbers too long for JUCE's counters, a minus sign with no
 * digit after it, and JUCE's nonstandard "\a" escape. parseJson reports whether it accepted the
 * text and fills a juce::var. writeJson's output must parse back to the same value.
 */
#include "services/JsonText.h"

#include <gtest/gtest.h>
#include <cmath>

using namespace quarvel;

TEST (JsonText, ObjectsAndArraysParseAndOtherTopLevelValuesDoNot)
{
    juce::var v;
    EXPECT_TRUE (parseJson ("{\"a\": [1, 2]}", v));
    EXPECT_EQ ((int) v["a"][1], 2);
    EXPECT_TRUE (parseJson ("[\"x\"]", v));
    // Blank text is accepted and leaves the var void. A bare number and a cut-off object are both
    // refused.
    EXPECT_TRUE (parseJson ("   ", v));
    EXPECT_TRUE (v.isVoid());
    EXPECT_FALSE (parseJson ("42", v));
    EXPECT_FALSE (parseJson ("{\"a\": ", v));
}

TEST (JsonText, NestingIsBoundedSoHostileTextCannotExhaustTheStack)
{
    juce::var v;
    // deep(3) gives "[[[]]]", so the limit itself must pass and one level more must fail; a
    // million unclosed brackets must fail as well.
    const auto deep = [] (int n) { return juce::String::repeatedString ("[", n) + juce::String::repeatedString ("]", n); };
    EXPECT_TRUE (parseJson (deep (maxJsonNesting), v));
    EXPECT_FALSE (parseJson (deep (maxJsonNesting + 1), v));
    EXPECT_FALSE (parseJson (juce::String::repeatedString ("[", 1000000), v));
    // Brackets inside strings do not count.
    EXPECT_TRUE (parseJson ("[\"" + juce::String::repeatedString ("[", 5000) + "\"]", v));
}

TEST (JsonText, NumbersTooLongForJucesCountersAreReadAsTheDoublesTheyStandFor)
{
    juce::var v;
    // Integers beyond int64 become doubles. An exponent too large gives infinity and one too small
    // gives zero. Leading zeros in an exponent still count, so the sixth value reads as 100.
    ASSERT_TRUE (parseJson ("[100000000000000000000, -12345678901234567890123, 12345678901234567890.5e2,"
                            " 1e99999999999, -1E-99999999999, 1e+0000000000000000002, 123456789012345678]",
                            v));

    EXPECT_TRUE (v[0].isDouble());
    EXPECT_DOUBLE_EQ ((double) v[0], 1.0e20);
    EXPECT_DOUBLE_EQ ((double) v[1], -1.2345678901234567890123e22);
    EXPECT_DOUBLE_EQ ((double) v[2], 1.23456789012345678905e21);
    EXPECT_TRUE (std::isinf ((double) v[3]));
    EXPECT_EQ ((double) v[4], 0.0);
    EXPECT_EQ ((int) v[5], 100);
    // At 18 digits the last value fits an int64 and keeps that type.
    EXPECT_TRUE (v[6].isInt64());
    EXPECT_EQ ((juce::int64) v[6], 123456789012345678LL);
}

TEST (JsonText, LongDigitRunsInsideTextAreLeftAsTheyAre)
{
    juce::var v;
    // Single-quoted strings and an escaped quote inside a key are accepted, and digit runs inside
    // strings keep their exact text.
    ASSERT_TRUE (parseJson ("{\"a\": \"12345678901234567890\", \"b\": '98765432109876543210', \"c\\\"1234567890123456789012\": 1}", v));
    EXPECT_EQ (v["a"].toString(), "12345678901234567890");
    EXPECT_EQ (v["b"].toString(), "98765432109876543210");
    EXPECT_EQ ((int) v["c\"1234567890123456789012"], 1);
}

TEST (JsonText, AMinusSignMustStartANumber)
{
    juce::var v;
    EXPECT_TRUE (parseJson ("[-1, -0.5, 2e-3, \"a-b\", '-x']", v));
    EXPECT_EQ ((int) v[0], -1);
    // JUCE would read the character after the sign as a digit, unchecked, and overflow on the rest.
    EXPECT_FALSE (parseJson (juce::String::fromUTF8 ("{\"volume\": -\xc2\xab"
                                                     "99999999999999999999999}"),
                             v));
    EXPECT_FALSE (parseJson ("[-]", v));
    EXPECT_FALSE (parseJson ("[-+5]", v));
}

TEST (JsonText, WrittenTextIsStandardJsonEvenWhereJuceWritesItsOwnEscape)
{
    // JUCE writes the bell character as "\a", which neither JSON.parse nor a strict reader takes.
    const auto text = juce::String ("a\ab\\a");
    EXPECT_EQ (writeJson (juce::var (text)), "\"a\\u0007b\\\\a\"");

    // The var takes a reference to the DynamicObject, so the object lives as long as the var does.
    auto* object = new juce::DynamicObject();
    object->setProperty ("params", juce::Array<juce::var> { juce::var (text), juce::var (-1500.0) });
    const auto written = writeJson (juce::var (object));
    EXPECT_TRUE (written.contains ("\\u0007"));

    juce::var back;
    ASSERT_TRUE (parseJson (written, back));
    EXPECT_EQ (back["params"][0].toString(), text);
}
