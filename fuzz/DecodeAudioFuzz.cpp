// "decodeAudio" through the Bridge on arbitrary file bytes: the bytes are sent as base64, the way
// the page sends them, and the reply must be a well-formed envelope whose samples match "frames".
#include "bridge/Base64Text.h"
#include "bridge/Bridge.h"

#include <juce_events/juce_events.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace
{
struct Setup
{
    juce::ScopedJuceInitialiser_GUI juce;
    quarvel::Bridge bridge;
};

Setup& setup()
{
    static auto* s = new Setup(); // lives for the whole run; the fuzzer exits without teardown
    return *s;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& s = setup();

    auto payload = std::make_unique<juce::DynamicObject>();
    payload->setProperty ("base64", quarvel::Base64Text::encode (data, size));
    const auto payloadText = juce::JSON::toString (juce::var (payload.release()), true);

    std::mutex mutex;
    std::condition_variable answered;
    juce::String reply;
    bool done = false;

    s.bridge.invoke ("decodeAudio", payloadText, [&] (const juce::String& text) {
        const std::lock_guard<std::mutex> lock (mutex);
        reply = text;
        done = true;
        answered.notify_all();
    });

    {
        std::unique_lock<std::mutex> lock (mutex);
        if (! answered.wait_for (lock, std::chrono::seconds (60), [&] { return done; }))
            __builtin_trap();
    }

    // A short header may claim minutes of audio; such replies run to tens of megabytes, so their
    // shape is checked by hand rather than with the (slow) JSON parser.
    const juce::String prefix = R"({"result": {"base64": ")";

    if (! reply.startsWith (prefix))
    {
        const auto envelope = juce::JSON::parse (reply);
        const auto code = envelope["error"]["code"].toString();
        if (code != "unsupported" && code != "bad_request" && code != "too_large")
            __builtin_trap();
        return 0;
    }

    const auto* text = reply.toRawUTF8();
    const auto length = reply.getNumBytesAsUTF8();
    const auto base64End = std::strchr (text + prefix.length(), '"');
    if (base64End == nullptr)
        __builtin_trap();

    const auto tail = juce::JSON::parse (juce::String ("{\"base64\": \"\"") + juce::String (base64End + 1, (size_t) (text + length - base64End - 1)).dropLastCharacters (1));
    const auto frames = (juce::int64) tail["frames"];
    const auto encodedLength = (size_t) (base64End - (text + prefix.length()));

    if (frames <= 0 || frames > 13230000 || encodedLength != quarvel::Base64Text::encodedLength ((size_t) frames * 4)
        || ! ((double) tail["sampleRate"] > 0.0))
        __builtin_trap();

    return 0;
}
