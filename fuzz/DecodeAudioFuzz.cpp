// "decodeAudio" through the Bridge on arbitrary file bytes: the bytes are sent as base64, the way
// the page sends them, and the reply must be a well-formed envelope whose samples match "frames".
#include "bridge/Base64Text.h"
#include "bridge/Bridge.h"

#include <juce_events/juce_events.h>

#include <condition_variable>
#include <cstdint>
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
    static auto* s = new Setup();  // lives for the whole run; the fuzzer exits without teardown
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

    s.bridge.invoke ("decodeAudio", payloadText, [&] (const juce::String& text)
    {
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

    const auto envelope = juce::JSON::parse (reply);

    if (envelope["error"].isObject())
    {
        const auto code = envelope["error"]["code"].toString();
        if (code != "unsupported" && code != "bad_request" && code != "too_large")
            __builtin_trap();
        return 0;
    }

    const auto frames = (juce::int64) envelope["result"]["frames"];
    const auto samples = quarvel::Base64Text::decode (envelope["result"]["base64"].toString());

    if (! samples || frames <= 0 || frames > 13230000 || (juce::int64) samples->getSize() != frames * 4)
        __builtin_trap();

    return 0;
}
