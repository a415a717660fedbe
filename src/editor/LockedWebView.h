#pragma once

#include "webview/WebBrowserComponent.h"

namespace quarvel
{
/** The editor's web view, locked to the embedded page: navigations may only stay under the
    resource root or go to "about:blank", and new windows are never opened. Message thread. */
class LockedWebView : public WebBrowserComponent
{
public:
    explicit LockedWebView (const Options& options);
    ~LockedWebView() override;

    bool pageAboutToLoad (const juce::String& newURL) override;
    void newWindowAttemptingToLoad (const juce::String& newURL) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LockedWebView)
};
} // namespace quarvel
