#pragma once

namespace quarvel
{
/** The policy header sent with every page resource. Pages come only from our own scheme; this
    keeps them from reaching anything else even if the page tries (images, fetches, fonts), so
    nothing leaves the machine. Header-only: the web helper, which does not link the library,
    serves it, and the page test host hands the same text to the browser tests. */
inline constexpr const char* contentSecurityPolicy =
    "default-src juce: data: blob: 'unsafe-inline' 'unsafe-eval'; base-uri juce:; form-action juce:";
} // namespace quarvel
