#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quarvel::test
{
/** A named pipe (FIFO) at a path, as a user could drop or pick one. Code that opens it for reading
    would wait for ever for a writer; after a few seconds this one plays the writer and closes at
    once, so such code ends (with no data) and the test can report that it had to. */
class NamedPipe
{
public:
    explicit NamedPipe (const juce::File& path) : file (path)
    {
        created = ::mkfifo (file.getFullPathName().toRawUTF8(), 0600) == 0;
        rescuer = std::thread ([this] { rescueAfter (std::chrono::seconds (5)); });
    }

    ~NamedPipe()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            finished = true;
        }
        changed.notify_all();
        rescuer.join();
        file.deleteFile();
    }

    bool wasCreated() const { return created; }

    /** True when a reader was left waiting for a writer and had to be released. */
    bool hadToReleaseAReader() const { return released.load(); }

    const juce::File file;

private:
    void rescueAfter (std::chrono::seconds wait)
    {
        std::unique_lock<std::mutex> lock (mutex);
        if (changed.wait_for (lock, wait, [this] { return finished; }))
            return;

        // Opening for writing without blocking succeeds only while someone waits to read.
        while (! finished)
        {
            const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
            {
                released = true;
                ::close (fd);
            }
            changed.wait_for (lock, std::chrono::milliseconds (50), [this] { return finished; });
        }
    }

    bool created = false;
    std::atomic<bool> released { false };
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    std::thread rescuer;
};
} // namespace quarvel::test
