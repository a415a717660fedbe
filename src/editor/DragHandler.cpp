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

void DragHandler::start (NativeStrip& strip, const juce::File& file,
                         const std::function<bool (const juce::String&)>& webViewDrag)
{
    const auto name = oneLine (file.getFileName());
    log ("info", "drag: starting for " + name);

    const auto path = file.getFullPathName();
    bool started = webViewDrag != nullptr && webViewDrag (path);
    if (! started)
        started = juce::DragAndDropContainer::performExternalDragDropOfFiles (juce::StringArray { path },
                                                                             false, &strip, nullptr);
    if (! started)
        log ("warn", "drag: the OS would not start a drag for " + name);
}
} // namespace quarvel
