// Loads arbitrary bytes as a SoundFont bank, prepares its first presets and plays notes on them.
// The bank reads from an exactly-sized heap copy, so AddressSanitizer sees any read past its end.
#include "audition/AuditionEngine.h"

#include <juce_events/juce_events.h>

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Preparing a preset belongs to the message thread, which the thread-checked build holds it
    // to: the fuzzing thread is made the message thread.
    juce::MessageManager::getInstance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    quarvel::SoundFontBank bank;
    if (! bank.loadFromMemory (data, size))
        return 0;

    quarvel::AuditionEngine engine;
    engine.setBank (&bank);
    engine.prepare (48000.0);

    std::vector<float> left (256), right (256);
    const auto& presets = bank.getPresets();
    const auto count = std::min<size_t> (presets.size(), 4);

    for (size_t i = 0; i < count; ++i)
    {
        const auto& preset = presets[i];
        const bool drums = preset.bank == 128;
        bank.preparePreset (preset.program, preset.bank, drums);

        int voice = 0;
        for (const auto& zone : preset.zones)
        {
            engine.startNote (voice, zone.keyLow, std::max (1, zone.velocityHigh), preset.program, preset.bank, drums, 0, 1.0e300, 0.0);
            engine.startNote (voice + 1, zone.keyHigh, std::max (1, zone.velocityLow), preset.program, preset.bank, drums, 0, 1.0e300, 0.0);
            voice = (voice + 2) % quarvel::AuditionEngine::numVoices;
            if (voice == 0)
                break;
        }

        for (int block = 0; block < 4; ++block)
        {
            engine.renderVoices (left.data(), right.data(), 256);
            engine.renderVoices (left.data(), left.data(), 37); // mono
        }
        engine.releaseAllVoices();
        engine.renderVoices (left.data(), right.data(), 256);
        float* channels[] = { left.data(), right.data() };
        quarvel::AuditionEngine::limitOutput (channels, 2, 256);
    }
    return 0;
}
