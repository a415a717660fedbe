/*
 * Connects the Bridge's function hooks to a processor and decides when a host change is worth
 * sending to the page.
 */
#include "editor/BridgeHooks.h"
#include "core/QuarvelProcessor.h"
#include "editor/StandaloneAudio.h"

namespace quarvel
{
void BridgeHooks::install (Bridge& bridge, QuarvelProcessor& processor)
{
    auto& p = processor;
    // Each hook holds only a reference to the processor, which is why the processor must outlive
    // the Bridge's use.
    bridge.getHostSnapshot = [&p] { return p.getHostSnapshot(); };
    bridge.getSessionId = [&p] { return p.getSessionId(); };
    bridge.setSessionId = [&p] (juce::String id) { p.setSessionId (id); };
    bridge.setCaptureArmed = [&p] (bool armed) { p.setCaptureArmed (armed); };
    bridge.collectCapturedNotes = [&p] { return p.collectCapturedNotes(); };
    bridge.loadClip = [&p] (juce::var clip) { p.loadClip (clip); };
    bridge.playFrom = [&p] (double beat) { p.playFrom (beat); };
    bridge.stopPlayback = [&p] { p.stopPlayback(); };
    bridge.setLooping = [&p] (bool loop) { p.setLooping (loop); };
    bridge.setTrackMuted = [&p] (int track, bool muted) { p.setTrackMuted (track, muted); };
    bridge.setTrackVolume = [&p] (int track, int volume) { p.setTrackVolume (track, volume); };
    bridge.getAuditionState = [&p] {
        // Without an output the engine's clock never runs: the page must not show it playing.
        auto state = p.getAuditionState();
        // The audioOutput key is added only when there is no output; with an output the state
        // carries no such key.
        if (auto* object = state.getDynamicObject(); object != nullptr && ! standaloneAudio::hasOutput())
            object->setProperty ("audioOutput", false);
        return state;
    };
    bridge.openAudioSettings = [] { return standaloneAudio::openSettings(); };
    bridge.previewNote = [&p] (int pitch, int velocity, int program, int bankNumber, bool isDrums) { p.previewNote (pitch, velocity, program, bankNumber, isDrums); };
}

std::optional<juce::var> BridgeHooks::hostNews (HostChangeCheck& check, const QuarvelProcessor& processor)
{
    const auto& info = processor.getHostInfo();
    // Only tempo and play state are compared, so a change of time signature alone sends nothing.
    // The snapshot is read after the check and may differ slightly from the values compared.
    if (! check.update (info.bpm.load(), info.playing.load()))
        return std::nullopt;
    return processor.getHostSnapshot();
}
} // namespace quarvel
