#pragma once

#include "webview/PageMessage.h"
#include "webview/PipeFrameDecoder.h"

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <thread>

namespace quarvel
{
/** The web helper as a child process: exec'd with a socket on its descriptor 3 (length-prefixed
    frames both ways), read and written by two threads of ours so the message thread never
    blocks on it. Destroying it closes the socket, which ends the helper, and reaps the process.
    Created and destroyed on the message thread; send() from any thread. */
class WebHelperProcess
{
public:
    struct Callbacks
    {
        /** On the message thread, in order. */
        std::function<void (const PipeMessage&)> onMessage;
        /** When set: on the message thread, in order and instead of onMessage, each page message
            of readEarlyBytes or more with what the reader thread read from it, so the message
            thread never spends one step reading tens of megabytes. One the reader could not
            read (not a shape the page sends) goes nowhere. */
        std::function<void (const PipeMessage&, const PageMessage&)> onPageMessageRead;
        /** On the message thread, once: the helper closed its end, died, or sent a bad frame. */
        std::function<void (const juce::String& why)> onEnded;
    };

    /** Starts the helper, or gives the reason it could not start. */
    static std::unique_ptr<WebHelperProcess> launch (const juce::File& executable, Callbacks callbacks,
                                                     juce::String& error);
    ~WebHelperProcess();

    /** Queues a message for the helper. False when it was refused: the queue already holds
        mostBytesQueued (more for short messages, so small answers still get through), as when a
        page asks for many large answers faster than the helper takes them. */
    bool send (PipeMessage message);

    static constexpr std::size_t mostBytesQueued = 128u * 1024u * 1024u;
    static constexpr std::size_t shortMessageBytes = 64u * 1024u;
    static constexpr std::size_t roomForShortMessages = 16u * 1024u * 1024u;
    /** Bytes sent as they are, not framed: only to prove that a broken stream ends the helper. */
    void sendRawBytesForTesting (std::string bytes);
    pid_t getProcessId() const { return pid; }

    /** Messages read from the helper that wait for the message thread, and their bytes. The
        reader stops reading while more than these wait, so a page that floods the pipe fills
        the socket and stalls its own view, not the host's memory. JUCE's Linux message loop
        runs every queued message in one go, so what waits here is one step of the host's
        message thread: a few MiB of page messages, read in well under 100 ms. */
    static constexpr int mostMessagesWaiting = 64;
    /** Page messages from this size on are read on the reader thread (see onPageMessageRead). */
    static constexpr std::size_t readEarlyBytes = 256u * 1024u;
    static constexpr std::size_t mostBytesWaiting = 8u * 1024u * 1024u;

    /** The number of messages waiting for the message thread now (for tests and diagnostics). */
    int countMessagesWaiting() const;

    /** How the helper draws. Software drawing without the DMA-BUF renderer is the cheapest that
        draws correctly here; the others exist so the benchmark can compare them. */
    struct Rendering
    {
        bool disableDmabufRenderer = true;
        bool softwareOnly = true;
    };
    static Rendering& rendering();

    /** The environment the helper is started with: ours, with the changes that keep it from
        starting session services of its own. */
    static juce::StringArray helperEnvironment();

    /** As root, removes an empty /.flatpak-info that WebKit's sandbox may have left behind: it
        makes every GLib program believe it runs inside Flatpak. True when one was removed. */
    static bool removeStaleFlatpakInfo();

private:
    struct Shared;
    WebHelperProcess (pid_t, int socket, Callbacks);
    void readLoop();
    void writeLoop();

    pid_t pid;
    int socketFd;
    std::shared_ptr<Shared> shared;
    std::mutex queueLock;
    std::condition_variable queueChanged;
    std::deque<std::string> queue;
    std::size_t queuedBytes = 0;
    bool stopping = false;
    std::thread reader, writer;
};
} // namespace quarvel
