#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace quarvel
{
class NativeStrip;

/** Starts the operating system's drag of a take's MIDI file out of the editor. Message thread. */
class DragHandler
{
public:
    /** The drag target if it is still a file in the takes folder, else the last saved take's
        MIDI file (the rule "startDrag" answers by). */
    static juce::File chooseFile (const juce::String& dragTarget, const juce::String& lastSavedTakeMidi);

    /** Asks the web view to start the drag where the page's gesture holds the pointer; when it
        cannot, starts it from the strip. Logs the start, and a warning when neither could. */
    static void start (NativeStrip& strip, const juce::File& file,
                       const std::function<bool (const juce::String& fullPath)>& webViewDrag);
};
} // namespace quarvel
