/*
 * Plays clips and preview notes from a SoundFont bank, split between the message thread and the
 * audio thread. The message thread builds clips and posts requests through atomics. In
 * processBlock the audio thread first runs runClipStep, which takes those requests and starts or
 * releases voices, then renderVoices, which mixes them. loadClip puts a new clip in pendingClip;
 * the audio thread swaps it in and moves the old one to retiredClip, which the message thread
 * deletes later, so the audio thread never frees a clip. Each voice runs an
 * attack–hold–decay–sustain–release envelope over 16-bit frames.
 */
#include "audition/AuditionEngine.h"

#include "services/VarNumbers.h"
#include "services/ThreadChecks.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <tuple>

namespace quarvel
{
namespace
{
// Serves as an end beat or stop time that is never reached.
constexpr double farFuture = std::numeric_limits<double>::max();

/** Smallest j in 1…limit at which level + j × step reaches target (as judged by reached), or
    limit + 1. The kernel computes levels the same way, so a run ends exactly where a per-sample
    loop would switch state. */
template <typename Reached>
int stepsUntil (float level, float step, float target, int limit, Reached&& reached) noexcept
{
    const auto at = [&] (int j) { return reached (level + (float) j * step); };

    // The common case, a state change on the very next sample, costs one test.
    if (at (1))
        return 1;

    // When the step is zero or moves away from the target, the estimate stays at limit + 1,
    // meaning "not within this block". Example: level 0, step 0.25, target 1 gives exact = 4;
    // at(3) = 0.75 fails and at(4) = 1 holds, so the answer is 4.
    double estimate = (double) limit + 1.0;
    if (step != 0.0f)
    {
        const double exact = ((double) target - (double) level) / (double) step;
        if (exact > 0.0)
            estimate = std::ceil (exact);
    }

    // Settle on the exact sample: float rounding puts the estimate at most a few steps off.
    int j = (int) std::clamp (estimate, 2.0, (double) limit + 1.0);
    // Walks back while the sample before the estimate already reaches the target, then forward
    // while the estimate does not yet reach it.
    while (j > 2 && at (j - 1))
        --j;
    while (j <= limit && ! at (j))
        ++j;
    return j;
}
} // namespace

AuditionEngine::AuditionEngine()
{
    // Every track starts unmuted at volume 100, which leaves velocities unscaled.
    for (auto& m : trackMuted)
        m.store (false, std::memory_order_relaxed);
    for (auto& v : trackVolume)
        v.store (100, std::memory_order_relaxed);
}

AuditionEngine::~AuditionEngine()
{
    // All three clip slots are owned by the engine, so none may be left behind.
    delete pendingClip.exchange (nullptr);
    delete retiredClip.exchange (nullptr);
    delete currentClip;
}

void AuditionEngine::prepare (double newSampleRate) noexcept
{
    // A rate of zero or below falls back to 44100, the same fallback that runClipStep and
    // startZone use.
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    playing.store (false, std::memory_order_relaxed);
    releaseAllVoices();
}

//==============================================================================
std::unique_ptr<AuditionClip> AuditionEngine::buildClip (const juce::var& payload)
{
    auto clip = std::make_unique<AuditionClip>();

    if (const auto* notes = payload["notes"].getArray())
    {
        clip->events.reserve ((size_t) notes->size());
        for (const auto& note : *notes)
        {
            ClipEvent e;
            e.startBeat = numberOf (note["start"]);
            e.endBeat = e.startBeat + numberOf (note["duration"]);
            e.pitch = intOf (note["pitch"]);
            e.velocity = intOf (note["velocity"]);
            e.track = intOf (note["track"]);
            e.program = intOf (note["program"]);
            e.bank = intOf (note["bank"]);
            e.drums = flagOf (note["isDrums"]);
            clip->events.push_back (e);
        }
    }

    // startEventsBefore reads no further than this count.
    clip->eventCount = (std::int32_t) clip->events.size();
    clip->lengthBeats = numberOf (payload["lengthBeats"]);
    return clip;
}

void AuditionEngine::loadClip (const juce::var& payload)
{
    QUARVEL_ASSERT_MESSAGE_THREAD
    auto clip = buildClip (payload);
    const double tempo = numberOf (payload["tempo"]);

    // A NaN start would break the sort's ordering; such notes go last and never start.
    std::stable_sort (clip->events.begin(), clip->events.end(), [] (const ClipEvent& a, const ClipEvent& b) {
        if (std::isnan (a.startBeat))
            return false;
        return std::isnan (b.startBeat) || a.startBeat < b.startBeat;
    });

    // For a compressed bank, samples are asked for in playing order. For any other bank, each
    // distinct (program, bank, drums) triple used by the clip is prepared exactly once.
    if (bank != nullptr && bank->isCompressed())
    {
        requestClipSamples (*clip, tempo > 0.0 ? tempo : 120.0);
    }
    else if (bank != nullptr)
    {
        std::set<std::tuple<int, int, bool>> presetsUsed;
        for (const auto& e : clip->events)
            presetsUsed.insert ({ e.program, e.bank, e.drums });
        for (const auto& [program, bankNumber, drums] : presetsUsed)
            bank->preparePreset (program, bankNumber, drums);
    }

    // Any pending play is cancelled and the audio thread is told to release its voices before the
    // new clip arrives.
    playRequest.store (false, std::memory_order_release);
    playing.store (false, std::memory_order_relaxed);
    stopRequest.store (true, std::memory_order_release);

    clipTempo.store (tempo > 0.0 ? tempo : 120.0, std::memory_order_relaxed);

    // A clip still in pendingClip was never taken by the audio thread and is deleted directly. The
    // second free catches a clip the audio thread may have retired in between.
    freeRetiredClip();
    delete pendingClip.exchange (clip.release(), std::memory_order_acq_rel);
    freeRetiredClip();
}

void AuditionEngine::requestClipSamples (const AuditionClip& clip, double tempo)
{
    // A compressed bank decodes in the background, so its samples are asked for in the order
    // the clip plays them: first those the notes match (each note's key and velocity, at its
    // time from the clip's start), then the rest of the presets used, for other velocities.
    const auto& presets = bank->getPresets();
    std::vector<SoundFontBank::SampleRequest> wanted;
    std::vector<bool> sampleListed ((size_t) bank->getNumSamples(), false);
    std::vector<bool> presetUsed (presets.size(), false);
    // Each (preset, key, velocity) is matched against the zones once, however many notes it has.
    std::vector<bool> noteSeen (presets.size() * 128 * 128, false);

    for (const auto& e : clip.events)
    {
        // The negated test also drops NaN starts, along with infinite starts and pitches outside
        // 0–127.
        if (! (e.startBeat < std::numeric_limits<double>::infinity()) || e.pitch < 0 || e.pitch > 127)
            continue;
        const auto* preset = bank->findPreset (e.program, e.bank, e.drums);
        if (preset == nullptr)
            continue;
        const auto index = (size_t) (preset - presets.data());
        presetUsed[index] = true;
        const auto velocity = std::clamp (e.velocity, 1, 127);
        // Example: preset 2, pitch 60, velocity 100 gives (2·128 + 60)·128 + 100 = 40548.
        const auto key = (index * 128 + (size_t) e.pitch) * 128 + (size_t) velocity;
        if (noteSeen[key])
            continue;
        noteSeen[key] = true;

        // The note's start in seconds from the clip's beginning; a negative start counts as 0.
        const double seconds = std::max (0.0, e.startBeat) * 60.0 / tempo;
        for (const auto& z : preset->zones)
        {
            if (e.pitch >= z.keyLow && e.pitch <= z.keyHigh && velocity >= z.velocityLow && velocity <= z.velocityHigh
                && z.sampleIndex >= 0 && ! sampleListed[(size_t) z.sampleIndex])
            {
                sampleListed[(size_t) z.sampleIndex] = true;
                wanted.push_back ({ z.sampleIndex, seconds, true });
            }
        }
    }

    // Second pass: every sample of the presets used that no note matched, with no time attached.
    for (size_t i = 0; i < presets.size(); ++i)
        if (presetUsed[i])
            for (const auto& z : presets[i].zones)
                if (z.sampleIndex >= 0 && ! sampleListed[(size_t) z.sampleIndex])
                {
                    sampleListed[(size_t) z.sampleIndex] = true;
                    wanted.push_back ({ z.sampleIndex, 0.0, false });
                }

    bank->requestSamples (wanted);
}

void AuditionEngine::freeRetiredClip() noexcept
{
    delete retiredClip.exchange (nullptr, std::memory_order_acq_rel);
}

void AuditionEngine::playFrom (double beat)
{
    QUARVEL_ASSERT_MESSAGE_THREAD
    freeRetiredClip();
    // Setting the beat here lets getAuditionState show the new position before the audio thread
    // has acted on the request.
    currentBeat.store (beat, std::memory_order_relaxed);
    requestedStart.store (beat, std::memory_order_relaxed);
    playRequest.store (true, std::memory_order_release);
}

void AuditionEngine::stopPlayback()
{
    QUARVEL_ASSERT_MESSAGE_THREAD
    playRequest.store (false, std::memory_order_release);
    playing.store (false, std::memory_order_relaxed);
    stopRequest.store (true, std::memory_order_release);
}

void AuditionEngine::setLooping (bool shouldLoop)
{
    QUARVEL_ASSERT_MESSAGE_THREAD
    clipLooping.store (shouldLoop, std::memory_order_relaxed);
}

void AuditionEngine::setTrackMuted (int track, bool muted)
{
    QUARVEL_ASSERT_MESSAGE_THREAD
    if (track >= 0 && track < numTracks)
        trackMuted[(size_t) track].store (muted, std::memory_order_relaxed);
}

void AuditionEngine::setTrackVolume (int track, int volume)
{
    QUARVEL_ASSERT_MESSAGE_THREAD
    if (track >= 0 && track < numTracks)
        trackVolume[(size_t) track].store (std::clamp (volume, 0, 127), std::memory_order_relaxed);
}

void AuditionEngine::previewNote (int pitch, int velocity, int program, int bankNumber, bool drums)
{
    QUARVEL_ASSERT_MESSAGE_THREAD
    if (bank != nullptr && bank->isCompressed())
    {
        // The previewed key's own samples first, then the rest of its preset.
        if (const auto* preset = bank->findPreset (program, bankNumber, drums))
        {
            std::vector<SoundFontBank::SampleRequest> wanted;
            const auto v = std::clamp (velocity, 1, 127);
            for (const auto& z : preset->zones)
                if (pitch >= z.keyLow && pitch <= z.keyHigh && v >= z.velocityLow && v <= z.velocityHigh)
                    wanted.push_back ({ z.sampleIndex, 0.0, true });
            for (const auto& z : preset->zones)
                wanted.push_back ({ z.sampleIndex, 0.0, false });
            bank->requestSamples (wanted);
        }
    }
    else if (bank != nullptr)
    {
        bank->preparePreset (program, bankNumber, drums);
    }

    // The audio thread reads a zero word as "no preview", and it plays at most the latest request
    // per block.
    previewRequest.store (PreviewRequest { pitch, velocity, program, bankNumber, drums }.pack(), std::memory_order_release);
}

juce::var AuditionEngine::getAuditionState() const
{
    QUARVEL_ASSERT_MESSAGE_THREAD
    auto* object = new juce::DynamicObject();
    // Reports playing while a play request is still pending, so the page does not see a stop
    // between playFrom and the next block.
    object->setProperty ("playing", playing.load (std::memory_order_relaxed) || playRequest.load (std::memory_order_acquire));
    object->setProperty ("beat", currentBeat.load (std::memory_order_relaxed));
    // Appended for the page: without a bank it says so instead of playing silence.
    object->setProperty ("bankLoaded", bank != nullptr);
    return juce::var (object);
}

//==============================================================================
int AuditionEngine::firstIdleVoice() const noexcept
{
    for (int v = 0; v < numVoices; ++v)
        if (voices[(size_t) v].state == Voice::Idle)
            return v;
    // Returns −1 when every voice is busy; a Waiting voice counts as busy.
    return -1;
}

int AuditionEngine::countSoundingVoices() const noexcept
{
    int count = 0;
    for (const auto& v : voices)
        count += v.state != Voice::Idle && v.state != Voice::Waiting ? 1 : 0;
    return count;
}

void AuditionEngine::releaseAllVoices() noexcept
{
    for (auto& v : voices)
        v.release();
}

void AuditionEngine::processBlock (float* left, float* right, int n) noexcept
{
    if (n <= 0)
        return;
    runClipStep (n);
    renderVoices (left, right, n);
}

void AuditionEngine::runClipStep (int n) noexcept
{
    const double rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    // The audio clock, in seconds of audio processed. Waiting notes and preview stop times are
    // measured against it.
    clock += n / rate;
    startWaitingVoices();

    // A new clip is taken only when the retired slot is empty; otherwise it stays pending until
    // the message thread has freed the last retired clip.
    if (retiredClip.load (std::memory_order_acquire) == nullptr)
    {
        if (auto* taken = pendingClip.exchange (nullptr, std::memory_order_acq_rel))
        {
            if (currentClip != nullptr)
                retiredClip.store (currentClip, std::memory_order_release);
            currentClip = taken;
            nextEvent = 0;
            playing.store (false, std::memory_order_relaxed);
            releaseAllVoices();
        }
    }

    if (stopRequest.exchange (false, std::memory_order_acq_rel))
    {
        playing.store (false, std::memory_order_relaxed);
        releaseAllVoices();
    }

    // Seeks to the first event at or after the start. Events are sorted with NaN starts last,
    // which keeps partition_point valid. The compare-exchange clears only a request that is still
    // set.
    if (playRequest.load (std::memory_order_acquire))
    {
        const double start = requestedStart.load (std::memory_order_relaxed);
        nextEvent = 0;
        if (currentClip != nullptr)
        {
            const auto first = std::partition_point (currentClip->events.begin(), currentClip->events.end(),
                                                     [start] (const ClipEvent& e) { return e.startBeat < start; });
            nextEvent = (std::int32_t) (first - currentClip->events.begin());
        }
        currentBeat.store (start, std::memory_order_relaxed);
        playing.store (true, std::memory_order_relaxed);
        bool expected = true;
        playRequest.compare_exchange_strong (expected, false, std::memory_order_acq_rel);
    }

    // A preview is dropped when no voice is idle. It has no end beat and stops previewSeconds of
    // audio clock after it starts.
    if (const auto word = previewRequest.exchange (0, std::memory_order_acq_rel); word != 0)
    {
        const auto v = firstIdleVoice();
        if (v >= 0)
        {
            const auto r = PreviewRequest::unpack (word);
            startNote (v, r.pitch, r.velocity, r.program, r.bank, r.drums, previewTrack, farFuture, clock + previewSeconds);
        }
    }

    for (int v = 0; v < numVoices; ++v)
    {
        auto& stopTime = voiceStopTime[(size_t) v];
        // A stop time of 0 means "none"; a preview voice whose stop time has passed is released
        // once.
        if (voiceTrack[(size_t) v] == previewTrack && voices[(size_t) v].state != Voice::Idle
            && stopTime > 0.0 && stopTime <= clock)
        {
            voices[(size_t) v].release();
            stopTime = 0.0;
        }
    }

    if (! playing.load (std::memory_order_relaxed) || currentClip == nullptr)
        return;

    const double g = currentBeat.load (std::memory_order_relaxed);
    // The beat at the end of this block. Example: tempo 120, rate 48000, n = 480 gives 480 ×
    // 2/48000 = 0.02 beats.
    double m = g + n * (clipTempo.load (std::memory_order_relaxed) / 60.0 / rate);
    const auto length = currentClip->lengthBeats;
    // The clip wraps when looping is on, the length is positive and finite, and the block ends at
    // or past the length; the negated comparison also counts a NaN end.
    const bool wraps = clipLooping.load (std::memory_order_relaxed) && length > 0.0 && std::isfinite (length) && ! (m < length);
    startEventsBefore (g, wraps ? length : m);

    for (int v = 0; v < numVoices; ++v)
    {
        // Clip voices whose end beat falls within this block are released; preview voices are left
        // to their stop time.
        if (voices[(size_t) v].state != Voice::Idle && voiceTrack[(size_t) v] != previewTrack
            && ! (m < voiceEndBeat[(size_t) v]))
        {
            voices[(size_t) v].release();
            voiceEndBeat[(size_t) v] = farFuture;
        }
    }

    if (wraps)
    {
        // The loop's end: what still sounds ends there, and the block's rest plays from the top.
        for (int v = 0; v < numVoices; ++v)
        {
            if (voices[(size_t) v].state != Voice::Idle && voiceTrack[(size_t) v] != previewTrack)
            {
                voices[(size_t) v].release();
                voiceEndBeat[(size_t) v] = farFuture;
            }
        }
        // Example: length 4 and m = 4.02 give 0.02. fmod also handles a block that spans several
        // lengths, and a NaN result becomes 0.
        m = std::fmod (m - length, length);
        if (! (m >= 0.0))
            m = 0.0;
        nextEvent = 0;
        startEventsBefore (0.0, m);
        currentBeat.store (m, std::memory_order_relaxed);
        return;
    }

    currentBeat.store (m, std::memory_order_relaxed);

    // Without a loop, playback stops two beats after the clip's length, which leaves room for
    // releases to ring out.
    if (length > 0.0 && ! (m < length + 2.0))
    {
        playing.store (false, std::memory_order_relaxed);
        releaseAllVoices();
    }
}

void AuditionEngine::startEventsBefore (double from, double to) noexcept
{
    const auto& events = currentClip->events;
    // The loop never reads past the vector, even if eventCount disagrees with it.
    const auto count = std::min<std::int32_t> (currentClip->eventCount, (std::int32_t) events.size());

    while (nextEvent < count && events[(size_t) nextEvent].startBeat < to)
    {
        const auto& e = events[(size_t) nextEvent];
        ++nextEvent;

        // Events before the start are consumed without being played.
        if (e.startBeat < from)
            continue;
        const bool mixedTrack = e.track >= 0 && e.track < numTracks;
        if (mixedTrack && trackMuted[(size_t) e.track].load (std::memory_order_relaxed))
            continue;

        auto v = firstIdleVoice();
        // When every voice is busy, the voice at nextEvent % numVoices is taken over.
        if (v < 0)
            v = nextEvent % numVoices;

        auto velocity = e.velocity;
        if (mixedTrack)
        {
            const auto volume = trackVolume[(size_t) e.track].load (std::memory_order_relaxed);
            if (volume == 0)
                continue;
            // Example: velocity 100 at volume 50 gives 50. The result is then held to 1–127, so a
            // quiet track never turns a note silent.
            if (volume < 100)
                velocity = (int) std::clamp (std::lround ((double) velocity * volume / 100.0), -1000L, 1000L);
        }
        velocity = std::clamp (velocity, 1, 127);

        startNote (v, e.pitch, velocity, e.program, e.bank, e.drums, e.track, e.endBeat, 0.0);
    }
}

//==============================================================================
void AuditionEngine::startNote (int v, int pitch, int velocity, int program, int bankNumber, bool drums,
                                int track, double endBeat, double stopTime) noexcept
{
    if (v < 0 || v >= numVoices || bank == nullptr || ! bank->isLoaded())
        return;

    const auto* preset = bank->findPreset (program, bankNumber, drums);
    if (preset == nullptr || preset->zones.empty())
        return;

    int matched = 0;
    for (const auto& zone : preset->zones)
    {
        if (pitch >= zone.keyLow && pitch <= zone.keyHigh && velocity >= zone.velocityLow && velocity <= zone.velocityHigh)
        {
            // A note may layer up to maxZonesPerNote matching zones, and each zone takes its own
            // voice.
            zoneScratch[(size_t) matched++] = &zone;
            if (matched == maxZonesPerNote)
                break;
        }
    }

    if (matched == 0)
        return;

    for (int c = 0; c < matched; ++c)
    {
        const auto& z = *zoneScratch[(size_t) c];
        const auto* p = bank->getPreparedSample (z.sampleIndex);
        if (p == nullptr || p->data == nullptr)
        {
            // A missing sample that is not being decoded drops only that zone.
            if (! bank->isSampleComing (z.sampleIndex))
                continue;

            // The sample is being decoded: the voice holds the note and starts it when the
            // sample's first frames are there (startWaitingVoices), without ever waiting here.
            auto& voice = voices[(size_t) v];
            voice.state = Voice::Waiting;
            voice.note = pitch;
            voice.data = nullptr;
            voice.framesReady = nullptr;
            waitingZone[(size_t) v] = &z;
            waitingVelocity[(size_t) v] = velocity;
            waitingDrums[(size_t) v] = drums;
            waitingSince[(size_t) v] = clock;
        }
        else
        {
            startZone (v, z, *p, pitch, velocity, drums);
        }

        voiceTrack[(size_t) v] = track;
        voiceEndBeat[(size_t) v] = endBeat;
        voiceStopTime[(size_t) v] = stopTime;

        // The next zone goes to the next idle voice; if there is none, the remaining zones are
        // dropped.
        if (c + 1 < matched)
        {
            v = firstIdleVoice();
            if (v < 0)
                return;
        }
    }
}

void AuditionEngine::startZone (int v, const BankZone& z, const PreparedSample& sample, int pitch, int velocity, bool drums) noexcept
{
    const double rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    const auto* p = &sample;
    auto& voice = voices[(size_t) v];

    // An empty sample leaves the voice idle instead of reading from it.
    if (p->length < 1)
    {
        voice.state = Voice::Idle;
        voice.note = -1;
        return;
    }

    voice.note = pitch;
    voice.data = p->data;
    voice.length = p->length;
    const auto& ready = bank->getFramesReady (z.sampleIndex);
    // The decode counter is kept only while the sample is incomplete; renderVoice checks it once
    // per block.
    voice.framesReady = ready.load (std::memory_order_acquire) < p->length ? &ready : nullptr;
    // Loop bounds are held inside the sample. A loop shorter than 17 frames plays as a one-shot.
    voice.loopStart = p->loopStart < 0 ? 0 : std::min (p->loopStart, p->length - 1);
    voice.loopEnd = p->loopEnd <= voice.loopStart ? voice.loopStart + 1 : std::min (p->loopEnd, p->length);
    voice.looping = z.loop && (voice.loopEnd - voice.loopStart) >= 17;

    const int root = z.rootKey >= 0 ? z.rootKey : p->rootKey;
    // Tuning in semitones: fine tune and pitch correction in cents, plus coarse tune, plus the
    // key's distance from the root. Example: pitch 72 over root 60 gives 12, a ratio of 2; a 44100
    // Hz sample at 48000 then steps 1.8375 frames per sample.
    const double semitones = (double) (z.fineTune + (double) p->pitchCorrection) / 100.0
                             + (double) z.coarseTune + ((double) pitch - root);
    const double ratio = std::pow (2.0, semitones / 12.0);
    auto increment = p->sampleRate / rate * ratio;
    // Absurd tunings from a damaged bank must not turn the read position into garbage.
    if (! std::isfinite (increment) || increment < 0.0)
        increment = 0.0;
    voice.increment = std::min (increment, 1.0e9);
    voice.position = 0.0;

    // Attenuation is in dB; 20 dB scales the gain by 0.1.
    voice.gain = (float) ((velocity / 127.0) * std::pow (10.0, z.attenuation / -20.0));
    // Pan −1…1 maps to an angle of 0…π/2 for equal-power gains; centre gives about 0.707 on both
    // sides.
    const float theta = (z.pan * 0.5f + 0.5f) * 1.5707964f;
    voice.leftGain = std::cos (theta);
    voice.rightGain = std::sin (theta);

    // Melodic releases are capped at melodicReleaseCap, while drums keep their own release time.
    const double releaseCap = drums ? (double) z.release : melodicReleaseCap;
    const double releaseTime = std::min (releaseCap, (double) z.release);

    // Per-sample steps are 1/(seconds × rate); a zero time gives a step of 1, which finishes in
    // one sample. Example: a 0.01 s attack at 48000 Hz rises by 1/480 per sample.
    voice.attackStep = z.attack > 0.0f ? (float) (1.0 / (z.attack * rate)) : 1.0f;
    voice.decayRate = z.decay > 0.0f ? (float) (1.0 / (z.decay * rate)) : 1.0f;
    voice.sustain = z.sustain < 0.0f ? 0.0f : std::min (z.sustain, 1.0f);
    voice.releaseStep = releaseTime > 0.0 ? (float) (1.0 / (releaseTime * rate)) : 1.0f;
    voice.holdSamples = (std::int32_t) std::clamp ((double) z.hold * rate, 0.0, (double) std::numeric_limits<std::int32_t>::max());

    // With no attack, the voice starts at full level in Hold.
    if (z.attack > 0.0f)
    {
        voice.level = 0.0f;
        voice.state = Voice::Attack;
    }
    else
    {
        voice.level = 1.0f;
        voice.state = Voice::Hold;
    }
}

void AuditionEngine::startWaitingVoices() noexcept
{
    // A note waits for its sample's first decoded frames for at most sampleWaitSeconds of the
    // audio clock (the audio thread never waits on the decoder: it looks once a block), then
    // starts from its beginning, that much late; a sample that fails or comes later drops it.
    for (int v = 0; v < numVoices; ++v)
    {
        auto& voice = voices[(size_t) v];
        if (voice.state != Voice::Waiting)
            continue;

        // The zone pointer stored by startNote refers to the bank's preset zones.
        const auto& z = *waitingZone[(size_t) v];
        if (const auto* p = bank != nullptr ? bank->getPreparedSample (z.sampleIndex) : nullptr; p != nullptr && p->data != nullptr)
        {
            startZone (v, z, *p, voice.note, waitingVelocity[(size_t) v], waitingDrums[(size_t) v]);
        }
        else if (bank == nullptr || clock - waitingSince[(size_t) v] > sampleWaitSeconds || ! bank->isSampleComing (z.sampleIndex))
        {
            voice.state = Voice::Idle;
            voice.note = -1;
        }
    }
}

//==============================================================================
void AuditionEngine::renderVoices (float* left, float* right, int n) noexcept
{
    for (auto& voice : voices)
        if (voice.state != Voice::Idle && voice.data != nullptr)
            renderVoice (voice, left, right, n);
}

namespace
{
// The inner loop is built twice, for AVX2 machines (four positions and a gather at a time) and
// for any x86-64, and the loader picks one. Sanitizer builds keep the single plain version.
#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__) && ! defined(__SANITIZE_ADDRESS__) \
    && ! defined(__SANITIZE_THREAD__)
 #define QUARVEL_VECTOR_CLONES __attribute__ ((target_clones ("avx2", "default")))
#else
 #define QUARVEL_VECTOR_CLONES
#endif

/** One run of samples in which the envelope is a single linear segment and the read position
    neither wraps nor ends. Positions and levels are computed from the run's start rather than
    accumulated, which keeps the iterations independent so the compiler can vectorise them. */
static_assert (std::endian::native == std::endian::little, "the voice loop reads two frames as one little-endian word");

// The run's precondition is that every position stays below the position limit, so frames i and i
// + 1 exist. Sample j uses the level after j + 1 steps, held between low and high, which matches
// stepsUntil's at(j).
template <bool mono>
inline void renderRunBody (const std::int16_t* data, double p0, double increment, float level0, float step, float low, float high,
                           float leftGain, float rightGain, float* __restrict left, float* __restrict right, int k) noexcept
{
    for (int j = 0; j < k; ++j)
    {
        const double p = p0 + (double) j * increment;
        const int i = (int) p; // a run never reaches past length − 1, so this fits
        const float frac = (float) (p - (double) i);

        // Frames i and i + 1 in one 32-bit load (little-endian: frame i is the low half), which
        // the vectorised loop turns into one gather for both.
        std::uint32_t pair;
        std::memcpy (&pair, data + i, sizeof pair);
        // Shifting left and then arithmetically right sign-extends the low 16 bits; the high frame
        // needs only the arithmetic shift.
        const auto a = (float) ((std::int32_t) (pair << 16) >> 16);
        const auto b = (float) ((std::int32_t) pair >> 16);

        const float level = std::min (std::max (level0 + (float) (j + 1) * step, low), high);
        const float value = (a + (b - a) * frac) * level;

        if constexpr (mono)
        {
            left[j] += value * leftGain + value * rightGain; // a mono output carries both sides
        }
        else
        {
            left[j] += value * leftGain;
            right[j] += value * rightGain;
        }
    }
}

QUARVEL_VECTOR_CLONES
void renderRunStereo (const std::int16_t* data, double p0, double increment, float level0, float step, float low, float high,
                      float leftGain, float rightGain, float* __restrict left, float* __restrict right, int k) noexcept
{
    renderRunBody<false> (data, p0, increment, level0, step, low, high, leftGain, rightGain, left, right, k);
}

QUARVEL_VECTOR_CLONES
void renderRunMono (const std::int16_t* data, double p0, double increment, float level0, float step, float low, float high,
                    float leftGain, float rightGain, float* __restrict out, int k) noexcept
{
    renderRunBody<true> (data, p0, increment, level0, step, low, high, leftGain, rightGain, out, nullptr, k);
}

/** Asks for the cache lines of frames first…last (bounded) ahead of their use. */
inline void prefetchFrames (const std::int16_t* data, std::int64_t first, std::int64_t last) noexcept
{
    // 32 frames per 64-byte line, and at most 32 lines (1024 frames) ahead.
    constexpr std::int64_t framesPerLine = 64 / (std::int64_t) sizeof (std::int16_t);
    constexpr std::int64_t maxLines = 32;
    last = std::min (last, first + maxLines * framesPerLine);
    for (auto i = first; i <= last; i += framesPerLine)
        __builtin_prefetch (data + i);
    // Also fetches the last frame, which the stride may have stepped over.
    __builtin_prefetch (data + last);
}
} // namespace

void AuditionEngine::renderVoice (Voice& voice, float* left, float* right, int n) noexcept
{
    if (voice.framesReady != nullptr)
    {
        // The sample is still being decoded (many times faster than it plays). A voice that
        // would read past the frames decoded so far is held silent for the block and goes on
        // where it was once they are there.
        const auto ready = voice.framesReady->load (std::memory_order_acquire);
        if (ready >= voice.length)
        {
            voice.framesReady = nullptr;
        }
        else
        {
            // Two frames of margin cover the interpolation partner. In a loop, reading never goes
            // past loopEnd, because the position wraps there.
            auto furthest = voice.position + voice.increment * (double) n + 2.0;
            if (voice.looping)
                furthest = std::min (furthest, (double) voice.loopEnd + 2.0);
            if ((double) ready < std::min (furthest, (double) voice.length))
                return;
        }
    }

    auto state = voice.state;
    float level = voice.level;
    double position = voice.position;
    auto holdSamples = voice.holdSamples;
    const double increment = voice.increment;
    const std::int16_t* data = voice.data;
    const auto length = voice.length;
    const bool looping = voice.looping;
    const auto loopStart = voice.loopStart, loopEnd = voice.loopEnd;
    // The frames' full scale (32768, a power of two, so the scaling is exact) rides on the gains.
    constexpr float frameScale = 1.0f / 32768.0f;
    // Velocity, pan and the 1/32768 full scale are folded into one gain per side.
    const float leftGain = voice.gain * voice.leftGain * frameScale;
    const float rightGain = voice.gain * voice.rightGain * frameScale;
    // One buffer passed as both sides means mono output.
    const bool mono = left == right;
    // No sample within a run may reach this position: loopEnd, or the last frame, for a loop; the
    // last frame for a one-shot.
    const double positionLimit = looping ? std::min<double> (loopEnd, length - 1) : (double) (length - 1);

    int done = 0;
    while (done < n)
    {
        const int remaining = n - done;

        // The envelope's run: how many samples until its state changes (inclusive).
        int envelopeRun = remaining;
        float step = 0.0f, low = 0.0f, high = 1.0f;
        switch (state)
        {
            case Voice::Attack:
                step = voice.attackStep;
                // The attack run ends on the sample that reaches full level.
                envelopeRun = stepsUntil (level, step, 1.0f, remaining, [] (float l) { return l >= 1.0f; });
                break;
            case Voice::Hold:
                // At least one sample, so a zero hold still moves the voice on to Decay.
                envelopeRun = std::max (holdSamples, 1);
                low = high = level;
                break;
            case Voice::Decay:
                // Slope (1 − sustain) × decayRate per sample, so falling from 1 to the sustain
                // level takes the zone's decay time.
                step = -(1.0f - voice.sustain) * voice.decayRate;
                low = voice.sustain;
                high = level;
                envelopeRun = stepsUntil (level, step, voice.sustain, remaining, [s = voice.sustain] (float l) { return l <= s; });
                break;
            case Voice::Release:
            {
                step = -voice.releaseStep;
                high = level;
                // The run stops one sample before silence; a voice already silent on the next
                // sample goes idle without rendering.
                const auto silentAt = stepsUntil (level, step, 0.0f, remaining, [] (float l) { return l <= 0.0f; });
                if (silentAt == 1)
                {
                    state = Voice::Idle;
                    break;
                }
                envelopeRun = silentAt - 1;
                break;
            }
            default:
                low = high = level;
                break;
        }

        if (state == Voice::Idle)
            break;

        // The read position: the end of a one-shot sample, or the jump back into the loop.
        auto i = (std::int64_t) position;
        // At the end a one-shot ends, and a loop jumps back to loopStart keeping its fractional
        // part.
        if (i >= length - 1)
        {
            if (! looping)
            {
                state = Voice::Idle;
                break;
            }
            position = position - (double) i + loopStart;
        }

        int positionRun = remaining;
        if (increment > 0.0 && position + (double) remaining * increment >= positionLimit)
        {
            // Counts the samples whose positions stay below the limit. Example: position 10,
            // increment 2, limit 15 give ceil(2.5) = 3, that is positions 10, 12 and 14.
            auto c = (int) std::clamp (std::ceil ((positionLimit - position) / increment), 0.0, (double) remaining);
            while (c > 0 && position + (double) (c - 1) * increment >= positionLimit)
                --c;
            while (c < remaining && position + (double) c * increment < positionLimit)
                ++c;
            // At least one sample, so the loop always makes progress.
            positionRun = std::max (c, 1);
        }

        const int k = std::min ({ remaining, envelopeRun, positionRun });

        if (mono)
            renderRunMono (data, position, increment, level, step, low, high, leftGain, rightGain, left + done, k);
        else
            renderRunStereo (data, position, increment, level, step, low, high, leftGain, rightGain, left + done, right + done, k);

        // A run that reaches its envelope boundary moves to the next state with the exact target
        // level; a shorter run only advances the level.
        switch (state)
        {
            case Voice::Attack:
                if (k == envelopeRun)
                {
                    level = 1.0f;
                    state = Voice::Hold;
                }
                else level = std::min (level + (float) k * step, 1.0f);
                break;
            case Voice::Hold:
                holdSamples -= k;
                if (k == envelopeRun) state = Voice::Decay;
                break;
            case Voice::Decay:
                if (k == envelopeRun)
                {
                    level = voice.sustain;
                    state = Voice::Sustain;
                }
                else level = std::max (level + (float) k * step, voice.sustain);
                break;
            case Voice::Release:
                // No clamp is needed here: the next run finds silence and the voice goes idle.
                level += (float) k * step;
                break;
            default:
                break;
        }

        position += (double) k * increment;
        // Wraps a loop by its length, the same wrap used above.
        if (looping && position >= loopEnd)
            position -= (loopEnd - loopStart);

        done += k;
    }

    if (state == Voice::Idle)
    {
        voice.note = -1;
    }
    else if (increment > 0.0)
    {
        // A voice reads only a few cache lines per block, too few for the hardware prefetcher to
        // follow, so the next block's frames are requested now and are in cache by then.
        const auto first = (std::int64_t) position;
        // The frames the next block will read; in a loop, the part past the end is fetched from
        // loopStart.
        const auto last = (std::int64_t) (position + increment * (double) n) + 1;
        const auto end = (std::int64_t) positionLimit + 1;
        prefetchFrames (data, first, std::min (last, end));
        if (looping && last > end)
            prefetchFrames (data, loopStart, std::min (loopStart + (last - end), end));
    }
    // The working copies are written back once per block.
    voice.state = state;
    voice.level = level;
    voice.position = position;
    voice.holdSamples = holdSamples;
}

void AuditionEngine::limitOutput (float* const* channels, int numChannels, int n) noexcept
{
    if (n <= 0)
        return;

    // One gain for all channels, taken from the loudest sample of any channel, keeps the balance
    // between the sides.
    float peak = 0.0f;
    for (int c = 0; c < numChannels; ++c)
    {
        const auto range = juce::FloatVectorOperations::findMinAndMax (channels[c], n);
        peak = std::max ({ peak, std::abs (range.getStart()), std::abs (range.getEnd()) });
    }

    if (peak > outputCeiling)
    {
        // Rounding must not leave the loudest sample a hair above the ceiling.
        float gain = outputCeiling / peak;
        // Steps the gain down by the smallest float until the scaled peak is no longer above the
        // ceiling.
        while (peak * gain > outputCeiling)
            gain = std::nextafter (gain, 0.0f);
        for (int c = 0; c < numChannels; ++c)
            juce::FloatVectorOperations::multiply (channels[c], gain, n);
    }
}
} // namespace quarvel
