// The page's message envelope as the web helper delivers it: arbitrary bytes must be read or
// refused without fault, and whatever is read must read the same again once written back as
// JSON, so the reader and the page's script agree on what a message says.
#include "services/JsonText.h"
#include "webview/PageMessage.h"

#include <cstdint>
#include <cstdlib>

namespace
{
juce::String envelopeOf (const quarvel::PageMessage& m)
{
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("name", m.functionName);
    payload->setProperty ("params", m.params);
    payload->setProperty ("resultId", m.resultId);
    payload->setProperty ("url", m.url);
    payload->setProperty ("newWindow", m.newWindow);

    auto* message = new juce::DynamicObject();
    message->setProperty ("eventId", m.eventId);
    message->setProperty ("payload", juce::var (payload));
    return quarvel::writeJson (juce::var (message));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto first = quarvel::readPageMessage (reinterpret_cast<const char*> (data), size);
    if (! first)
        return 0;

    const auto again = quarvel::readPageMessage (envelopeOf (*first));
    if (! again || again->eventId != first->eventId || again->functionName != first->functionName
        || again->url != first->url || again->newWindow != first->newWindow
        || again->params.size() != first->params.size())
        std::abort();

    for (int i = 0; i < first->params.size(); ++i)
        if (again->params[i].toString() != first->params[i].toString())
            std::abort();
    return 0;
}
