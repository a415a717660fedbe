#include "core/QuarvelProcessor.h"
#include "editor/QuarvelEditor.h"

// The one symbol JUCE's format wrappers need from us.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto processor = std::make_unique<quarvel::QuarvelProcessor>();
    // The window's page starts with the instance, so opening the window shows it at once.
    quarvel::QuarvelEditor::startPageEarly (*processor);
    return processor.release();
}
