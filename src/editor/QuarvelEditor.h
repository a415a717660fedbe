#pragma once

#include "bridge/Bridge.h"
#include "editor/HostChangeCheck.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

namespace quarvel
{
class QuarvelProcessor;
class LockedWebView;
class NativeStrip;
class WebViewKeeper;

/** The plug-in window: the embedded page fills it, with the drop and drag strip behind. Owns the
    Bridge that answers the page's invoke calls, tells the page about host changes every 250 ms
    ("hostChanged") and about a take's drag that did not start ("dragFailed"). Message thread,
    except the reply functions it hands to the Bridge. */
class QuarvelEditor : public juce::AudioProcessorEditor,
                      private juce::Timer
{
public:
    explicit QuarvelEditor (QuarvelProcessor& owner);
    ~QuarvelEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    static constexpr int defaultWidth = 960, defaultHeight = 640;
    static constexpr int minWidth = 720, minHeight = 480;
    static constexpr int maxWidth = 2400, maxHeight = 1600;

    /** Starts the page of the instance's first window shortly after the instance is made, so the
        window shows at once when it opens; only where there is a display. Message thread (the
        plug-in's creation). */
    static void startPageEarly (QuarvelProcessor& owner);

    /** The running page an instance keeps for its next window; it is let go this long after a
        window closes (or the early start, with no window opening), and with the instance. */
    static constexpr int keptPageMilliseconds = 10 * 60 * 1000;
    /** The early start waits this long, so instances a host makes only to scan start nothing. */
    static constexpr int earlyStartDelayMilliseconds = 300;

    /** What the page is told when a take's drag did not start. */
    static constexpr const char* dragFailedMessage = "The take could not be dragged. Hold the button down on it while you drag.";

    // For tests: the parts the editor is made of.
    Bridge& getBridge() noexcept { return bridge; }
    LockedWebView* getWebView() const noexcept { return webView.get(); }
    NativeStrip* getNativeStrip() const noexcept { return nativeStrip.get(); }

private:
    static std::shared_ptr<WebViewKeeper> keeperFor (QuarvelProcessor& owner);

    void timerCallback() override;
    void handleInvoke (const juce::Array<juce::var>& args, std::function<void (juce::var)> completion);
    void handleFileDrop (const juce::File& file);
    void startDragOut();
    void tellPageTheDragFailed (const juce::String& fileName);

    QuarvelProcessor& processor;
    std::shared_ptr<std::atomic<bool>> alive;
    Bridge bridge;
    std::unique_ptr<LockedWebView> webView;
    std::unique_ptr<NativeStrip> nativeStrip;
    HostChangeCheck hostReport;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuarvelEditor)
};
} // namespace quarvel
