#include "services/Log.h"
#include "services/AppFolders.h"

#include <mutex>

namespace quarvel
{
namespace
{
// Lines from several threads must neither interleave nor race on the rotation.
std::mutex& logMutex()
{
    static std::mutex m;
    return m;
}
} // namespace

juce::String oneLine (const juce::String& text)
{
    return text.replaceCharacter ('\r', ' ').replaceCharacter ('\n', ' ');
}

juce::String formatLogLine (juce::Time when, const juce::String& level, const juce::String& message)
{
    return when.toISO8601 (true) + "  " + level.paddedRight (' ', 5) + "  " + message;
}

void log (const juce::String& level, const juce::String& message)
{
    try
    {
        const std::lock_guard<std::mutex> lock (logMutex());

        const auto folder = appDataFolder();
        const auto logFile = folder.getChildFile ("quarvel.log");

        if (logFile.existsAsFile() && logFile.getSize() > logRotationBytes)
        {
            const auto previous = folder.getChildFile ("quarvel.log.1");
            (void) previous.deleteFile();
            (void) logFile.moveFileTo (previous);
        }

        const auto line = formatLogLine (juce::Time::getCurrentTime(), level, message) + "\r\n";

        juce::FileOutputStream out (logFile, 16384);
        if (! out.openedOk())
            return;

        // LF mode drops every CR, so each line ends in a single LF and stray CRs vanish.
        out.writeText (line, false, false, "\n");
        out.flush();
    }
    catch (...)
    {
        // Logging never changes what its caller does.
    }
}
} // namespace quarvel
