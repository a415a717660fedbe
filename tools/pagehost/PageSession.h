#pragma once

#include "bridge/Bridge.h"
#include "core/QuarvelProcessor.h"
#include "editor/HostChangeCheck.h"
#include "webview/WebBrowserComponent.h"
#include "tools/pagehost/SimulatedAudio.h"
#include "tools/pagehost/SimulatedPlayHead.h"

#include <atomic>
#include <map>
#include <memory>

namespace quarvel::pagehost
{
/** What an open editor window is to the page, without the window: the processor with its audio
    running, the Bridge with the editor's hooks, the page's invoke calls and their wrapped
    replies, "hostChanged" at the editor's cadence and dropped files handed over as the editor
    hands them. Reads protocol messages and writes its answers through LineChannel. Message thread. */
class PageSession final : private juce::Timer
{
public:
    PageSession();
    ~PageSession() override;

    /** One protocol message. Returns false when it asked the host to quit. */
    bool handle (const juce::var& message);

private:
    void timerCallback() override;

    void invoke (const juce::var& message);
    void setHost (const juce::var& message);
    juce::var setStandaloneAudio (const juce::var& message);
    juce::var playMidi (const juce::var& message);
    juce::var readLevel() const;
    juce::var dropFile (const juce::var& message);
    void evaluated (const juce::var& message);

    QuarvelProcessor processor;
    SimulatedPlayHead playHead;
    SimulatedAudio audio { processor, playHead };
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    Bridge bridge;
    HostChangeCheck hostReport;

    // The Standalone app's audio device as a test sets it: whether an output is open, and how
    // often the page opened the audio settings.
    bool standalone = false;
    bool audioOutput = true;
    int settingsOpened = 0;

    int nextEvaluationId = 1;
    std::map<int, WebBrowserComponent::EvaluationCallback> evaluations;
};
} // namespace quarvel::pagehost
