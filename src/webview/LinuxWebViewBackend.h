#pragma once

#include "webview/WebHelperProcess.h"
#include "webview/WebViewBackend.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <map>

namespace quarvel
{
/** The Linux back end: the page runs in our WebKitGTK helper process, whose window is embedded
    into the component through XEmbed. Message thread only. */
class LinuxWebViewBackend final : public WebViewBackend
{
public:
    LinuxWebViewBackend();
    ~LinuxWebViewBackend() override;

    /** Where the helper is looked for: beside the binary this code was loaded from (the plug-in's
        shared object inside its bundle, or the Standalone). */
    static juce::File defaultHelperExecutable();
    /** Replaces that location for as long as it lives (tests and tools). */
    struct ScopedHelperExecutable
    {
        explicit ScopedHelperExecutable (const juce::File& f);
        ~ScopedHelperExecutable();
        juce::File previous;
    };

    /** The helper's process id, or 0 (tests and the benchmark). */
    pid_t getHelperProcessId() const;

    /** Messages from the helper that wait for the message thread (see WebHelperProcess). */
    int countMessagesWaiting() const;
    /** True once the helper's window is embedded. */
    bool isEmbedded() const { return embedded != nullptr; }

    void attach (juce::Component& owner, Client& client, const juce::String& documentStartScript) override;
    void load (const juce::String& url) override;
    void evaluate (const juce::String& script, WebBrowserComponent::EvaluationCallback callback) override;
    bool emitToPage (const juce::String& eventId, const juce::var& payload) override;
    void ownerGeometryChanged() override;
    void startFileDrag (const juce::String& fullPath, WebBrowserComponent::FileDragCallback done) override;
    bool moveTo (juce::Component& newOwner, Client& newClient) override;
    bool isRunning() const override { return helper != nullptr && ! ended; }

    /** How long a drag's answer is waited for before it counts as not started: only a helper
        that hangs takes this long, and the caller may then try a drag of its own. */
    static constexpr int mostDragAnswerMs = 2000;

private:
    void handle (const PipeMessage& message);
    void helperEnded (const juce::String& why);
    void releaseEmbeddedWindow();
    void embedWindow();
    bool plugWindowExists() const;
    bool send (std::uint8_t type, std::vector<std::string> fields);

    class IgnoredXErrors;
    // First, so it goes last: the embedding's end below still runs inside it.
    std::unique_ptr<IgnoredXErrors> xErrorsIgnored;
    juce::Component* owner = nullptr;
    Client* client = nullptr;
    std::unique_ptr<WebHelperProcess> helper;
    std::unique_ptr<juce::XEmbedComponent> embedded;
    unsigned long plugWindow = 0; // the helper's window, once it said so
    bool ended = false;
    std::uint64_t nextEvaluationId = 1;
    std::map<std::uint64_t, WebBrowserComponent::EvaluationCallback> evaluations;

    class PendingDrags;
    std::unique_ptr<PendingDrags> drags;
    std::uint64_t nextDragId = 1;
};
} // namespace quarvel
