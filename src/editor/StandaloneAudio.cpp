/*
 * Answers audio questions that only the Standalone app can answer, using its plug-in holder. In a
 * plug-in build, or when there is no holder, both functions fall back to fixed answers.
 */
#include "editor/StandaloneAudio.h"

#include <juce_audio_utils/juce_audio_utils.h>

#if JucePlugin_Build_Standalone
 #include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>
#endif

namespace quarvel::standaloneAudio
{
bool hasOutput()
{
    JUCE_ASSERT_MESSAGE_THREAD
#if JucePlugin_Build_Standalone
    if (auto* holder = juce::StandalonePluginHolder::getInstance())
    {
        auto* device = holder->deviceManager.getCurrentAudioDevice();
        // An open device with no active output channels counts as having no output.
        return device != nullptr && ! device->getActiveOutputChannels().isZero();
    }
#endif
    // Plug-ins, and a Standalone app without a holder, report an output.
    return true;
}

bool openSettings()
{
    JUCE_ASSERT_MESSAGE_THREAD
#if JucePlugin_Build_Standalone
    if (auto* holder = juce::StandalonePluginHolder::getInstance())
    {
        holder->showAudioSettingsDialog();
        return true;
    }
#endif
    return false;
}
} // namespace quarvel::standaloneAudio
