/*
 * isNavigationAllowed(url, root) lets a URL load only if it begins with root exactly, letter case
 * included, or is exactly about:blank. In the table, the root without its slash and a host that
 * merely begins like the root's host fail, while paths, queries and fragments after the slash
 * pass. about:blank with anything appended fails.
 */
#include "editor/NavigationRule.h"

#include <gtest/gtest.h>

using namespace quarvel;

TEST (NavigationLock, OnlyThePagesUnderTheRootAndExactlyAboutBlankMayLoad)
{
    const juce::String root = "juce://juce.backend/";
    struct Case
    {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        { "juce://juce.backend/", true },
        { "juce://juce.backend/index.html", true },
        { "juce://juce.backend/app/page?x=1#top", true },
        { "juce://juce.backend/#/takes", true },
        { "about:blank", true },
        { "juce://juce.backend", false },
        { "JUCE://juce.backend/", false },
        { "juce://JUCE.backend/", false },
        { "juce://juce.backend.evil.example/", false },
        { "about:blank#x", false },
        { "about:blank?x", false },
        { "ABOUT:BLANK", false },
        { "about:srcdoc", false },
        { "data:text/html,<p>hi</p>", false },
        { "blob:juce://juce.backend/1234", false },
        { "https://example.com/", false },
        { "http://127.0.0.1:8080/", false },
        { "file:///etc/passwd", false },
        { "", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isNavigationAllowed (c.url, root), c.allowed) << c.url;
}

TEST (NavigationLock, AnEmptyRootAllowsNothingButAboutBlank)
{
    // An empty root does not turn every URL into a prefix match: only about:blank still passes.
    EXPECT_FALSE (isNavigationAllowed ("juce://juce.backend/", ""));
    EXPECT_TRUE (isNavigationAllowed ("about:blank", ""));
}
