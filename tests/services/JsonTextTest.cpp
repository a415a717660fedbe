#include "services/JsonText.h"

#include <gtest/gtest.h>

using namespace quarvel;

TEST (JsonText, ObjectsAndArraysParseAndOtherTopLevelValuesDoNot)
{
    juce::var v;
    EXPECT_TRUE (parseJson ("{\"a\": [1, 2]}", v));
    EXPECT_EQ ((int) v["a"][1], 2);
    EXPECT_TRUE (parseJson ("[\"x\"]", v));
    EXPECT_TRUE (parseJson ("   ", v));
    EXPECT_TRUE (v.isVoid());
    EXPECT_FALSE (parseJson ("42", v));
    EXPECT_FALSE (parseJson ("{\"a\": ", v));
}

TEST (JsonText, NestingIsBoundedSoHostileTextCannotExhaustTheStack)
{
    juce::var v;
    const auto deep = [] (int n) { return juce::String::repeatedString ("[", n) + juce::String::repeatedString ("]", n); };
    EXPECT_TRUE (parseJson (deep (maxJsonNesting), v));
    EXPECT_FALSE (parseJson (deep (maxJsonNesting + 1), v));
    EXPECT_FALSE (parseJson (juce::String::repeatedString ("[", 1000000), v));
    // Brackets inside strings do not count.
    EXPECT_TRUE (parseJson ("[\"" + juce::String::repeatedString ("[", 5000) + "\"]", v));
}
