/*
 * A reader thread polls standard input, splits it into newline-ended lines, and posts each line to
 * the message thread for lineArrived. When the input ends or a read fails, it posts inputEnded,
 * unless the thread was itself asked to stop. write() turns a var into single-line JSON and writes
 * it under one process-wide lock, so lines from different threads never interleave.
 */
#include "tools/pagehost/LineChannel.h"

#include <cstdio>
#include <mutex>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace quarvel::pagehost
{
LineChannel::LineChannel (std::function<void (const juce::String&)> onLine, std::function<void()> onEnd)
    : juce::Thread ("pagehost input"),
      lineArrived (std::move (onLine)),
      inputEnded (std::move (onEnd))
{
}

LineChannel::~LineChannel()
{
    // Waits up to 2000 ms; the 100 ms poll timeout in run() means the thread notices the request
    // well within that.
    stopThread (2000);
}

void LineChannel::write (const juce::var& message)
{
    static std::mutex outputLock;
    // allOnOneLine is true, so each message is exactly one protocol line.
    const auto text = juce::JSON::toString (message, true).toStdString() + "\n";

    // Standard output is the protocol itself, not a log: whole lines, flushed at once.
    const std::scoped_lock lock (outputLock);
    std::fwrite (text.data(), 1, text.size(), stdout);
    std::fflush (stdout);
}

void LineChannel::run()
{
    std::string pending;
    char chunk[65536];

    const auto deliver = [this] (std::string line) {
        // The line is copied into a juce::String before posting, so later changes to pending do
        // not affect it.
        juce::MessageManager::callAsync ([this, text = juce::String::fromUTF8 (line.data(), (int) line.size())] { lineArrived (text); });
    };

    while (! threadShouldExit())
    {
        // Polled with a timeout, so the thread can be stopped while the input stays open.
        pollfd input { STDIN_FILENO, POLLIN, 0 };
        const auto ready = ::poll (&input, 1, 100);
        // A timeout or an interrupted poll just loops back to check whether the thread should
        // exit.
        if (ready == 0 || (ready < 0 && errno == EINTR))
            continue;

        const auto got = ready > 0 ? ::read (STDIN_FILENO, chunk, sizeof (chunk)) : -1;
        if (got <= 0)
            break;

        pending.append (chunk, (size_t) got);
        // Every complete line is delivered in order; the text after the last newline waits in
        // pending, and a final line without a newline is never delivered.
        for (auto end = pending.find ('\n'); end != std::string::npos; end = pending.find ('\n'))
        {
            deliver (pending.substr (0, end));
            pending.erase (0, end + 1);
        }
    }

    if (! threadShouldExit())
        juce::MessageManager::callAsync ([this] { inputEnded(); });
}
} // namespace quarvel::pagehost
