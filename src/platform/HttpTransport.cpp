#include "platform/HttpTransport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace quarvel
{
namespace
{
// Far more than any real response head; a server that keeps sending headers is cut off.
constexpr size_t maxHeaderBytes = 1 << 20;
// At most this much body waits in our buffer; curl is paused until read() drains it.
constexpr size_t maxPendingBytes = 16384;
// Longest single wait; a cancel wakes the wait at once, a deadline ends it in time.
constexpr int longestPollMs = 1000;

void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once (once, [] { curl_global_init (CURL_GLOBAL_DEFAULT); });
}

CURL* asEasy (void* p) { return static_cast<CURL*> (p); }
CURLM* asMulti (void* p) { return static_cast<CURLM*> (p); }
} // namespace

HttpTransport::HttpTransport (Request r)
    : request (std::move (r))
{
    initialiseCurlOnce();
    easy = curl_easy_init();
    multi = curl_multi_init();
    if (easy == nullptr || multi == nullptr)
        return;

    auto* e = asEasy (easy);
    curl_easy_setopt (e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (e, CURLOPT_URL, request.url.toRawUTF8());
    curl_easy_setopt (e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt (e, CURLOPT_FOLLOWLOCATION, 0L);
    // The machine's own services never go through a proxy.
    curl_easy_setopt (e, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt (e, CURLOPT_USERAGENT, "Quarvel");
    curl_easy_setopt (e, CURLOPT_CUSTOMREQUEST, request.command.toRawUTF8());
    // A HEAD answer announces a body it never sends; waiting for it would end in the time-out.
    if (request.command == "HEAD")
        curl_easy_setopt (e, CURLOPT_NOBODY, 1L);
    curl_easy_setopt (e, CURLOPT_CONNECTTIMEOUT_MS, (long) juce::jmax (1, request.timeoutMs));

    if (! request.body.isEmpty())
    {
        curl_easy_setopt (e, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) request.body.getSize());
        curl_easy_setopt (e, CURLOPT_COPYPOSTFIELDS, request.body.getData());
    }

    curl_slist* list = nullptr;
    for (const auto& line : request.headerLines)
    {
        auto* extended = curl_slist_append (list, line.toRawUTF8());
        if (extended == nullptr)
        {
            failed = true;
            break;
        }
        list = extended;
    }
    headerList = list;
    curl_easy_setopt (e, CURLOPT_HTTPHEADER, list);

    curl_easy_setopt (e, CURLOPT_HEADERFUNCTION, &HttpTransport::receiveHeader);
    curl_easy_setopt (e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt (e, CURLOPT_WRITEFUNCTION, &HttpTransport::receiveBody);
    curl_easy_setopt (e, CURLOPT_WRITEDATA, this);
}

HttpTransport::~HttpTransport()
{
    if (multi != nullptr && easy != nullptr && started)
        curl_multi_remove_handle (asMulti (multi), asEasy (easy));
    if (easy != nullptr)
        curl_easy_cleanup (asEasy (easy));
    if (multi != nullptr)
        curl_multi_cleanup (asMulti (multi));
    curl_slist_free_all (static_cast<curl_slist*> (headerList));
}

void HttpTransport::cancel() noexcept
{
    cancelled = true;
    if (multi != nullptr)
        curl_multi_wakeup (asMulti (multi));
}

bool HttpTransport::connect()
{
    if (easy == nullptr || multi == nullptr || failed || started)
    {
        failed = true;
        return false;
    }

    started = true;
    lastActivity = juce::Time::getMillisecondCounter();
    if (curl_multi_add_handle (asMulti (multi), asEasy (easy)) != CURLM_OK)
    {
        failed = true;
        return false;
    }

    return pump (Wait::head) && headComplete;
}

bool HttpTransport::isExhausted() const noexcept
{
    return finished && ! failed && pendingStart >= pending.size();
}

int HttpTransport::read (void* destination, int maxBytes)
{
    if (! headComplete || maxBytes <= 0)
        return failed ? -1 : 0;

    if (pendingStart >= pending.size() && ! finished)
    {
        if (paused)
        {
            paused = false;
            // Unpausing may hand over the held-back data at once, through receiveBody.
            if (curl_easy_pause (asEasy (easy), CURLPAUSE_CONT) != CURLE_OK)
                failed = true;
        }

        if (! failed && pendingStart >= pending.size())
            pump (Wait::body);
    }

    if (cancelled)
        failed = true;

    const auto available = pending.size() - pendingStart;
    if (available > 0 && ! failed)
    {
        const auto n = std::min (available, (size_t) maxBytes);
        std::memcpy (destination, pending.data() + pendingStart, n);
        pendingStart += n;
        if (pendingStart >= pending.size())
        {
            pending.clear();
            pendingStart = 0;
        }
        return (int) n;
    }

    return failed ? -1 : 0;
}

bool HttpTransport::pastDeadline (juce::uint32 since) const
{
    return juce::Time::getMillisecondCounter() - since >= (juce::uint32) juce::jmax (1, request.timeoutMs);
}

// Drives the transfer until the response head is complete (Wait::head) or body data is waiting
// (Wait::body), or the exchange ends, fails, is cancelled or its server stays silent too long.
bool HttpTransport::pump (Wait until)
{
    auto* m = asMulti (multi);
    const auto headStart = lastActivity;

    for (;;)
    {
        if (cancelled)
        {
            failed = true;
            return false;
        }

        int running = 0;
        if (curl_multi_perform (m, &running) != CURLM_OK)
        {
            failed = true;
            return false;
        }

        int queued = 0;
        while (auto* message = curl_multi_info_read (m, &queued))
        {
            if (message->msg == CURLMSG_DONE)
            {
                finished = true;
                if (message->data.result != CURLE_OK)
                    failed = true;
            }
        }

        if (cancelled)
        {
            failed = true;
            return false;
        }

        if (failed)
            return false;

        if (until == Wait::head && headComplete)
            return true;
        if (until == Wait::body && pendingStart < pending.size())
            return true;
        if (finished)
        {
            // A transfer that ended without a complete final head is no HTTP answer.
            if (! headComplete)
                failed = true;
            return ! failed;
        }

        // Before the head the time-out runs from the start; afterwards it bounds each silence.
        if (pastDeadline (until == Wait::head ? headStart : lastActivity))
        {
            failed = true;
            return false;
        }

        const auto elapsed = (int) (juce::Time::getMillisecondCounter() - (until == Wait::head ? headStart : lastActivity));
        const auto remaining = juce::jmax (1, request.timeoutMs - elapsed);
        curl_multi_poll (m, nullptr, 0, juce::jmin (remaining, longestPollMs), nullptr);
    }
}

size_t HttpTransport::receiveHeader (char* data, size_t size, size_t count, void* user)
{
    auto& self = *static_cast<HttpTransport*> (user);
    const auto bytes = size * count;
    self.headerBytes += bytes;
    if (self.headerBytes > maxHeaderBytes)
        return 0; // ends the exchange with an error

    self.lastActivity = juce::Time::getMillisecondCounter();
    try
    {
        self.takeHeaderLine (juce::String::fromUTF8 (data, (int) bytes));
    }
    catch (...)
    {
        return 0; // nothing may unwind through curl; the exchange ends as failed
    }
    return bytes;
}

void HttpTransport::takeHeaderLine (const juce::String& rawLine)
{
    const auto line = rawLine.trimCharactersAtEnd ("\r\n");

    if (line.startsWith ("HTTP/"))
    {
        // A new status line: an interim (1xx) head before it leaves nothing behind.
        responseHeaders.clear();
        statusCode = line.fromFirstOccurrenceOf (" ", false, false).getIntValue();
        return;
    }

    if (line.isEmpty())
    {
        if (statusCode >= 200)
            headComplete = true;
        return;
    }

    if ((line.startsWithChar (' ') || line.startsWithChar ('\t')) && ! responseHeaders.empty())
    {
        // An old-style folded continuation of the previous header's value.
        responseHeaders.back().second << " " << line.trim();
        return;
    }

    const auto colon = line.indexOfChar (':');
    if (colon > 0)
        responseHeaders.emplace_back (line.substring (0, colon).trim(), line.substring (colon + 1).trim());
}

size_t HttpTransport::receiveBody (char* data, size_t size, size_t count, void* user)
{
    auto& self = *static_cast<HttpTransport*> (user);
    const auto bytes = size * count;
    if (self.pending.size() - self.pendingStart >= maxPendingBytes)
    {
        self.paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }

    self.lastActivity = juce::Time::getMillisecondCounter();
    try
    {
        self.pending.insert (self.pending.end(), data, data + bytes);
    }
    catch (...)
    {
        return 0;
    }
    return bytes;
}
} // namespace quarvel
