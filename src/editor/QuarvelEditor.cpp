#include "editor/QuarvelEditor.h"
#include "core/QuarvelProcessor.h"
#include "editor/DragHandler.h"
#include "editor/FileDropHandler.h"
#include "editor/InterfacePackage.h"
#include "editor/LockedWebView.h"
#include "editor/NativeStrip.h"
#include "editor/ReplyDelivery.h"

namespace quarvel
{
QuarvelEditor::QuarvelEditor (QuarvelProcessor& owner)
    : juce::AudioProcessorEditor (owner),
      processor (owner),
      alive (std::make_shared<std::atomic<bool>> (true))
{
    installHooks();

    const auto options = WebBrowserComponent::Options()
                             .withNativeIntegrationEnabled()
                             .withResourceProvider ([] (const juce::String& path)
                                                    { return InterfacePackage::embedded().serve (path); })
                             .withNativeFunction ("invoke",
                                                  [this] (const juce::Array<juce::var>& args,
                                                          WebBrowserComponent::NativeFunctionCompletion completion)
                                                  { handleInvoke (args, std::move (completion)); });

    webView = std::make_unique<LockedWebView> (options);
    addAndMakeVisible (*webView);
    webView->goToURL (WebBrowserComponent::getResourceProviderRoot());

    nativeStrip = std::make_unique<NativeStrip> (bridge);
    nativeStrip->onFileDropped = [this] (const juce::File& file) { handleFileDrop (file); };
    addAndMakeVisible (*nativeStrip);
    nativeStrip->toBack();
    // The view covers the strip, so files dropped from other programs reach the view first.
    webView->setFileDropTarget (nativeStrip.get());

    bridge.startDrag = [safe = juce::Component::SafePointer<QuarvelEditor> (this)]
    {
        if (safe != nullptr)
            safe->startDragOut();
    };

    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    setSize (defaultWidth, defaultHeight);

    startTimer (250);
}

QuarvelEditor::~QuarvelEditor()
{
    alive->store (false);
    stopTimer();
    if (webView != nullptr)
        webView->setFileDropTarget (nullptr);
    nativeStrip.reset();
    webView.reset();
}

void QuarvelEditor::installHooks()
{
    auto& p = processor;
    bridge.getHostSnapshot = [&p] { return p.getHostSnapshot(); };
    bridge.getSessionId = [&p] { return p.getSessionId(); };
    bridge.setSessionId = [&p] (juce::String id) { p.setSessionId (id); };
    bridge.setCaptureArmed = [&p] (bool armed) { p.setCaptureArmed (armed); };
    bridge.collectCapturedNotes = [&p] { return p.collectCapturedNotes(); };
    bridge.loadClip = [&p] (juce::var clip) { p.loadClip (clip); };
    bridge.playFrom = [&p] (double beat) { p.playFrom (beat); };
    bridge.stopPlayback = [&p] { p.stopPlayback(); };
    bridge.setTrackMuted = [&p] (int track, bool muted) { p.setTrackMuted (track, muted); };
    bridge.setTrackVolume = [&p] (int track, int volume) { p.setTrackVolume (track, volume); };
    bridge.getAuditionState = [&p] { return p.getAuditionState(); };
    bridge.previewNote = [&p] (int pitch, int velocity, int program, int bankNumber, bool isDrums)
    { p.previewNote (pitch, velocity, program, bankNumber, isDrums); };
}

void QuarvelEditor::handleInvoke (const juce::Array<juce::var>& args, std::function<void (juce::var)> completion)
{
    const auto call = ReplyDelivery::readArguments (args);
    bridge.invoke (call.method, call.payload, ReplyDelivery::makeReply (std::move (completion), call.method, alive));
}

void QuarvelEditor::handleFileDrop (const juce::File& file)
{
    FileDropHandler::Evaluate evaluate;
    if (webView != nullptr)
        evaluate = [view = juce::Component::SafePointer<LockedWebView> (webView.get())] (const juce::String& script,
                                                                                         WebBrowserComponent::EvaluationCallback done)
        {
            if (view != nullptr)
                view->evaluateJavascript (script, std::move (done));
        };
    FileDropHandler::handle (file, evaluate);
}

void QuarvelEditor::startDragOut()
{
    if (nativeStrip == nullptr)
        return;

    const auto file = DragHandler::chooseFile (bridge.dragTarget, bridge.lastSavedTakeMidi);
    if (file == juce::File())
        return;

    DragHandler::start (*nativeStrip, file, [this] (const juce::String& path)
                        { return webView != nullptr && webView->startFileDrag (path); });
}

void QuarvelEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff121316u));
}

void QuarvelEditor::resized()
{
    const auto area = getLocalBounds();
    if (nativeStrip != nullptr)
        nativeStrip->setBounds (area);
    if (webView != nullptr)
        webView->setBounds (area);
}

void QuarvelEditor::timerCallback()
{
    const auto& info = processor.getHostInfo();
    if (! hostReport.update (info.bpm.load(), info.playing.load()))
        return;

    if (webView != nullptr && webView->isVisible())
        webView->emitEventIfBrowserIsVisible ("hostChanged", processor.getHostSnapshot());
}
} // namespace quarvel
