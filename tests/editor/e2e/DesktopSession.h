#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <vector>

namespace quarvel::test
{
/** Runs a program to its end (bounded) and gives its output, or empty text on failure. */
juce::String runProgram (const juce::StringArray& command, int timeoutMs = 20000);

/** Moves the pointer and presses buttons on the virtual display through xdotool. */
void pointerTo (int x, int y);
void pointerButton (bool down);
/** Moves with the button held, in small steps, as a hand does, and releases it at the end.
    With press false the button is already held. */
void dragPointer (juce::Point<int> from, juce::Point<int> to, int steps = 12, bool press = true);
void click (juce::Point<int> at);

/** Screen rectangles of X windows of exactly this size, deepest in the window tree first. */
std::vector<juce::Rectangle<int>> windowsOfSize (int width, int height);

/** Grabs the whole virtual screen as an image and keeps it as a PNG file. */
juce::Image grabScreen (const juce::File& pngFile);

/** Pids of processes whose environment holds marker=value: what a test started, however deep. */
std::vector<int> processesWithEnvironment (const juce::String& marker, const juce::String& value);

/** Waits until quarvel.log of the current data home holds a line containing text. */
bool waitForLogLine (const juce::String& text, int timeoutMs);
} // namespace quarvel::test
