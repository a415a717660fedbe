#pragma once

// Message types on the pipes between the editor (parent) and the web helper process. Fields are
// listed in order; numbers travel as decimal text, flags as "1" or "0".

#include <cstdint>

namespace quarvel::helperprotocol
{
/** Parent to helper. */
enum class ToHelper : std::uint8_t
{
    start = 1, // document-start script, developer tools flag, rendering ("software" or "default")
    load = 2, // url
    evaluate = 3, // evaluation id ("0": no answer wanted), script
    resource = 4, // request id, found flag, mime type, bytes
    navigationDecision = 5, // request id, allow flag
    startDrag = 6, // request id, full path of the file
    quit = 7
};

/** Helper to parent. */
enum class FromHelper : std::uint8_t
{
    ready = 101, // X window id of the embeddable plug window
    resourceRequest = 102, // request id, path below the root (always starting with "/")
    pageMessage = 103, // JSON text posted by the page's native-integration script
    navigationRequest = 104, // request id, url
    newWindowRequest = 105, // url
    evaluationResult = 106, // evaluation id, ok flag, JSON text of the result (or "") or error text
    pageFinished = 107, // url
    loadFailed = 108, // url, error text
    closeRequest = 109,
    dragResult = 110, // request id, started flag
    pageProcessEnded = 111 // why ("crashed", "ran out of memory", "was ended"), reloaded flag
};

inline constexpr const char* scriptMessageHandlerName = "quarvel";

/** The root the page is served from: the helper's own scheme, answered by the component's
    resource provider. */
inline constexpr const char* resourceRoot = "juce://juce.backend/";
} // namespace quarvel::helperprotocol
