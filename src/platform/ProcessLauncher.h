#pragma once

#include <juce_core/juce_core.h>

namespace quarvel
{
/** Starts a program with the given argument list (the first item is the program, found on PATH)
    and does not wait for it. No shell is involved, so nothing in an argument is ever run as a
    command. The child is detached and reaped, its output goes nowhere. Any thread except the
    audio thread. False when the program could not be started. */
bool launchDetached (const juce::StringArray& arguments);
} // namespace quarvel
