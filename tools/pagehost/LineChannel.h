#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace quarvel::pagehost
{
/** The host's only connection: one JSON object per line on standard input, one per line on
    standard output. A reader thread hands each input line to the message thread; the end of the
    input is reported there too. write() may be called from any thread. */
class LineChannel final : private juce::Thread
{
public:
    /** Both run on the message thread. */
    LineChannel (std::function<void (const juce::String&)> onLine, std::function<void()> onEnd);
    ~LineChannel() override;

    void start() { startThread(); }

    static void write (const juce::var& message);

private:
    void run() override;

    std::function<void (const juce::String&)> lineArrived;
    std::function<void()> inputEnded;
};
} // namespace quarvel::pagehost
