#include "editor/DragHandler.h"
#include "bridge/TakeMethods.h"
#include "editor/NativeStrip.h"
#include "services/Log.h"

namespace quarvel
{
juce::File DragHandler::chooseFile (const juce::String& dragTarget, const juce::String& lastSavedTakeMidi)
{
    // The same rule "startDrag" answered by, so the drag never picks a file it refused.
    return TakeMethods::dragCandidate (dragTarget, lastSavedTakeMidi);
}

void DragHandler::start (NativeStrip& strip, const juce::File& file, const WebViewDrag& webViewDrag, Started finished)
{
    const auto name = oneLine (file.getFileName());
    log ("info", "drag: starting for " + name);

    const auto path = file.getFullPathName();
    auto afterView = [safeStrip = juce::Component::SafePointer<NativeStrip> (&strip), path, name,
                      finished = std::move (finished)] (bool started) {
        // Without a window the framework has no drag to start (and asserts).
        if (! started && safeStrip != nullptr && safeStrip->getPeer() != nullptr)
            started = juce::DragAndDropContainer::performExternalDragDropOfFiles (juce::StringArray { path },
                                                                                  false, safeStrip.getComponent(), nullptr);
        if (! started)
            log ("warn", "drag: the OS would not start a drag for " + name);
        if (finished)
            finished (started);
    };

    if (webViewDrag == nullptr)
        return afterView (false);

    webViewDrag (path, std::move (afterView));
}
} // namespace quarvel
