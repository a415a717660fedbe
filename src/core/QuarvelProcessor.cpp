/*
 * Implements the plug-in instance. processBlock clears the output and lets the audition engine
 * render and limit it. While capture is armed it passes the incoming MIDI to the capture recorder,
 * and it then reads the host's play head into HostInfo, which the message-thread snapshot and
 * capture methods read back. Saved state is a small JSON text holding the version and the session
 * id, and every read and write of the id goes through one lock.
 */
#include "core/QuarvelProcessor.h"
#include "editor/QuarvelEditor.h"
#include "services/JsonText.h"
#include "services/Log.h"

namespace quarvel
{
QuarvelProcessor::QuarvelProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    log ("info", "Quarvel " + juce::String (versionString) + " loaded in " + hostDescription());

    // Without a bank every audition request stays silent; everything else works the same.
    if (bank.searchAndLoad())
        engine.setBank (&bank);
}

QuarvelProcessor::~QuarvelProcessor() = default;

juce::String QuarvelProcessor::hostDescription()
{
    return juce::PluginHostType().getHostDescription();
}

juce::AudioProcessorEditor* QuarvelProcessor::createEditor()
{
    return new QuarvelEditor (*this);
}

bool QuarvelProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono();
}

void QuarvelProcessor::prepareToPlay (double sampleRate, int)
{
    // A host that reports no positive rate gets 44100 Hz, so the recorder's beats-per-sample never
    // divides by zero or turns negative.
    const auto rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    capture.setSampleRate (rate);
    engine.prepare (rate);
}

void QuarvelProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;

    // The buffer is cleared first so that nothing the host left in it reaches the output.
    buffer.clear();

    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();
    if (numSamples > 0 && numChannels > 0)
    {
        // A mono output receives both sides of the stereo signal.
        auto* left = buffer.getWritePointer (0);
        auto* right = numChannels > 1 ? buffer.getWritePointer (1) : left;
        engine.processBlock (left, right, numSamples);
        AuditionEngine::limitOutput (buffer.getArrayOfWritePointers(), numChannels, numSamples);
    }

    if (capture.isArmed())
        capture.recordBlock (midi, buffer.getNumSamples(), hostInfo.bpm.load (std::memory_order_relaxed));

    readPlayHead();
    // The MIDI buffer is left as it came: the host's MIDI passes through unchanged.
}

void QuarvelProcessor::readPlayHead() noexcept
{
    auto* hostPlayHead = getPlayHead();
    if (hostPlayHead == nullptr)
        return;

    const auto position = hostPlayHead->getPosition();
    if (! position.hasValue())
        return;

    // Only the fields the host supplies are stored. A missing tempo or signature keeps the last
    // value, which starts at 120 and 4/4.
    if (const auto bpm = position->getBpm())
        hostInfo.bpm.store (*bpm, std::memory_order_relaxed);

    if (const auto sig = position->getTimeSignature())
    {
        hostInfo.timeSigNumerator.store (sig->numerator, std::memory_order_relaxed);
        hostInfo.timeSigDenominator.store (sig->denominator, std::memory_order_relaxed);
    }

    hostInfo.playing.store (position->getIsPlaying(), std::memory_order_relaxed);
    // This is stored last, with release, so a reader that acquires valid as true also sees the
    // stores above.
    hostInfo.valid.store (true, std::memory_order_release);
}

//==============================================================================
void QuarvelProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("version", versionString);
    object->setProperty ("sessionId", getSessionId());

    const auto text = juce::JSON::toString (juce::var (object));
    destData.reset();
    destData.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
    // The trailing zero lets setStateInformation find the text's end by scanning for the first
    // zero byte.
    destData.append ("", 1); // one trailing zero byte
}

void QuarvelProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    const auto* bytes = static_cast<const char*> (data);
    const auto length = (size_t) sizeInBytes;
    // The text runs to the first zero byte, or to the end of the blob if it has none.
    const auto textLength = (int) (std::find (bytes, bytes + length, '\0') - bytes);

    juce::String restored;

    // Text that is not valid UTF-8 cannot be JSON; it restores the empty id like any bad blob.
    if (juce::CharPointer_UTF8::isValidString (bytes, textLength))
    {
        juce::var parsed;
        if (parseJson (juce::String::fromUTF8 (bytes, textLength), parsed))
            if (auto* object = parsed.getDynamicObject())
                if (object->hasProperty ("sessionId"))
                    restored = object->getProperty ("sessionId").toString();
    }

    // Every failure path leaves restored empty, so a bad blob clears the id. A 300-character id
    // comes back as its first 128 characters.
    setSessionId (restored.substring (0, maxSessionIdLength));
}

juce::String QuarvelProcessor::getSessionId() const
{
    const juce::ScopedLock lock (sessionLock);
    return sessionId;
}

void QuarvelProcessor::setSessionId (const juce::String& newId)
{
    const juce::ScopedLock lock (sessionLock);
    sessionId = newId;
}

//==============================================================================
juce::var QuarvelProcessor::collectCapturedNotes()
{
    juce::Array<juce::var> notes;

    // collect drains the recorder, so a second call made at once returns no notes. The generation
    // stamp is not passed on.
    for (const auto& note : capture.collect())
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("pitch", note.pitch);
        object->setProperty ("velocity", note.velocity);
        object->setProperty ("start", note.start);
        object->setProperty ("duration", note.duration);
        notes.add (juce::var (object));
    }

    auto* result = new juce::DynamicObject();
    result->setProperty ("capturing", capture.isArmed());
    result->setProperty ("notes", notes);
    // The tempo is the host's current one, not the tempo at which the notes were played.
    result->setProperty ("tempo", hostInfo.bpm.load (std::memory_order_relaxed));
    return juce::var (result);
}

juce::var QuarvelProcessor::getHostSnapshot() const
{
    // Until a host position has arrived, bpm and timeSig are null, while isPlaying still reports
    // the stored false.
    const auto valid = hostInfo.valid.load (std::memory_order_acquire);

    auto* object = new juce::DynamicObject();
    object->setProperty ("bpm", valid ? juce::var (hostInfo.bpm.load()) : juce::var());

    if (valid)
    {
        // The two signature fields are loaded separately, so they may come from neighbouring
        // blocks.
        juce::Array<juce::var> sig { hostInfo.timeSigNumerator.load(), hostInfo.timeSigDenominator.load() };
        object->setProperty ("timeSig", sig);
    }
    else
    {
        object->setProperty ("timeSig", juce::var());
    }

    object->setProperty ("isPlaying", hostInfo.playing.load());
    object->setProperty ("hostName", hostDescription());
    return juce::var (object);
}
} // namespace quarvel
