#pragma once

#include "PagePolicy.h"

namespace quarvel
{
/** The policy header sent with every page resource: the page's own script runs, allowed by its
    hash, and nothing else runs or loads, so an injected script or a missed rule cannot reach
    anything. Made from the built page (webui), so the hash always matches the embedded script.
    Header-only: the web helper, which does not link the library, serves it, and the page test
    host hands the same text to the browser tests. */
inline constexpr const char* contentSecurityPolicy = pagePolicy;
} // namespace quarvel
