#pragma once

#include "bridge/Bridge.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace quarvel::test
{
/** Records every reply of the Bridge calls it is handed to, and the thread each came from.
    Waits are bounded; a test that waits too long fails instead of hanging. */
class ReplyRecorder
{
public:
    struct Answer
    {
        juce::String text;
        std::thread::id thread;
    };

    Bridge::Reply reply()
    {
        return [this] (const juce::String& text) {
            const std::lock_guard<std::mutex> lock (mutex);
            answers.push_back ({ text, std::this_thread::get_id() });
            changed.notify_all();
        };
    }

    /** True once count replies have arrived, false after the time limit. */
    bool waitFor (size_t count, std::chrono::milliseconds limit = std::chrono::seconds (20))
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, limit, [&] { return answers.size() >= count; });
    }

    std::vector<Answer> all() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return answers;
    }

    size_t count() const { return all().size(); }

    juce::String text (size_t index) const { return all().at (index).text; }

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<Answer> answers;
};

/** Calls bridge.invoke and gives its one reply, which must have come before invoke returned. */
inline juce::String invokeInline (Bridge& bridge, const juce::String& method, const juce::String& payload = {})
{
    ReplyRecorder recorder;
    bridge.invoke (method, payload, recorder.reply());
    const auto answers = recorder.all();
    return answers.size() == 1 ? answers.front().text : juce::String ("<" + juce::String ((int) answers.size()) + " replies>");
}
} // namespace quarvel::test
