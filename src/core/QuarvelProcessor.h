#pragma once

#include "audition/AuditionEngine.h"
#include "audition/SoundFontBank.h"
#include "core/CaptureRecorder.h"
#include "core/HostInfo.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace quarvel
{
/** The plug-in instance the host loads: buses, saved state, MIDI capture, the host's transport
    and (through the audition engine) the plug-in's only audio.

    processBlock runs on the host's audio thread and never locks, allocates or logs; every
    other member function runs on the message thread unless it says otherwise. */
class QuarvelProcessor final : public juce::AudioProcessor
{
public:
    // The version CMake gives the plug-in (project VERSION), so it is written in one place.
    static constexpr const char* versionString = JucePlugin_VersionString;
    static constexpr int maxSessionIdLength = 128;

    QuarvelProcessor();
    ~QuarvelProcessor() override;

    // juce::AudioProcessor ---------------------------------------------------------------
    const juce::String getName() const override { return "Quarvel"; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // Operations behind the editor's bridge hooks (message thread) ------------------------
    juce::String getSessionId() const;
    void setSessionId (const juce::String& newId);

    void setCaptureArmed (bool shouldBeArmed) { capture.setArmed (shouldBeArmed); }
    /** {"capturing", "notes", "tempo"}: removes every waiting note, keeps those of this take. */
    juce::var collectCapturedNotes();

    /** {"bpm", "timeSig", "isPlaying", "hostName"} from the last block's host position. */
    juce::var getHostSnapshot() const;

    // Audition (message thread; the JSON shapes are the clip payload and the audition state)
    void loadClip (const juce::var& clip) { engine.loadClip (clip); }
    void playFrom (double beat) { engine.playFrom (beat); }
    void stopPlayback() { engine.stopPlayback(); }
    void setLooping (bool shouldLoop) { engine.setLooping (shouldLoop); }
    void setTrackMuted (int track, bool muted) { engine.setTrackMuted (track, muted); }
    void setTrackVolume (int track, int volume) { engine.setTrackVolume (track, volume); }
    /** {"playing", "beat"}. */
    juce::var getAuditionState() const { return engine.getAuditionState(); }
    void previewNote (int pitch, int velocity, int program, int bankNumber, bool drums)
    {
        engine.previewNote (pitch, velocity, program, bankNumber, drums);
    }

    const SoundFontBank& getBank() const noexcept { return bank; }
    const AuditionEngine& getAuditionEngine() const noexcept { return engine; }

    const HostInfo& getHostInfo() const noexcept { return hostInfo; }

    /** Whatever the editor keeps between its windows (its running page, so the next window shows
        at once); released with the instance. Message thread. */
    std::shared_ptr<void>& getEditorKeepsake() noexcept { return editorKeepsake; }

    /** JUCE's description of the host application, "Unknown" when it is not one JUCE knows. */
    static juce::String hostDescription();

private:
    void readPlayHead() noexcept;

    // Built in this order and released in reverse: the engine points into the bank.
    SoundFontBank bank;
    AuditionEngine engine;
    HostInfo hostInfo;
    mutable juce::CriticalSection sessionLock;
    juce::String sessionId;
    CaptureRecorder capture;
    // Last, so the editor's keepsake goes first, before what its page could still reach.
    std::shared_ptr<void> editorKeepsake;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuarvelProcessor)
};
} // namespace quarvel
