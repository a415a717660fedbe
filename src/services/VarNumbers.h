#pragma once

#include <juce_core/juce_core.h>

namespace quarvel
{
/** Number, integer and flag readings of a value that came from outside (a page payload, a
    stored file). They read as juce::var's own conversions do, except that they are defined for
    every input: JUCE parses text with an int exponent counter that overflows on "1e4999999999",
    and converts doubles outside the int range without a check. Any thread. */

/** Text is read from its leading number ("2.5 beats" is 2.5, "x" is 0); an exponent too large or
    too small gives infinity or zero as strtod does. */
double numberOf (const juce::var& value);

/** Truncated toward zero; NaN reads as 0 and values beyond the int range are held at its ends. */
int intOf (const juce::var& value);

/** Text is true when it says "true" or "yes" or holds a number whose integer part is not 0. */
bool flagOf (const juce::var& value);
} // namespace quarvel
