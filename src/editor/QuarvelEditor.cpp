/*
 * Builds the plug-in window and ties the page, the Bridge and the native strip together. The
 * constructor sets up the locked web view from the instance's kept page. It then puts the strip
 * behind the view and wires the Bridge's sendEvent and startDrag to the view and the editor
 * through safe pointers. Replies to invoke calls travel through ReplyDelivery and are gated by the
 * shared alive flag. A timer polls for host changes every 250 ms. The destructor clears that flag
 * first, so any reply still queued for the message thread does nothing once the editor is gone.
 */
#include "editor/QuarvelEditor.h"
#include "core/QuarvelProcessor.h"
#include "editor/BridgeHooks.h"
#include "editor/DragHandler.h"
#include "editor/FileDropHandler.h"
#include "editor/InterfacePackage.h"
#include "editor/LockedWebView.h"
#include "editor/NativeStrip.h"
#include "editor/NavigationRule.h"
#include "editor/ReplyDelivery.h"
#include "webview/WebViewKeeper.h"

namespace quarvel
{
QuarvelEditor::QuarvelEditor (QuarvelProcessor& owner)
    : juce::AudioProcessorEditor (owner),
      processor (owner),
      alive (std::make_shared<std::atomic<bool>> (true))
{
    BridgeHooks::install (bridge, owner);

    // The resource provider and navigation rule here match the kept page's settings in keeperFor,
    // so both views serve the same document under the same lock.
    const auto options = WebBrowserComponent::Options()
                             .withNativeIntegrationEnabled()
                             .withResourceProvider ([] (const juce::String& path) { return InterfacePackage::embedded().serve (path); })
                             .withNativeFunction ("invoke",
                                                  [this] (const juce::Array<juce::var>& args,
                                                          WebBrowserComponent::NativeFunctionCompletion completion) { handleInvoke (args, std::move (completion)); })
                             .withUndeliverableResult (Bridge::makeError ("too_large",
                                                                          "Quarvel could not pass that answer to the page while earlier ones were still on their way; try again."))
                             .withKeeper (keeperFor (owner));

    webView = std::make_unique<LockedWebView> (options);
    addAndMakeVisible (*webView);
    webView->goToURL (WebBrowserComponent::getResourceProviderRoot());

    nativeStrip = std::make_unique<NativeStrip> (bridge);
    nativeStrip->onFileDropped = [this] (const juce::File& file) { handleFileDrop (file); };
    addAndMakeVisible (*nativeStrip);
    nativeStrip->toBack();
    // The view covers the strip, so files dropped from other programs reach the view first.
    webView->setFileDropTarget (nativeStrip.get());

    // The SafePointer makes an event sent after the view is deleted do nothing; a hidden view gets
    // nothing either.
    bridge.sendEvent = [view = juce::Component::SafePointer<LockedWebView> (webView.get())] (const juce::String& eventId,
                                                                                             const juce::var& object) {
        if (view != nullptr && view->isVisible())
            view->emitEventIfBrowserIsVisible (juce::Identifier (eventId), object);
    };

    // Drags are started on the editor, which owns the strip that drags come from.
    bridge.startDrag = [safe = juce::Component::SafePointer<QuarvelEditor> (this)] {
        if (safe != nullptr)
            safe->startDragOut();
    };

    // The limits are set before the size, so the default 960 x 640 falls within the 720 x 480 to
    // 2400 x 1600 range.
    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    setSize (defaultWidth, defaultHeight);

    startTimer (250);
}

// Makes the kept page once per processor and stores it there, so later windows of the same
// instance reuse it. The keepsake is held as a base pointer and cast back to WebViewKeeper.
std::shared_ptr<WebViewKeeper> QuarvelEditor::keeperFor (QuarvelProcessor& owner)
{
    auto& keepsake = owner.getEditorKeepsake();
    if (keepsake == nullptr)
    {
        const auto root = WebBrowserComponent::getResourceProviderRoot();
        WebViewKeeper::Settings settings;
        settings.url = root;
        settings.nativeFunctions = { "invoke" };
        settings.resources = [] (const juce::String& path) { return InterfacePackage::embedded().serve (path); };
        settings.allowNavigation = [root] (const juce::String& url) { return isNavigationAllowed (url, root); };
        // The kept page is let go after ten minutes without a window.
        settings.idleMilliseconds = keptPageMilliseconds;
        settings.width = defaultWidth;
        settings.height = defaultHeight;
        keepsake = std::make_shared<WebViewKeeper> (std::move (settings));
    }
    return std::static_pointer_cast<WebViewKeeper> (keepsake);
}

void QuarvelEditor::startPageEarly (QuarvelProcessor& owner)
{
    // The early start runs only on the message thread and only when the DISPLAY variable is set;
    // otherwise it returns and starts nothing.
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages == nullptr || ! messages->isThisTheMessageThread()
        || juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        return;
    keeperFor (owner)->prepareAfter (earlyStartDelayMilliseconds);
}

QuarvelEditor::~QuarvelEditor()
{
    // The order matters: late replies and timer ticks are stopped first, then the view drops its
    // pointer to the strip, and only then is the strip destroyed.
    alive->store (false);
    stopTimer();
    if (webView != nullptr)
        webView->setFileDropTarget (nullptr);
    nativeStrip.reset();
    webView.reset();
}

void QuarvelEditor::handleInvoke (const juce::Array<juce::var>& args, std::function<void (juce::var)> completion)
{
    ReplyDelivery::invoke (bridge, args, std::move (completion), alive);
}

void QuarvelEditor::handleFileDrop (const juce::File& file)
{
    FileDropHandler::Evaluate evaluate;
    if (webView != nullptr)
        evaluate = [view = juce::Component::SafePointer<LockedWebView> (webView.get())] (const juce::String& script,
                                                                                         WebBrowserComponent::EvaluationCallback done) {
            if (view != nullptr)
                view->evaluateJavascript (script, std::move (done));
        };
    FileDropHandler::handle (file, evaluate);
}

void QuarvelEditor::startDragOut()
{
    if (nativeStrip == nullptr)
        return;

    // An empty File means there is nothing to drag, and the drag is silently skipped.
    const auto file = DragHandler::chooseFile (bridge.dragTarget, bridge.lastSavedTakeMidi);
    if (file == juce::File())
        return;

    // "startDrag" has answered the page already, and the drag's start is not waited for here:
    // a page whose drag did not start hears so by the event.
    DragHandler::start (
        *nativeStrip, file,
        [view = juce::Component::SafePointer<LockedWebView> (webView.get())] (const juce::String& path,
                                                                              DragHandler::Started done) {
            // With the view gone, the drag is reported as not started.
            if (view == nullptr)
                return done (false);
            view->startFileDrag (path, std::move (done));
        },
        [safe = juce::Component::SafePointer<QuarvelEditor> (this), name = file.getFileName()] (bool started) {
            // Only a drag that failed to start is reported, and only while the editor still
            // exists.
            if (! started && safe != nullptr)
                safe->tellPageTheDragFailed (name);
        });
}

void QuarvelEditor::tellPageTheDragFailed (const juce::String& fileName)
{
    if (webView == nullptr || ! webView->isVisible())
        return;

    // The var takes ownership of the reference-counted object.
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("name", fileName);
    payload->setProperty ("message", dragFailedMessage);
    webView->emitEventIfBrowserIsVisible ("dragFailed", juce::var (payload));
}

void QuarvelEditor::paint (juce::Graphics& g)
{
    // This colour shows wherever the page has not yet painted.
    g.fillAll (juce::Colour (0xff121316u));
}

void QuarvelEditor::resized()
{
    const auto area = getLocalBounds();
    // The strip and the view share the same bounds; the strip stays behind because of toBack.
    if (nativeStrip != nullptr)
        nativeStrip->setBounds (area);
    if (webView != nullptr)
        webView->setBounds (area);
}

void QuarvelEditor::timerCallback()
{
    // When hostNews returns no value, this tick sends no event to the page.
    const auto news = BridgeHooks::hostNews (hostReport, processor);
    if (! news.has_value())
        return;

    if (webView != nullptr && webView->isVisible())
        webView->emitEventIfBrowserIsVisible ("hostChanged", *news);
}
} // namespace quarvel
