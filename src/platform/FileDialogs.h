#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace quarvel
{
/** The save and open dialogs the bridge shows, behind a small interface so tests can answer
    them with a stand-in. Message thread only. */
class FileDialogs
{
public:
    struct Request
    {
        juce::String title;
        juce::File initialLocation; // juce::File() leaves the choice to the system
        juce::String patterns; // e.g. "*.mid;*.midi"
        bool saving = false; // save mode (with a warning before replacing), else open mode
    };

    /** Called once, on the message thread, with the chosen file, or juce::File() when cancelled. */
    using Completion = std::function<void (const juce::File&)>;

    virtual ~FileDialogs() = default;

    /** Shows the dialog without blocking and returns at once. */
    virtual void choose (const Request& request, Completion completion) = 0;

    /** The dialogs in use: the one installed by ScopedOverride, else JUCE's own file chooser
        (the desktop's dialog where zenity or kdialog exists, JUCE's own dialog otherwise). */
    static FileDialogs& current();

    /** JUCE's own file chooser, whatever is installed. */
    static FileDialogs& system();

    /** Installs stand-in dialogs for its lifetime (tests). */
    class ScopedOverride
    {
    public:
        explicit ScopedOverride (FileDialogs& replacement);
        ~ScopedOverride();

    private:
        FileDialogs* previous;
        JUCE_DECLARE_NON_COPYABLE (ScopedOverride)
    };
};
} // namespace quarvel
