#include "webview/WebHelperProcess.h"
#include "webview/HelperProtocol.h"

#include "services/Log.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quarvel
{
struct WebHelperProcess::Shared
{
    Callbacks callbacks;
    bool alive = true; // message thread only
    bool ended = false;

    // Messages posted to the message thread and not yet handled there.
    std::mutex waitingLock;
    std::condition_variable waitingChanged;
    int messagesWaiting = 0;
    std::size_t bytesWaiting = 0;
    bool stopReading = false;
};

namespace
{
constexpr int helperChannelFd = 3;

bool hasSessionBus()
{
    const auto* address = std::getenv ("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0')
        return true;

    // Without the variable, GLib looks for the bus at $XDG_RUNTIME_DIR/bus.
    const auto* runtime = std::getenv ("XDG_RUNTIME_DIR");
    struct stat info
    {};
    return runtime != nullptr && *runtime != '\0'
           && ::stat ((std::string (runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK (info.st_mode);
}
} // namespace

WebHelperProcess::Rendering& WebHelperProcess::rendering()
{
    static Rendering r;
    return r;
}

juce::StringArray WebHelperProcess::helperEnvironment()
{
    juce::StringArray env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    {
        const auto entry = juce::String (juce::CharPointer_UTF8 (*e));
        if (entry.startsWith ("GDK_BACKEND=") || entry.startsWith ("WEBKIT_A11Y_BUS_ADDRESS=")
            || entry.startsWith ("WEBKIT_DISABLE_DMABUF_RENDERER="))
            continue;
        env.add (entry);
    }

    // The editor's window is an X11 window, so the view must be one too.
    env.add ("GDK_BACKEND=x11");
    // Software rendering here; the DMA-BUF renderer costs far more CPU without a GPU.
    if (rendering().disableDmabufRenderer)
        env.add ("WEBKIT_DISABLE_DMABUF_RENDERER=1");

    // Without a session bus GLib would launch a bus (and WebKit accessibility services on it)
    // that outlive the helper.
    if (! hasSessionBus())
    {
        for (int i = env.size(); --i >= 0;)
            if (env[i].startsWith ("DBUS_SESSION_BUS_ADDRESS="))
                env.remove (i);
        env.add ("DBUS_SESSION_BUS_ADDRESS=disabled:");
        env.add ("WEBKIT_A11Y_BUS_ADDRESS=");
    }
    return env;
}

bool WebHelperProcess::removeStaleFlatpakInfo()
{
    if (::geteuid() != 0)
        return false;
    const juce::File info ("/.flatpak-info");
    if (! info.existsAsFile() || info.getSize() != 0)
        return false;
    return info.deleteFile();
}

std::unique_ptr<WebHelperProcess> WebHelperProcess::launch (const juce::File& executable, Callbacks callbacks,
                                                            juce::String& error)
{
    if (! executable.existsAsFile())
    {
        error = "the web helper is missing: " + executable.getFullPathName();
        return nullptr;
    }

    if (removeStaleFlatpakInfo())
        log ("warn", "webview: removed an empty /.flatpak-info left behind by a browser sandbox");

    int pair[2];
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    {
        error = "no socket for the web helper";
        return nullptr;
    }

    // The child's end goes to descriptor 3 only; everything else of ours stays closed in it.
    const int childEnd = ::fcntl (pair[1], F_DUPFD_CLOEXEC, 10);
    ::close (pair[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, 2, 1); // stray output must not reach our frames
    posix_spawn_file_actions_adddup2 (&actions, childEnd, helperChannelFd);
    posix_spawn_file_actions_addclosefrom_np (&actions, helperChannelFd + 1);

    const auto env = helperEnvironment();
    std::vector<std::string> envStrings;
    for (const auto& e : env)
        envStrings.push_back (e.toStdString());
    std::vector<char*> envp;
    for (auto& e : envStrings)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    auto path = executable.getFullPathName().toStdString();
    auto parentPid = std::to_string (static_cast<long> (::getpid()));
    char* argv[] = { path.data(), parentPid.data(), nullptr };

    pid_t pid = 0;
    const auto status = ::posix_spawn (&pid, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy (&actions);
    ::close (childEnd);

    if (status != 0)
    {
        ::close (pair[0]);
        error = "the web helper could not be started: " + juce::String (std::strerror (status));
        return nullptr;
    }

    return std::unique_ptr<WebHelperProcess> (new WebHelperProcess (pid, pair[0], std::move (callbacks)));
}

WebHelperProcess::WebHelperProcess (pid_t p, int socket, Callbacks callbacks)
    : pid (p), socketFd (socket), shared (std::make_shared<Shared>())
{
    shared->callbacks = std::move (callbacks);
    reader = std::thread ([this] { readLoop(); });
    writer = std::thread ([this] { writeLoop(); });
}

WebHelperProcess::~WebHelperProcess()
{
    shared->alive = false;
    {
        // A reader waiting for the message thread to catch up must not wait for this one.
        const std::lock_guard<std::mutex> lock (shared->waitingLock);
        shared->stopReading = true;
    }
    shared->waitingChanged.notify_all();
    {
        const std::lock_guard<std::mutex> lock (queueLock);
        stopping = true;
    }
    queueChanged.notify_all();

    // The helper ends when its end of the socket reads end-of-file.
    ::shutdown (socketFd, SHUT_RDWR);
    writer.join();
    reader.join();
    ::close (socketFd);

    for (int i = 0; i < 100; ++i)
    {
        if (::waitpid (pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    ::kill (pid, SIGKILL);
    while (::waitpid (pid, nullptr, 0) < 0 && errno == EINTR) {}
}

bool WebHelperProcess::send (PipeMessage message)
{
    auto frame = encodePipeMessage (message);
    {
        const std::lock_guard<std::mutex> lock (queueLock);
        if (stopping)
            return false;

        // One message of any size always goes; beyond that the queue is bounded.
        const auto most = mostBytesQueued + (frame.size() <= shortMessageBytes ? roomForShortMessages : 0);
        if (! queue.empty() && queuedBytes + frame.size() > most)
            return false;

        queuedBytes += frame.size();
        queue.push_back (std::move (frame));
    }
    queueChanged.notify_one();
    return true;
}

void WebHelperProcess::sendRawBytesForTesting (std::string bytes)
{
    {
        const std::lock_guard<std::mutex> lock (queueLock);
        queuedBytes += bytes.size();
        queue.push_back (std::move (bytes));
    }
    queueChanged.notify_one();
}

void WebHelperProcess::writeLoop()
{
    for (;;)
    {
        std::string frame;
        {
            std::unique_lock<std::mutex> lock (queueLock);
            queueChanged.wait (lock, [this] { return stopping || ! queue.empty(); });
            if (stopping)
                return;
            frame = std::move (queue.front());
            queue.pop_front();
            queuedBytes -= frame.size();
        }

        std::size_t written = 0;
        while (written < frame.size())
        {
            const auto n = ::send (socketFd, frame.data() + written, frame.size() - written, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return; // the helper is gone; the reader reports it
            written += static_cast<std::size_t> (n);
        }
    }
}

int WebHelperProcess::countMessagesWaiting() const
{
    const std::lock_guard<std::mutex> lock (shared->waitingLock);
    return shared->messagesWaiting;
}

void WebHelperProcess::readLoop()
{
    PipeFrameDecoder decoder { maxFromHelperFrameBytes };
    std::vector<char> buffer (65536);
    juce::String why;

    auto post = [s = shared] (std::function<void (Shared&)> f) {
        juce::MessageManager::callAsync ([s, f = std::move (f)] {
            if (s->alive)
                f (*s);
        });
    };

    // Waits while too much waits for the message thread (one message of any size may always
    // wait alone); false when the process object is ending.
    auto waitForRoom = [s = shared] (std::size_t bytes) {
        std::unique_lock<std::mutex> lock (s->waitingLock);
        s->waitingChanged.wait (lock, [&] {
            return s->stopReading || s->messagesWaiting == 0
                   || (s->messagesWaiting < mostMessagesWaiting && s->bytesWaiting + bytes <= mostBytesWaiting);
        });
        return ! s->stopReading;
    };

    for (bool reading = true; reading;)
    {
        const auto n = ::recv (socketFd, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            why = "the web helper ended";
            break;
        }

        decoder.append (buffer.data(), static_cast<std::size_t> (n));
        while (auto message = decoder.next())
        {
            std::size_t bytes = 1;
            for (const auto& field : message->fields)
                bytes += field.size();

            if (! waitForRoom (bytes))
            {
                why = "the web helper ended";
                reading = false;
                break;
            }

            {
                const std::lock_guard<std::mutex> lock (shared->waitingLock);
                ++shared->messagesWaiting;
                shared->bytesWaiting += bytes;
            }

            // A large page message is read here, where the time it takes holds up no one but
            // the page that sent it.
            std::shared_ptr<const PageMessage> read;
            bool unreadable = false;
            if (shared->callbacks.onPageMessageRead && message->type == static_cast<std::uint8_t> (helperprotocol::FromHelper::pageMessage)
                && message->field (0).size() >= readEarlyBytes)
            {
                if (auto page = readPageMessage (message->field (0).data(), message->field (0).size()))
                    read = std::make_shared<const PageMessage> (std::move (*page));
                else
                    unreadable = true;
            }

            // Counted off in any case, also when the process object has gone meanwhile.
            juce::MessageManager::callAsync ([s = shared, bytes, m = std::move (*message), read, unreadable] {
                if (s->alive && read != nullptr)
                    s->callbacks.onPageMessageRead (m, *read);
                else if (s->alive && ! unreadable && s->callbacks.onMessage)
                    s->callbacks.onMessage (m);
                {
                    const std::lock_guard<std::mutex> lock (s->waitingLock);
                    --s->messagesWaiting;
                    s->bytesWaiting -= bytes;
                }
                s->waitingChanged.notify_all();
            });
        }

        if (decoder.hasFailed())
        {
            // A helper that sends nonsense is not trusted any further.
            why = "the web helper sent a malformed message";
            ::kill (pid, SIGKILL);
            break;
        }
    }

    post ([why] (Shared& s) {
        if (! s.ended && s.callbacks.onEnded)
        {
            s.ended = true;
            s.callbacks.onEnded (why);
        }
    });
}
} // namespace quarvel
