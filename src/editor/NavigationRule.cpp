/*
 * Decides whether the web view may load a URL.
 */
#include "editor/NavigationRule.h"

namespace quarvel
{
bool isNavigationAllowed (const juce::String& url, const juce::String& resourceRoot)
{
    // An empty root would match every URL as a prefix, so it is skipped.
    if (resourceRoot.isNotEmpty() && url.startsWith (resourceRoot))
        return true;
    return url == "about:blank";
}
} // namespace quarvel
