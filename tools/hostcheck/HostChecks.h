#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace quarvel::hostcheck
{
/** The checks a host makes of a freshly built Quarvel bundle, run through JUCE's own plug-in
    hosting: identity and buses, processing at every rate and block size, MIDI through, saved
    state, and processing on one thread while the state is used on another. Message thread. */
class HostChecks
{
public:
    HostChecks (juce::String formatName, juce::File bundle);

    /** Runs every check; gives the number of failed checks. */
    int run();

private:
    std::unique_ptr<juce::AudioPluginInstance> createInstance (double rate, int block);
    void expect (bool condition, const juce::String& what);

    void checkIdentity (juce::AudioPluginInstance&);
    void checkProcessing (juce::AudioPluginInstance&);
    void checkState();
    void checkStateWhileProcessing();
    void checkEditor (juce::AudioPluginInstance&);

    juce::String formatName;
    juce::File bundle;
    juce::AudioPluginFormatManager formats;
    juce::PluginDescription description;
    int passed = 0, failed = 0;
};
} // namespace quarvel::hostcheck
