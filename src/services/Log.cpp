#include "services/Log.h"
#include "services/AppFolders.h"

#include <mutex>

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
#endif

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

namespace
{
juce::String withControlCharacters (const juce::String& text, const char* replacement)
{
    auto p = text.getCharPointer();
    while (! p.isEmpty() && ! isControlCharacter (*p))
        ++p;
    if (p.isEmpty())
        return text;

    juce::String out;
    out.preallocateBytes (text.getNumBytesAsUTF8());
    for (auto q = text.getCharPointer(); ! q.isEmpty();)
    {
        const auto c = q.getAndAdvance();
        if (isControlCharacter (c))
            out += replacement;
        else
            out += c;
    }
    return out;
}
} // namespace

juce::String oneLine (const juce::String& text)
{
    return withControlCharacters (text, " ");
}

juce::String withoutControlCharacters (const juce::String& text)
{
    return withControlCharacters (text, "");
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
#if ! JUCE_WINDOWS
        (void) ::chmod (logFile.getFullPathName().toRawUTF8(), 0600);
#endif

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
