#include "editor/ReplyDelivery.h"
#include "services/Log.h"
#include "webview/PipeFrameDecoder.h"

namespace quarvel
{
// The page's largest call must fit through the helper's pipe, with room for its name and id.
static_assert (Bridge::largestPayloadBytes + 1024u * 1024u <= maxFromHelperFrameBytes);

ReplyDelivery::Call ReplyDelivery::readArguments (const juce::Array<juce::var>& args)
{
    Call call;
    if (args.size() > 0)
        call.method = args[0].toString();
    if (args.size() > 1)
        call.payload = args[1].toString();
    return call;
}

juce::String ReplyDelivery::wrap (const juce::String& reply)
{
    if (reply.length() <= longestPlainReply)
        return reply;
    return "qvb64:" + juce::Base64::toBase64 (reply.toRawUTF8(), reply.getNumBytesAsUTF8());
}

std::function<void (const juce::String&)> ReplyDelivery::makeReply (Completion completion,
                                                                    const juce::String& method,
                                                                    Liveness alive)
{
    // The completion belongs to the web view: it is moved out on the one call and only ever
    // run on the message thread.
    auto shared = std::make_shared<Completion> (std::move (completion));

    return [shared, method, alive] (const juce::String& reply) {
        // The name is the page's text and has no length limit of its own; no real one is this long.
        log ("debug", "bridge " + oneLine (method.substring (0, 64)) + " -> reply " + juce::String (reply.length()) + " chars");

        auto deliver = [shared, text = wrap (reply), alive] {
            if (alive == nullptr || ! alive->load() || *shared == nullptr)
                return;
            auto complete = std::move (*shared);
            *shared = nullptr;
            complete (text);
        };

        if (juce::MessageManager::existsAndIsCurrentThread())
        {
            deliver();
            return;
        }

        // When the message system is shutting down the post fails and the reply is dropped.
        if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
            juce::MessageManager::callAsync (std::move (deliver));
    };
}

void ReplyDelivery::invoke (Bridge& bridge, const juce::Array<juce::var>& args, Completion completion, Liveness alive)
{
    const auto call = readArguments (args);
    bridge.invoke (call.method, call.payload, makeReply (std::move (completion), call.method, std::move (alive)));
}
} // namespace quarvel
