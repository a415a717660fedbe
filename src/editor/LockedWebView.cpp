#include "editor/LockedWebView.h"
#include "editor/NavigationRule.h"
#include "services/Log.h"

namespace quarvel
{
LockedWebView::LockedWebView (const Options& options)
    : WebBrowserComponent (options)
{
}

LockedWebView::~LockedWebView() = default;

bool LockedWebView::pageAboutToLoad (const juce::String& newURL)
{
    if (isNavigationAllowed (newURL, getResourceProviderRoot()))
        return true;

    // The address itself is not logged: it may carry what the user typed into the page.
    log ("warn", "webview: refused to leave the embedded UI");
    return false;
}

void LockedWebView::newWindowAttemptingToLoad (const juce::String&)
{
}
} // namespace quarvel
