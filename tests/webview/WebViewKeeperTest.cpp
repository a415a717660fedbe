/*
 * Checks how a WebViewKeeper starts a page before any window exists, hands it to the next
 * WebBrowserComponent built with that keeper, and takes it back, reloaded, when that component
 * goes. It also checks that the keeper drops a page that cannot be reused, that has asked too much
 * while kept, that has idled past its time, or that is pushed out by newer waiting pages. The
 * fixture keeps StandInWebViewBackend installed, so each test can read a page's loads, owner,
 * events and the count of live views directly. KeptPage prepares a keeper and marks its page
 * movable, and OnScreen shows a component for the length of a block.
 */
#include "webview/StandInWebViewBackend.h"
#include "webview/WebBrowserComponent.h"
#include "webview/WebViewKeeper.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <memory>

using quarvel::StandInWebViewBackend;
using quarvel::WebBrowserComponent;
using quarvel::WebViewKeeper;

namespace
{
// Read once. The keeper's URL, the navigation rule and every checked load all compare against this
// same root.
const juce::String root = WebBrowserComponent::getResourceProviderRoot();

// The resource provider returns empty data whose MIME type ends with the requested path, so
// "/index.html" comes back as "text/html;/index.html", which lets a test see which path was
// fetched. Navigation is allowed only under root or to about:blank. The 60000 ms default keeps
// pages from idling out during a test, while the idle test passes 50.
std::shared_ptr<WebViewKeeper> makeKeeper (int idleMilliseconds = 60000)
{
    WebViewKeeper::Settings settings;
    settings.url = root;
    settings.nativeFunctions = { "echo" };
    settings.resources = [] (const juce::String& path) {
        return std::optional<WebBrowserComponent::Resource> ({ {}, "text/html;" + path });
    };
    settings.allowNavigation = [] (const juce::String& url) { return url.startsWith (root) || url == "about:blank"; };
    settings.idleMilliseconds = idleMilliseconds;
    return std::make_shared<WebViewKeeper> (std::move (settings));
}

/** Each component's native function answers with its own name, so a test sees who answered. */
WebBrowserComponent::Options optionsAnsweringAs (const juce::String& who, std::shared_ptr<WebViewKeeper> keeper)
{
    // Registers "echo", the same single function the keeper's settings name; the third test shows
    // that a component offering a different name does not get the kept page.
    return WebBrowserComponent::Options()
        .withNativeIntegrationEnabled()
        .withNativeFunction ("echo", [who] (const juce::Array<juce::var>&, auto complete) { complete (who); })
        .withKeeper (std::move (keeper));
}

// For its scope, gives the component a 300 x 200 size, puts it on the desktop as a temporary
// window and shows it; the destructor takes it off the desktop again.
struct OnScreen
{
    explicit OnScreen (juce::Component& c) : component (c)
    {
        component.setBounds (0, 0, 300, 200);
        component.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        component.setVisible (true);
    }
    ~OnScreen() { component.removeFromDesktop(); }
    juce::Component& component;
};

/** A keeper whose page is started and may be kept. */
struct KeptPage
{
    std::shared_ptr<WebViewKeeper> keeper;
    StandInWebViewBackend* page = nullptr;

    // prepare() starts the keeper's page, and latest() is taken to be that page; it is null if no
    // view was started, which every test asserts against. Marking it movable makes it eligible to
    // go to a component, and the replacement test clears this flag again.
    explicit KeptPage (int idleMilliseconds = 60000) : keeper (makeKeeper (idleMilliseconds))
    {
        keeper->prepare();
        page = StandInWebViewBackend::latest();
        if (page != nullptr)
            page->movable = true;
    }
};

class WebViewKeeperTest : public testing::Test
{
protected:
    // Held for the whole test, so it is in place before any keeper or component below is built.
    StandInWebViewBackend::Install standIn;
};
} // namespace

TEST_F (WebViewKeeperTest, aKeptPageGoesToTheNextComponentLoadedAndItsCallsMadeMeanwhileAreAnsweredThere)
{
    KeptPage kept;
    ASSERT_NE (kept.page, nullptr);
    EXPECT_EQ (kept.page->currentURL, root);
    EXPECT_EQ (kept.page->fetch ("/index.html")->mimeType, "text/html;/index.html");

    // The page starts while no window holds it: its call waits, unanswered.
    const auto call = kept.page->callNativeFunction ("echo", {});
    // The call made before any window owns the page is counted as waiting rather than answered.
    EXPECT_EQ (kept.keeper->countWaitingMessages(), 1);
    EXPECT_FALSE (kept.page->completionFor (call).has_value());

    const auto loadsBefore = kept.page->loads.size();
    {
        // Building the component with the keeper takes the kept page: latest() stays the same and
        // the keeper no longer holds a view.
        WebBrowserComponent view (optionsAnsweringAs ("first window", kept.keeper));
        EXPECT_EQ (StandInWebViewBackend::latest(), kept.page) << "no second view is started";
        EXPECT_FALSE (kept.keeper->isKeepingView());
        view.goToURL (root);
        OnScreen shown (view);
        // goToURL(root) names the URL the kept page is already on, so the load count must not
        // grow.
        EXPECT_EQ (kept.page->loads.size(), loadsBefore) << "the kept page is not loaded again";
        EXPECT_EQ (kept.page->owner, &view);

        // The waiting call is answered asynchronously through the message loop, so messages are
        // pumped until its completion appears; the answer must come from this window's echo.
        ASSERT_TRUE (quarvel::test::pumpMessagesUntil ([&] { return kept.page->completionFor (call).has_value(); }));
        EXPECT_EQ (*kept.page->completionFor (call), juce::var ("first window"));
    }
    // After the component is destroyed exactly one view is still live, because the page went back
    // to the keeper instead of ending.
    EXPECT_EQ (StandInWebViewBackend::liveCount(), 1);
}

TEST_F (WebViewKeeperTest, aComponentThatGoesGivesItsPageBackWhichStartsAfreshForTheNextWithNothingOfTheLast)
{
    KeptPage kept;
    ASSERT_NE (kept.page, nullptr);
    int lateCall = 0;
    {
        WebBrowserComponent view (optionsAnsweringAs ("first window", kept.keeper));
        view.goToURL (root);
        OnScreen shown (view);
        // A call made while the first window owns the page; clearing events afterwards lets the
        // count below see only answers given after this point.
        lateCall = kept.page->callNativeFunction ("echo", {});
        kept.page->events.clear();
    }

    // Back with the keeper: the page was loaded again, so nothing the first window told it lasts.
    EXPECT_TRUE (kept.keeper->isKeepingView());
    // Given back, the page was loaded again at root, and the navigation rule accepted it; nothing
    // the first window left waiting is carried over.
    ASSERT_FALSE (kept.page->loads.empty());
    EXPECT_EQ (kept.page->loads.back().url, root);
    EXPECT_TRUE (kept.page->loads.back().allowed);
    EXPECT_EQ (kept.keeper->countWaitingMessages(), 0);

    const auto call = kept.page->callNativeFunction ("echo", {});
    WebBrowserComponent second (optionsAnsweringAs ("second window", kept.keeper));
    second.goToURL (root);
    OnScreen shown (second);
    ASSERT_TRUE (quarvel::test::pumpMessagesUntil ([&] { return kept.page->completionFor (call).has_value(); }));
    EXPECT_EQ (*kept.page->completionFor (call), juce::var ("second window"));
    // Exactly one completion after the clear means only the second window answered, and the late
    // call was not answered by the first window after it went.
    EXPECT_EQ (kept.page->eventsNamed ("__juce__complete").size(), 1u) << "the first window answers nothing more";
    juce::ignoreUnused (lateCall);
}

// Each case breaks one condition: the page is not movable, it is no longer running, or the
// component speaks "other" instead of the keeper's "echo". In every case the component gets a
// newly started view, and the kept one is released.
TEST_F (WebViewKeeperTest, aPageThatCannotMoveHasEndedOrSpeaksOtherFunctionsIsReplacedByANewView)
{
    struct Case
    {
        const char* name;
        bool movable, running;
        juce::String function;
    };
    for (const auto& c : { Case { "cannot move", false, true, "echo" }, Case { "ended", true, false, "echo" },
                           Case { "other functions", true, true, "other" } })
    {
        SCOPED_TRACE (c.name);
        KeptPage kept;
        ASSERT_NE (kept.page, nullptr);
        kept.page->movable = c.movable;
        kept.page->running = c.running;

        const auto options = WebBrowserComponent::Options()
                                 .withNativeIntegrationEnabled()
                                 .withNativeFunction (c.function, [] (const juce::Array<juce::var>&, auto complete) { complete ({}); })
                                 .withKeeper (kept.keeper);
        WebBrowserComponent view (options);
        // One live view means the kept view ended when the new one started, rather than both
        // staying alive.
        EXPECT_EQ (StandInWebViewBackend::liveCount(), 1) << "the kept view is let go";
        EXPECT_NE (StandInWebViewBackend::latest()->owner, nullptr);
        EXPECT_EQ (StandInWebViewBackend::latest()->owner, &view);
        EXPECT_FALSE (kept.keeper->isKeepingView());
    }
}

TEST_F (WebViewKeeperTest, aPageAskingMoreThanTheBoundWhileKeptIsLoadedAgainWhenShown)
{
    KeptPage kept;
    ASSERT_NE (kept.page, nullptr);
    // Makes mostWaitingMessages + 1 calls, one more than the bound, while no window owns the page.
    for (int i = 0; i <= WebViewKeeper::mostWaitingMessages; ++i)
        kept.page->callNativeFunction ("echo", {});
    // Going over the bound drops every waiting call, so the count is 0 rather than the bound.
    EXPECT_EQ (kept.keeper->countWaitingMessages(), 0) << "what waited is dropped, not held without bound";

    const auto loadsBefore = kept.page->loads.size();
    WebBrowserComponent view (optionsAnsweringAs ("window", kept.keeper));
    view.goToURL (root);
    OnScreen shown (view);
    // Because its calls were dropped, the page is loaded again at root when a window takes it.
    ASSERT_GT (kept.page->loads.size(), loadsBefore);
    EXPECT_EQ (kept.page->loads.back().url, root);
}

TEST_F (WebViewKeeperTest, aKeptPageIsLetGoAfterItsIdleTimeAndOnlyTheNewestFewWaitInAProcess)
{
    {
        KeptPage kept (50);
        ASSERT_NE (kept.page, nullptr);
        // With a 50 ms idle time the keeper lets its page go once the timer fires; messages are
        // pumped for up to 5000 ms, after which no view is left alive.
        EXPECT_TRUE (quarvel::test::pumpMessagesUntil ([&] { return ! kept.keeper->isKeepingView(); }, 5000));
        EXPECT_EQ (StandInWebViewBackend::liveCount(), 0);
    }

    std::vector<std::unique_ptr<KeptPage>> many;
    // mostIdleViews + 1 keepers each prepare a page. The last one is not kept, because a fresh
    // start does not evict a page that is already waiting, so exactly mostIdleViews views stay
    // live.
    for (int i = 0; i <= WebViewKeeper::mostIdleViews; ++i)
        many.push_back (std::make_unique<KeptPage>());
    EXPECT_FALSE (many.back()->keeper->isKeepingView()) << "an early start does not push out a waiting page";
    EXPECT_EQ (StandInWebViewBackend::liveCount(), WebViewKeeper::mostIdleViews);

    // A page a window gives back does: the oldest waiting one goes.
    {
        WebBrowserComponent view (optionsAnsweringAs ("window", many.back()->keeper));
        // The last keeper holds no page, so latest() is the view this component started itself;
        // marking it movable lets the component give it back when it is destroyed.
        StandInWebViewBackend::latest()->movable = true;
    }
    EXPECT_TRUE (many.back()->keeper->isKeepingView());
    // The page given back is kept, and the oldest waiting page (front) goes in its place, so the
    // live count is still mostIdleViews.
    EXPECT_FALSE (many.front()->keeper->isKeepingView()) << "the oldest waiting page goes first";
    for (size_t i = 1; i < many.size(); ++i)
        EXPECT_TRUE (many[i]->keeper->isKeepingView());
    EXPECT_EQ (StandInWebViewBackend::liveCount(), WebViewKeeper::mostIdleViews);

    many.clear();
    // Destroying the keepers ends every page they held.
    EXPECT_EQ (StandInWebViewBackend::liveCount(), 0) << "a keeper's page ends with it";
}
