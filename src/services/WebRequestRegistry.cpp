#include "services/WebRequestRegistry.h"

#include "platform/HttpTransport.h"
#include "services/WebRequest.h"
#include "services/WebRequestPreparation.h"

#include <deque>
#include <map>
#include <set>
#include <utility>

namespace quarvel
{
namespace
{
/** The ids whose cancellation was asked for. Looked up at every chunk of every request, and a
    page can abort ids that never run: so the lookup is a set, and only the newest ids are kept.
    An id pushed out is one whose abort came long ago and whose request never ran. */
class CancelledIds
{
public:
    bool contains (const juce::String& id) const { return ids.count (id) > 0; }

    void add (const juce::String& id)
    {
        if (! ids.insert (id).second)
            return;
        order.push_back (id);
        while (order.size() > (std::size_t) mostRememberedCancelledRequestIds)
        {
            ids.erase (order.front());
            order.pop_front();
        }
    }

    void remove (const juce::String& id)
    {
        if (ids.erase (id) == 0)
            return;
        for (auto it = order.begin(); it != order.end(); ++it)
        {
            if (*it == id)
            {
                order.erase (it);
                return;
            }
        }
    }

    int size() const { return (int) ids.size(); }

private:
    std::set<juce::String> ids;
    std::deque<juce::String> order; // oldest first
};

struct Registry
{
    juce::CriticalSection requestRegistryLock;
    CancelledIds cancelledRequestIds;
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
    r.cancelledRequestIds.remove (requestId);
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
    r.cancelledRequestIds.add (requestId);
    const auto [first, last] = r.activeRequests.equal_range (requestId);
    for (auto it = first; it != last; ++it)
        it->second->cancel();
}
} // namespace quarvel
