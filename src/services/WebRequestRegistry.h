#pragma once

#include <juce_core/juce_core.h>

namespace quarvel
{
class HttpTransport;

/** The process-wide record of running web requests and of the ids whose cancellation was asked
    for, shared by every plug-in instance. Every operation holds requestRegistryLock only for its
    own list or map operation (and, in abortRequest, while cancelling the registered transport).
    Any thread. */

/** The newest this many cancelled ids are remembered; older ones are forgotten first. */
inline constexpr int mostRememberedCancelledRequestIds = 1024;

/** True when a cancellation was asked for this id; false for an empty id. */
bool isRequestCancelled (const juce::String& requestId);

/** Removes every copy of the id from the cancelled ids; nothing for an empty id. */
void forgetCancelledRequest (const juce::String& requestId);

/** Forgets the id and gives the cancelled reply {"status": 0, "headers": {}, "body": "Cancelled.",
    "cancelled": true}. */
juce::var makeCancelledReply (const juce::String& requestId);

/** Enters the transport under the id unless the id is already cancelled; gives false (and
    registers nothing) when it is. Several requests may share an id; an abort reaches them all. */
bool registerActiveRequest (const juce::String& requestId, HttpTransport& transport);

/** Removes this transport's entry; call before destroying the transport. */
void unregisterActiveRequest (const juce::String& requestId, HttpTransport& transport);

/** Number of running requests and of remembered cancelled ids (for tests and diagnostics). */
int countActiveRequests();
int countCancelledRequestIds();
} // namespace quarvel
