#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <utility>
#include <vector>

namespace quarvel
{
/** One HTTP(S) exchange on libcurl, driven on the thread that calls connect() and read().

    Stands in for juce::WebInputStream, whose curl backend on Linux loses the first response
    header, reports a refused connection as connected, cuts off slow but live responses and
    notices a cancel only when curl's current wait ends. Here every response header is kept,
    connect() is true only once a response head has arrived, the time-out bounds the wait for
    that head and any later silence of the server, and cancel() wakes a blocked call at once.

    connect() and read() belong to one thread; cancel() may be called from any thread while
    the object lives. Redirects are never followed. */
class HttpTransport
{
public:
    struct Request
    {
        juce::String url; // handed to curl exactly as given
        juce::String command; // request method, e.g. "GET"
        juce::StringArray headerLines; // "Name: value"
        juce::MemoryBlock body; // sent as the request's data when not empty
        int timeoutMs = 120000;
    };

    explicit HttpTransport (Request request);
    ~HttpTransport();

    /** Sends the request and waits for the response head. False when the server could not be
        reached, did not answer within the time-out, answered with something that is not HTTP,
        or the exchange was cancelled. */
    bool connect();

    int getStatusCode() const noexcept { return statusCode; }

    /** The final response's headers, in the order received, names as the server wrote them. */
    const std::vector<std::pair<juce::String, juce::String>>& getResponseHeaders() const noexcept { return responseHeaders; }

    /** Up to maxBytes of the body. Gives 0 at the end of the body and -1 when the exchange
        failed (connection lost, server silent past the time-out) or was cancelled. */
    int read (void* destination, int maxBytes);

    /** True once the whole body has been handed out by read(). */
    bool isExhausted() const noexcept;

    /** True when the exchange failed or was cancelled. */
    bool isError() const noexcept { return failed; }

    /** Any thread. Ends a blocked connect() or read() promptly; later calls fail at once. */
    void cancel() noexcept;

    bool wasCancelled() const noexcept { return cancelled.load(); }

private:
    enum class Wait
    {
        head,
        body
    };
    bool pump (Wait until);
    bool pastDeadline (juce::uint32 since) const;

    static size_t receiveHeader (char* data, size_t size, size_t count, void* user);
    static size_t receiveBody (char* data, size_t size, size_t count, void* user);
    void takeHeaderLine (const juce::String& line);

    Request request;
    void* easy = nullptr; // CURL*
    void* multi = nullptr; // CURLM*
    void* headerList = nullptr; // curl_slist*

    std::atomic<bool> cancelled { false };
    bool started = false, headComplete = false, finished = false, failed = false, paused = false;
    int statusCode = 0;
    size_t headerBytes = 0;
    std::vector<std::pair<juce::String, juce::String>> responseHeaders;
    std::vector<char> pending;
    size_t pendingStart = 0;
    juce::uint32 lastActivity = 0;

    JUCE_DECLARE_NON_COPYABLE (HttpTransport)
};
} // namespace quarvel
