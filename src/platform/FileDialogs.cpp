/*
 * Provides the file choosers the app uses. current() returns the override installed by the
 * innermost live ScopedOverride, or else the single JUCE-backed instance. Each chooser is launched
 * asynchronously, and its own completion lambda keeps it alive until the user answers.
 */
#include "platform/FileDialogs.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quarvel
{
namespace
{
/** JUCE's asynchronous FileChooser; each chooser is kept alive by its own completion callback. */
class JuceFileDialogs final : public FileDialogs
{
public:
    void choose (const Request& request, Completion completion) override
    {
        JUCE_ASSERT_MESSAGE_THREAD

        auto chooser = std::make_shared<juce::FileChooser> (request.title, request.initialLocation, request.patterns);

        // Save dialogs ask before overwriting a file; open dialogs pick existing files only.
        const auto flags = request.saving
                               ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                     | juce::FileBrowserComponent::warnAboutOverwriting
                               : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

        chooser->launchAsync (flags, [chooser, done = std::move (completion)] (const juce::FileChooser& closed) mutable {
            const auto chosen = closed.getResult();
            // The chooser is still running its own code: let it go once that has returned.
            juce::MessageManager::callAsync ([keep = std::move (chooser)] {});
            done (chosen);
        });
    }
};

FileDialogs* overrideDialogs = nullptr;
} // namespace

FileDialogs& FileDialogs::system()
{
    // Built on first use and kept until the program ends.
    static JuceFileDialogs juceDialogs;
    return juceDialogs;
}

FileDialogs& FileDialogs::current()
{
    return overrideDialogs != nullptr ? *overrideDialogs : system();
}

// The previous override is saved so that nested overrides unwind in order; they must be destroyed
// in the reverse order of their creation.
FileDialogs::ScopedOverride::ScopedOverride (FileDialogs& replacement)
    : previous (std::exchange (overrideDialogs, &replacement))
{
}

FileDialogs::ScopedOverride::~ScopedOverride()
{
    overrideDialogs = previous;
}
} // namespace quarvel
