#include "services/Log.h"
#include "services/AppFolders.h"

#include <cerrno>
#include <mutex>

#if ! JUCE_WINDOWS
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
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

#if JUCE_WINDOWS
        juce::FileOutputStream out (logFile, 16384);
        if (! out.openedOk())
            return;

        // LF mode drops every CR, so each line ends in a single LF and stray CRs vanish.
        out.writeText (line, false, false, "\n");
        out.flush();
#else
        // Appended with one write and closed, without the fsync that JUCE's file stream makes on
        // every flush: a reply's log line is written on the message thread, and waiting for the
        // disk there for each call (a few ms, tens under load) stalled the host. What is written
        // survives the process; only the system's own crash can lose the last lines.
        const auto fd = ::open (logFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        (void) ::fchmod (fd, 0600);

        // Every CR goes, so each line ends in a single LF and stray CRs vanish.
        const auto bytes = line.removeCharacters ("\r").toStdString();
        std::size_t written = 0;
        while (written < bytes.size())
        {
            const auto n = ::write (fd, bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            written += static_cast<std::size_t> (n);
        }
        ::close (fd);
#endif
    }
    catch (...)
    {
        // Logging never changes what its caller does.
    }
}
} // namespace quarvel
