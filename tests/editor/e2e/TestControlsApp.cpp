// The editor in a window of its own, as the Standalone app shows it, with the end-to-end tests'
// own controls (a demo take button, a drag handle, an outside link) put into the running page.
// The shipped page carries none of them; only the end-to-end tests start this program.
//   quarvel_e2e_controls_app <test-controls.js>
#include "core/QuarvelProcessor.h"
#include "editor/LockedWebView.h"
#include "editor/QuarvelEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
using namespace quarvel;

class ControlsWindow : public juce::DocumentWindow, private juce::Timer
{
public:
    ControlsWindow (QuarvelProcessor& processor, juce::String controlsScript)
        : juce::DocumentWindow ("Quarvel", juce::Colours::black, juce::DocumentWindow::closeButton),
          script (std::move (controlsScript))
    {
        setUsingNativeTitleBar (true);
        editor = std::make_unique<QuarvelEditor> (processor);
        setContentNonOwned (editor.get(), true);
        setTopLeftPosition (40, 40);
        setVisible (true);
        startTimer (200);
    }

    ~ControlsWindow() override
    {
        stopTimer();
        clearContentComponent();
    }

    void closeButtonPressed() override { juce::MessageManager::getInstance()->stopDispatchLoop(); }

private:
    // The page is ready once it has drawn its application; the controls go in after that, once.
    void timerCallback() override
    {
        auto* view = editor->getWebView();
        if (view == nullptr || waiting)
            return;
        waiting = true;
        juce::Component::SafePointer<ControlsWindow> self (this);
        view->evaluateJavascript ("document.querySelector('.app') !== null",
                                  [self] (WebBrowserComponent::EvaluationResult r) {
                                      if (self == nullptr)
                                          return;
                                      self->waiting = false;
                                      const auto* value = r.getResult();
                                      if (value == nullptr || ! static_cast<bool> (*value))
                                          return;
                                      self->stopTimer();
                                      self->editor->getWebView()->evaluateJavascript (self->script);
                                  });
    }

    std::unique_ptr<QuarvelEditor> editor;
    juce::String script;
    bool waiting = false;
};

} // namespace

int main (int argc, char** argv)
{
    const auto script = argc > 1 ? juce::File (juce::String (argv[1])).loadFileAsString() : juce::String();
    if (script.isEmpty())
        return 2;

    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    {
        QuarvelProcessor processor;
        ControlsWindow window (processor, script);
        juce::MessageManager::getInstance()->runDispatchLoop();
    }
    return 0;
}
