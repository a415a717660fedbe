#include "services/WebRequest.h"

#include "platform/HttpTransport.h"
#include "services/KeyEchoScrubber.h"
#include "services/Log.h"
#include "services/ModelListSlimming.h"
#include "services/StreamedBodyText.h"
#include "services/WebRequestPreparation.h"
#include "services/WebRequestRegistry.h"

namespace quarvel
{
namespace
{
juce::String errorText (const juce::String& message)
{
    // The messages hold nothing that JSON would escape.
    return "{\"error\":{\"message\":\"" + message + "\"}}";
}

HttpTransport::Request transportRequestFor (const PreparedWebRequest& prepared)
{
    HttpTransport::Request request;
    request.url = prepared.url;
    request.command = prepared.method.isNotEmpty() ? prepared.method : juce::String ("GET");
    request.headerLines = prepared.headerLines;
    if (prepared.body.isNotEmpty())
        request.body.append (prepared.body.toRawUTF8(), prepared.body.getNumBytesAsUTF8());
    request.timeoutMs = connectionTimeoutMsFor (prepared.timeoutMs);
    return request;
}

// Removes the transport from the registry on every way out, before the transport itself goes,
// so that an abort can never reach a transport that is gone.
struct Registration
{
    Registration (const juce::String& id, HttpTransport& t) : requestId (id), transport (t) {}
    ~Registration() { unregisterActiveRequest (requestId, transport); }

    const juce::String& requestId;
    HttpTransport& transport;
};

// A key sent with the request never comes back, whether the service echoes it, quotes it or
// encodes it.
KeyEchoScrubber scrubberFor (const PreparedWebRequest& prepared)
{
    std::vector<KeyEchoScrubber::Key> keys;
    for (const auto& key : prepared.insertedKeys)
        keys.push_back ({ key.value, key.reference });
    return KeyEchoScrubber (keys);
}

juce::DynamicObject* replyHeaders (const KeyEchoScrubber& scrubber, const HttpTransport& transport)
{
    auto* headers = new juce::DynamicObject();
    for (const auto& [name, value] : transport.getResponseHeaders())
        headers->setProperty (scrubber.scrub (name).toLowerCase(), scrubber.scrub (value));
    return headers;
}

enum class BodyEnd
{
    whole,
    cancelled,
    cutShort,
    tooLarge
};

/** Reads the body a chunk at a time into onChunk until it ends; onChunk saying no (the page
    cancelled or is gone) ends it as cancelled. Runs on the request's own thread. */
template <typename OnChunk>
BodyEnd readBody (HttpTransport& transport, const juce::String& requestId, OnChunk&& onChunk)
{
    const auto cancelled = [&] { return isRequestCancelled (requestId) || transport.wasCancelled(); };
    juce::HeapBlock<char> chunk (webReadChunkBytes);
    size_t received = 0;

    while (! transport.isExhausted())
    {
        if (cancelled())
            return BodyEnd::cancelled;

        const auto got = transport.read (chunk.get(), webReadChunkBytes);
        if (got < 0)
            return cancelled() ? BodyEnd::cancelled : BodyEnd::cutShort;
        if (got == 0)
            break;

        received += (size_t) got;
        if (received > maxResponseBytes)
            return BodyEnd::tooLarge;

        if (! onChunk (chunk.get(), (size_t) got))
            return BodyEnd::cancelled;
    }
    return cancelled() ? BodyEnd::cancelled : BodyEnd::whole;
}

juce::var cancelledReply (const PreparedWebRequest& prepared, const juce::String& displayHost)
{
    log ("debug", "http " + prepared.method + " " + displayHost + " cancelled");
    return makeCancelledReply (prepared.requestId);
}

juce::var tooLargeReply (const PreparedWebRequest& prepared, const juce::String& displayHost)
{
    forgetCancelledRequest (prepared.requestId);
    log ("warn", "http " + displayHost + " sent more than " + juce::String (maxResponseBytes / 1048576) + " MB; stopped reading");
    return makeHttpReply (413, errorText ("The server sent far more data than any reply should contain, so Quarvel stopped reading it."));
}

/** Reads the whole body into one reply, as "http" answers. */
juce::var bufferedReply (const PreparedWebRequest& prepared, const juce::String& displayHost, HttpTransport& transport)
{
    const auto& id = prepared.requestId;
    const auto status = transport.getStatusCode();

    juce::MemoryOutputStream block;
    switch (readBody (transport, id, [&] (const char* data, size_t size) { return block.write (data, size); }))
    {
        case BodyEnd::whole:
            break;
        case BodyEnd::cancelled:
            return cancelledReply (prepared, displayHost);
        case BodyEnd::tooLarge:
            return tooLargeReply (prepared, displayHost);
        case BodyEnd::cutShort:
            // A body cut short is never passed on as if it were whole.
            forgetCancelledRequest (id);
            return makeHttpReply (0, "Could not reach " + displayHost);
    }
    forgetCancelledRequest (id);

    auto text = juce::String::createStringFromData (block.getData(), (int) block.getDataSize());
    block.reset();

    const auto n = text.length();
    if (n > maxReplyChars)
    {
        const auto slim = slimModelList (text);
        const auto slimChars = slim.length();
        if (slim.isNotEmpty() && slimChars <= maxReplyChars)
        {
            log ("info", "http " + displayHost + " model list slimmed from " + juce::String (n / 1024) + " KB to "
                             + juce::String (slimChars / 1024) + " KB");
            text = slim;
        }
        else
        {
            log ("warn", "http " + displayHost + " returned " + juce::String (n) + " chars, over the "
                             + juce::String (maxReplyChars) + " limit");
            return makeHttpReply (413, errorText ("The response was " + juce::String (n / 1024)
                                                  + " KB, which is too large to pass into the plugin UI. "
                                                  + "Type the model ID by hand instead of listing them."));
        }
    }

    const auto scrubber = scrubberFor (prepared);
    auto* reply = new juce::DynamicObject();
    reply->setProperty ("status", status);
    reply->setProperty ("headers", replyHeaders (scrubber, transport));
    reply->setProperty ("body", scrubber.scrub (text));
    log ("debug", "http " + prepared.method + " " + displayHost + " -> " + juce::String (status));
    return reply;
}

/** Hands a successful response's body to sink as it arrives; see streamWebRequest. */
juce::var streamedReply (const PreparedWebRequest& prepared, const juce::String& displayHost, HttpTransport& transport,
                         const WebStreamSink& sink)
{
    const auto& id = prepared.requestId;

    // Echoed keys come out in every form even when split across reads (the scrubber holds back
    // a tail that could begin one), and no piece ends inside a character.
    auto scrubber = scrubberFor (prepared);
    StreamedBodyText text ({});
    const auto textOf = [&] (const char* data, size_t size) {
        if (! scrubber.hasKeys())
            return text.add (data, size);
        const auto scrubbed = scrubber.feed (std::string_view (data, size));
        return text.add (scrubbed.data(), scrubbed.size());
    };

    int pieces = 0;
    const auto pass = [&] (const juce::String& piece) {
        if (piece.isEmpty())
            return true;
        ++pieces;
        return sink (piece);
    };

    // What arrived before a break is the page's already; the reply says the rest never came.
    const auto end = readBody (transport, id, [&] (const char* data, size_t size) { return pass (textOf (data, size)); });
    if (end == BodyEnd::cancelled)
        return cancelledReply (prepared, displayHost);
    if (end == BodyEnd::tooLarge)
        return tooLargeReply (prepared, displayHost);
    const auto cutShort = end == BodyEnd::cutShort;

    const auto rest = scrubber.hasKeys() ? scrubber.finish() : std::string();
    if (isRequestCancelled (id) || transport.wasCancelled() || ! pass (text.add (rest.data(), rest.size()) + text.finish()))
        return cancelledReply (prepared, displayHost);
    forgetCancelledRequest (id);

    auto* reply = new juce::DynamicObject();
    reply->setProperty ("status", transport.getStatusCode());
    reply->setProperty ("headers", replyHeaders (scrubber, transport));
    reply->setProperty ("body", juce::String());
    reply->setProperty ("chunks", pieces);
    if (cutShort)
        reply->setProperty ("incomplete", true);
    log ("debug", "http " + prepared.method + " " + displayHost + " -> " + juce::String (transport.getStatusCode())
                      + (cutShort ? " streamed, cut short" : " streamed"));
    return reply;
}

/** Connects, then reads the body whole or, for a successful response when sink is given, as a stream. */
juce::var readReply (const PreparedWebRequest& prepared, const juce::String& displayHost, HttpTransport& transport,
                     const WebStreamSink* sink)
{
    const auto& id = prepared.requestId;

    if (! transport.connect() || transport.isError())
    {
        if (isRequestCancelled (id) || transport.wasCancelled())
            return makeCancelledReply (id);
        forgetCancelledRequest (id);
        return makeHttpReply (0, "Could not reach " + displayHost);
    }

    // An error answer is short and read whole, so the page reads it as it reads any other.
    const auto status = transport.getStatusCode();
    if (sink != nullptr && status >= 200 && status < 300)
        return streamedReply (prepared, displayHost, transport, *sink);
    return bufferedReply (prepared, displayHost, transport);
}

juce::var runWebRequest (const juce::var& request, const WebStreamSink* sink)
{
    auto preparation = prepareWebRequest (request);
    if (auto* refusal = std::get_if<juce::var> (&preparation))
        return *refusal;

    const auto& prepared = std::get<PreparedWebRequest> (preparation);
    // Only the host name, never the path, query, port or anything the page wrote into them,
    // enters logs and messages.
    const auto displayHost = juce::URL (prepared.url).getDomain();

    HttpTransport transport (transportRequestFor (prepared));

    if (! registerActiveRequest (prepared.requestId, transport))
        return makeCancelledReply (prepared.requestId);

    const Registration registration (prepared.requestId, transport);
    return readReply (prepared, displayHost, transport, sink);
}
} // namespace

juce::var sendWebRequest (const juce::var& request)
{
    return runWebRequest (request, nullptr);
}

juce::var streamWebRequest (const juce::var& request, const WebStreamSink& sink)
{
    return runWebRequest (request, &sink);
}
} // namespace quarvel
