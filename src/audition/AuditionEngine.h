#pragma once

#include "audition/AuditionClip.h"
#include "audition/PreviewRequest.h"
#include "audition/SoundFontBank.h"
#include "audition/Voice.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

namespace quarvel
{
/** The audition synthesizer: 64 sample voices playing the bank, and the clip player that starts
    and releases them on its own beat clock.

    The message-thread half (loadClip, playFrom, stopPlayback, setTrackMuted, setTrackVolume,
    previewNote, getAuditionState) only stores single words and swaps clip pointers; the
    audio-thread half (processBlock, startNote, renderVoices, limitOutput) takes those requests
    at the top of each block and never locks, allocates or frees. */
class AuditionEngine
{
public:
    static constexpr int numVoices = 64;
    static constexpr int numTracks = 32;
    static constexpr int maxZonesPerNote = 16;
    static constexpr int previewTrack = -2;
    static constexpr double previewSeconds = 0.45;
    static constexpr double melodicReleaseCap = 0.1;
    static constexpr float outputCeiling = 0.95f;
    /** How long a note may wait for its sample to be decoded and still start, late by that
        much; a note whose sample comes later is dropped, since it would sound out of time. */
    static constexpr double sampleWaitSeconds = 0.1;

    AuditionEngine();
    ~AuditionEngine();

    // Set-up (message thread, while no audio runs) -----------------------------------------
    /** The loaded bank to play from; null keeps the engine silent. */
    void setBank (SoundFontBank* loadedBank) noexcept { bank = loadedBank; }

    /** Takes the host's rate (44100 when not above 0), stops playback and releases every voice. */
    void prepare (double newSampleRate) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }

    // Message thread -------------------------------------------------------------------------
    void loadClip (const juce::var& payload);
    void playFrom (double beat);
    void stopPlayback();
    /** While on, a clip played to its length goes on from its first beat without a gap; any
        time, also while playing. Loading a clip leaves it as it is. */
    void setLooping (bool shouldLoop);
    void setTrackMuted (int track, bool muted);
    void setTrackVolume (int track, int volume);
    void previewNote (int pitch, int velocity, int program, int bankNumber, bool drums);
    /** {"playing", "beat", "bankLoaded"}: bankLoaded is false while no bank is set. */
    juce::var getAuditionState() const;

    // Audio thread ---------------------------------------------------------------------------
    /** The clip step for a block of n samples, then the voices added into left and right (the
        same channel for a mono output). Does not limit. */
    void processBlock (float* left, float* right, int n) noexcept;

    /** Takes the requests and schedules the block's notes, without rendering. */
    void runClipStep (int n) noexcept;

    void startNote (int v, int pitch, int velocity, int program, int bankNumber, bool drums,
                    int track, double endBeat, double stopTime) noexcept;
    void renderVoices (float* left, float* right, int n) noexcept;
    void releaseAllVoices() noexcept;

    /** Holds the block's peak over every channel under 0.95 with one gain for the block. */
    static void limitOutput (float* const* channels, int numChannels, int n) noexcept;

    // Read access, for tests and tools --------------------------------------------------------
    const Voice& getVoice (int v) const noexcept { return voices[(size_t) v]; }
    int getVoiceTrack (int v) const noexcept { return voiceTrack[(size_t) v]; }
    double getVoiceEndBeat (int v) const noexcept { return voiceEndBeat[(size_t) v]; }
    double getClock() const noexcept { return clock; }
    double getCurrentBeat() const noexcept { return currentBeat.load (std::memory_order_relaxed); }
    double getClipTempo() const noexcept { return clipTempo.load (std::memory_order_relaxed); }
    bool isPlaying() const noexcept { return playing.load (std::memory_order_relaxed); }
    int countSoundingVoices() const noexcept;

    /** The clip a payload describes, with its events sorted (message thread). */
    static std::unique_ptr<AuditionClip> buildClip (const juce::var& payload);

private:
    void requestClipSamples (const AuditionClip& clip, double tempo);
    void startZone (int v, const BankZone& z, const PreparedSample& p, int pitch, int velocity, bool drums) noexcept;
    void startWaitingVoices() noexcept;
    int firstIdleVoice() const noexcept;
    void startEventsBefore (double from, double to) noexcept;
    void freeRetiredClip() noexcept;
    void renderVoice (Voice& voice, float* left, float* right, int n) noexcept;

    // Voice engine (audio thread) ----------------------------------------------------------------
    SoundFontBank* bank = nullptr;
    std::array<Voice, numVoices> voices {};
    std::array<const BankZone*, maxZonesPerNote> zoneScratch {};
    std::array<std::int32_t, numVoices> voiceTrack {};
    std::array<double, numVoices> voiceEndBeat {};
    std::array<double, numVoices> voiceStopTime {};
    // What a Waiting voice will start once its sample is there.
    std::array<const BankZone*, numVoices> waitingZone {};
    std::array<std::int32_t, numVoices> waitingVelocity {};
    std::array<bool, numVoices> waitingDrums {};
    std::array<double, numVoices> waitingSince {};
    double clock = 0.0;
    double sampleRate = 44100.0;

    // Clip player -------------------------------------------------------------------------------
    std::atomic<AuditionClip*> pendingClip { nullptr };
    AuditionClip* currentClip = nullptr;
    std::atomic<AuditionClip*> retiredClip { nullptr };
    std::atomic<bool> stopRequest { false };
    std::atomic<bool> playRequest { false };
    std::atomic<double> requestedStart { 0.0 };
    std::array<std::atomic<bool>, numTracks> trackMuted {};
    std::array<std::atomic<std::int32_t>, numTracks> trackVolume {};
    std::atomic<bool> playing { false };
    std::atomic<bool> clipLooping { false };
    std::atomic<double> currentBeat { 0.0 };
    std::atomic<double> clipTempo { 120.0 };
    std::int32_t nextEvent = 0;
    std::atomic<std::uint64_t> previewRequest { 0 };

    JUCE_DECLARE_NON_COPYABLE (AuditionEngine)
};
} // namespace quarvel
