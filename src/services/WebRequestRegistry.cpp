#include "services/WebRequestRegistry.h"

#include "platform/HttpTransport.h"
#include "services/WebRequest.h"
#include "services/WebRequestPreparation.h"

#include <map>
#include <utility>

namespace quarvel
{
namespace
{
struct Registry
{
    juce::CriticalSection requestRegistryLock;
    juce::StringArray cancelledRequestIds;
    // A multimap, so that two running requests that share an id are both reached by its abort.
    std::multimap<juce::String, HttpTransport*> activeRequests;
};

// Built on first use and never destroyed, so a request still ending while the process exits
// never finds it gone.
Registry& registry()
{
    static auto* instance = new Registry();
    return *instance;
}
} // namespace

bool isRequestCancelled (const juce::String& requestId)
{
    if (requestId.isEmpty())
        return false;

    auto& r = registry();
    const juce::ScopedLock lock (r.requestRegistryLock);
    return r.cancelledRequestIds.contains (requestId);
}

void forgetCancelledRequest (const juce::String& requestId)
{
    if (requestId.isEmpty())
        return;

    auto& r = registry();
    const juce::ScopedLock lock (r.requestRegistryLock);
    r.cancelledRequestIds.removeString (requestId);
}

juce::var makeCancelledReply (const juce::String& requestId)
{
    forgetCancelledRequest (requestId);
    auto reply = makeHttpReply (0, "Cancelled.");
    reply.getDynamicObject()->setProperty ("cancelled", true);
    return reply;
}

bool registerActiveRequest (const juce::String& requestId, HttpTransport& transport)
{
    auto& r = registry();
    const juce::ScopedLock lock (r.requestRegistryLock);
    if (requestId.isNotEmpty() && r.cancelledRequestIds.contains (requestId))
        return false;

    r.activeRequests.emplace (requestId, &transport);
    return true;
}

void unregisterActiveRequest (const juce::String& requestId, HttpTransport& transport)
{
    auto& r = registry();
    const juce::ScopedLock lock (r.requestRegistryLock);
    const auto [first, last] = r.activeRequests.equal_range (requestId);
    for (auto it = first; it != last; ++it)
    {
        if (it->second == &transport)
        {
            r.activeRequests.erase (it);
            return;
        }
    }
}

int countActiveRequests()
{
    auto& r = registry();
    const juce::ScopedLock lock (r.requestRegistryLock);
    return (int) r.activeRequests.size();
}

int countCancelledRequestIds()
{
    auto& r = registry();
    const juce::ScopedLock lock (r.requestRegistryLock);
    return r.cancelledRequestIds.size();
}

void abortRequest (const juce::String& requestId)
{
    if (requestId.isEmpty())
        return;

    auto& r = registry();
    const juce::ScopedLock lock (r.requestRegistryLock);
    r.cancelledRequestIds.addIfNotAlreadyThere (requestId);
    const auto [first, last] = r.activeRequests.equal_range (requestId);
    for (auto it = first; it != last; ++it)
        it->second->cancel();
}
} // namespace quarvel
