#include "platform/WebViewBackend.h"

namespace quarvel
{
// The WebKit helper back end follows; until then a component shows nothing.
std::unique_ptr<WebViewBackend> createPlatformWebViewBackend() { return nullptr; }
} // namespace quarvel
