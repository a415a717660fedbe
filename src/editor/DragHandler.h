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
    /** Told on the message thread whether a drag started. */
    using Started = std::function<void (bool started)>;
    /** Asks the web view for a drag of the file; answers later through the callback. */
    using WebViewDrag = std::function<void (const juce::String& fullPath, Started done)>;

    /** The drag target if it is still a file in the takes folder, else the last saved take's
        MIDI file (the rule "startDrag" answers by). */
    static juce::File chooseFile (const juce::String& dragTarget, const juce::String& lastSavedTakeMidi);

    /** Asks the web view to start the drag where the page's gesture holds the pointer; when it
        cannot, starts it from the strip. Returns at once: nothing here waits for the web view.
        Logs the start, and a warning when neither could; then tells finished (if set) whether
        the drag started. If the strip is gone by the time the view has answered, the drag
        counts as not started. */
    static void start (NativeStrip& strip, const juce::File& file, const WebViewDrag& webViewDrag,
                       Started finished = nullptr);
};
} // namespace quarvel
