#pragma once

#include "bridge/Bridge.h"
#include "editor/HostChangeCheck.h"

#include <optional>

namespace quarvel
{
class QuarvelProcessor;

/** How a Bridge reaches the processor: the hooks behind the host, capture, session and audition
    methods, and the host news the page hears as "hostChanged". The editor and the page test host
    both use these, so the test host answers exactly as the plug-in window does. Message thread. */
class BridgeHooks
{
public:
    /** Points the Bridge's processor hooks at processor, which must outlive the Bridge's use. */
    static void install (Bridge& bridge, QuarvelProcessor& processor);

    /** The host snapshot to send as "hostChanged" when the tempo or play state moved since the
        last report (remembered in check); nothing otherwise. */
    static std::optional<juce::var> hostNews (HostChangeCheck& check, const QuarvelProcessor& processor);
};
} // namespace quarvel
