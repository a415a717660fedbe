#include "core/QuarvelProcessor.h"

// The one symbol JUCE's format wrappers need from us.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new quarvel::QuarvelProcessor();
}
