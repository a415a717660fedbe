#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quarvel
{
class WebViewKeeper;

/** An embedded web view with the newer browser features JUCE 7 on Linux lacks: pages served from
    a resource provider under "juce://juce.backend/", native functions the page can call, events
    sent to the page and script evaluation. On Linux the page runs in a WebKitGTK helper process of
    ours, embedded into this component. Message thread only.

    The page side follows the framework's native-integration contract: window.__JUCE__.backend with
    emitEvent (id, object) and addEventListener (id, fn) / removeEventListener (token), and
    window.__JUCE__.initialisationData.__juce__functions listing the native function names; a native
    call is the event "__juce__invoke" {"name", "params", "resultId"}, answered by the event
    "__juce__complete" {"promiseId", "result"}. */
class WebBrowserComponent : public juce::Component,
                            public juce::FileDragAndDropTarget
{
public:
    struct Resource
    {
        std::vector<std::byte> data;
        juce::String mimeType;
    };

    using ResourceProvider = std::function<std::optional<Resource> (const juce::String& path)>;
    using NativeFunctionCompletion = std::function<void (juce::var)>;
    using NativeFunction = std::function<void (const juce::Array<juce::var>& args, NativeFunctionCompletion)>;

    class Options
    {
    public:
        Options withNativeIntegrationEnabled (bool enabled = true) const;
        /** Pages come only from the provider's own root, so there is no other origin to admit. */
        Options withResourceProvider (ResourceProvider provider) const;
        /** Each name once: a second function under the same name is a programming error. */
        Options withNativeFunction (const juce::Identifier& name, NativeFunction function) const;
        Options withKeepPageLoadedWhenBrowserIsHidden() const;
        /** What a native function's caller gets instead of a result the view could not take. */
        Options withUndeliverableResult (juce::var result) const;
        /** Takes the keeper's running view, page loaded, instead of starting one, and gives it
            back when the component goes. */
        Options withKeeper (std::shared_ptr<WebViewKeeper> keeper) const;

        bool isNativeIntegrationEnabled() const { return nativeIntegration; }
        bool keepsPageLoadedWhenHidden() const { return keepPageLoaded; }
        const ResourceProvider& getResourceProvider() const { return resourceProvider; }
        const juce::var& getUndeliverableResult() const { return undeliverableResult; }
        const std::vector<std::pair<juce::Identifier, NativeFunction>>& getNativeFunctions() const { return nativeFunctions; }
        const std::shared_ptr<WebViewKeeper>& getKeeper() const { return keeper; }

    private:
        bool nativeIntegration = false;
        bool keepPageLoaded = false;
        ResourceProvider resourceProvider;
        juce::var undeliverableResult;
        std::vector<std::pair<juce::Identifier, NativeFunction>> nativeFunctions;
        std::shared_ptr<WebViewKeeper> keeper;
    };

    /** The outcome of evaluateJavascript: a result value, or an error message. */
    class EvaluationResult
    {
    public:
        struct Error
        {
            juce::String message;
        };

        explicit EvaluationResult (juce::var result) : value (std::move (result)) {}
        explicit EvaluationResult (Error e) : error (std::move (e)) {}

        const juce::var* getResult() const { return error ? nullptr : &value; }
        const Error* getError() const { return error ? &*error : nullptr; }

    private:
        juce::var value;
        std::optional<Error> error;
    };

    using EvaluationCallback = std::function<void (EvaluationResult)>;
    /** Told whether a file drag started. */
    using FileDragCallback = std::function<void (bool started)>;

    explicit WebBrowserComponent (const Options& options);
    ~WebBrowserComponent() override;

    /** "juce://juce.backend/" */
    static juce::String getResourceProviderRoot();

    void goToURL (const juce::String& url);
    void emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object);
    void evaluateJavascript (const juce::String& script, EvaluationCallback callback = nullptr);

    /** Files dragged from other programs over the view arrive at JUCE's window; they are handed
        to this target (drag enter, exit and drop), since the view itself covers it. */
    void setFileDropTarget (juce::FileDragAndDropTarget* target);

    /** Starts the operating system's drag of one file from inside the page, where the pointer is
        while the page's drag gesture runs. Returns at once: the view answers later, and done
        learns on the message thread whether a drag started there (false also when there is no
        view). Not called once the component is gone. */
    void startFileDrag (const juce::String& fullPath, FileDragCallback done);

    // Files dropped over the view are found here (the view covers the whole component) and go
    // on to the drop target, if any.
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragMove (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // Navigation callbacks (message thread).
    virtual bool pageAboutToLoad (const juce::String& newURL);
    virtual void newWindowAttemptingToLoad (const juce::String& newURL);
    virtual void pageFinishedLoading (const juce::String& url);
    virtual bool pageLoadHadNetworkError (const juce::String& errorInfo);
    virtual void windowCloseRequest();

private:
    class Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebBrowserComponent)
};
} // namespace quarvel
