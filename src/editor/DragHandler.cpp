#include "editor/DragHandler.h"
#include "editor/NativeStrip.h"
#include "services/Log.h"

namespace quarvel
{
static bool isRegularFile (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile();
}

juce::File DragHandler::chooseFile (const juce::String& dragTarget, const juce::String& lastSavedTakeMidi)
{
    if (isRegularFile (dragTarget))
        return juce::File (dragTarget);
    if (isRegularFile (lastSavedTakeMidi))
        return juce::File (lastSavedTakeMidi);
    return {};
}

void DragHandler::start (NativeStrip& strip, const juce::File& file,
                         const std::function<bool (const juce::String&)>& webViewDrag)
{
    const auto name = file.getFileName();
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
