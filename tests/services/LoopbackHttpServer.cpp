/*
 * Implements a test HTTP server bound to the IPv4 or IPv6 loopback address on a port the kernel
 * picks. An acceptor thread polls the listening socket and starts one worker thread per
 * connection. Each worker reads one request, records it under the shared lock, signals the
 * condition variable, and passes the request to the handler with a ServerConnection for the reply.
 * Every wait on a socket polls in short slices and checks the stopping flag, so stop can set the
 * flag, shut open sockets down and join all threads within tens of milliseconds.
 */
#include "LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

namespace quarvel::test
{
namespace
{
std::string lowerCase (std::string s)
{
    // Casting through unsigned char keeps bytes above 127 from reaching tolower as negative
    // values.
    std::transform (s.begin(), s.end(), s.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return s;
}

std::string trim (const std::string& s)
{
    // Only spaces and tabs are stripped: "  abc " gives "abc", and a value of blanks alone gives
    // an empty string.
    const auto first = s.find_first_not_of (" \t");
    if (first == std::string::npos)
        return {};
    return s.substr (first, s.find_last_not_of (" \t") - first + 1);
}

// Reads until the head is complete and the body (by Content-Length) has arrived; false when the
// client went away or the server stopped first.
bool readRequest (int fd, const std::atomic<bool>& stopping, ReceivedRequest& request)
{
    std::string data;
    size_t headEnd = std::string::npos;
    size_t wanted = 0;
    char buffer[65536];

    for (;;)
    {
        // Reading is done once the blank line ending the head has been seen and headEnd + 4 +
        // Content-Length bytes are in hand; any bytes past that are ignored.
        if (headEnd != std::string::npos && data.size() >= headEnd + 4 + wanted)
            break;

        pollfd p { fd, POLLIN, 0 };
        // The 50 ms poll lets a stop take effect even while the client is silent.
        const auto ready = ::poll (&p, 1, 50);
        if (stopping)
            return false;
        if (ready <= 0)
            continue;

        const auto got = ::recv (fd, buffer, sizeof (buffer), 0);
        // recv returns 0 when the client has closed or when stop has shut the socket down.
        if (got <= 0)
            return false;
        data.append (buffer, (size_t) got);

        // The head is parsed only once, on the read that first completes it.
        if (headEnd == std::string::npos && (headEnd = data.find ("\r\n\r\n")) != std::string::npos)
        {
            request.head = data.substr (0, headEnd + 4);
            size_t lineStart = 0;
            bool first = true;
            while (lineStart < headEnd)
            {
                auto lineEnd = data.find ("\r\n", lineStart);
                const auto line = data.substr (lineStart, lineEnd - lineStart);
                lineStart = lineEnd + 2;
                if (first)
                {
                    first = false;
                    // For "POST /v1/x HTTP/1.1", a is 4 and b is 10, so the method is "POST" and
                    // the target "/v1/x".
                    const auto a = line.find (' ');
                    const auto b = line.find (' ', a + 1);
                    request.method = line.substr (0, a);
                    request.target = line.substr (a + 1, b - a - 1);
                    continue;
                }
                // Lines are split at the first colon only, so a value may itself contain colons;
                // lines without a colon are skipped.
                const auto colon = line.find (':');
                if (colon != std::string::npos)
                    request.headers.emplace_back (line.substr (0, colon), trim (line.substr (colon + 1)));
            }
            const auto length = request.header ("content-length");
            // A missing Content-Length means there is no body.
            wanted = length.empty() ? 0 : (size_t) std::stoull (length);
            // A client that sent Expect: 100-continue waits for this interim reply before it sends
            // the body.
            if (request.header ("expect") == "100-continue")
            {
                const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
                ::send (fd, cont.data(), cont.size(), MSG_NOSIGNAL);
            }
        }
    }

    request.body = data.substr (headEnd + 4, wanted);
    return true;
}
} // namespace

std::string ReceivedRequest::header (const std::string& name) const
{
    // An absent header and a header sent with an empty value both return an empty string.
    const auto wanted = lowerCase (name);
    for (const auto& [n, v] : headers)
        if (lowerCase (n) == wanted)
            return v;
    return {};
}

bool ServerConnection::send (const void* data, size_t size)
{
    auto* bytes = static_cast<const char*> (data);
    // send may write only part of the buffer, so the loop advances past what went out and retries
    // the rest.
    while (size > 0)
    {
        if (stopping)
            return false;
        pollfd p { fd, POLLOUT, 0 };
        if (::poll (&p, 1, 50) <= 0)
            continue;
        // MSG_NOSIGNAL makes a write to a closed peer fail instead of raising SIGPIPE in the test
        // process.
        const auto sent = ::send (fd, bytes, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes += sent;
        size -= (size_t) sent;
    }
    return true;
}

bool ServerConnection::respond (int status, const std::vector<std::string>& headers, const std::string& body)
{
    // The reason phrase is always "Status". Content-Length and Connection: close are always added,
    // so passing either in headers would send it twice.
    std::string head = "HTTP/1.1 " + std::to_string (status) + " Status\r\n";
    for (const auto& h : headers)
        head += h + "\r\n";
    head += "Content-Length: " + std::to_string (body.size()) + "\r\nConnection: close\r\n\r\n";
    return send (head) && send (body);
}

bool ServerConnection::pause (int ms) const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
    while (std::chrono::steady_clock::now() < until)
    {
        if (stopping)
            return false;
        // Sleeping in slices of at most 10 ms lets a stop be seen quickly. With ms of 0 or less
        // the loop never runs and only the flag is checked.
        std::this_thread::sleep_for (std::chrono::milliseconds (std::min (ms, 10)));
    }
    return ! stopping;
}

LoopbackHttpServer::LoopbackHttpServer (Handler h, Family f, int backlog, bool acceptConnections)
    : handler (std::move (h)), family (f)
{
    const auto domain = family == Family::ipv6 ? AF_INET6 : AF_INET;
    const int fd = ::socket (domain, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // On any failure listenFd stays -1, and isListening reports that.
    if (fd < 0)
        return;

    int bound = -1;
    if (family == Family::ipv6)
    {
        sockaddr_in6 address {};
        address.sin6_family = AF_INET6;
        // The port is left at 0, so the kernel picks a free one, which getsockname reads back
        // below.
        address.sin6_addr = in6addr_loopback;
        bound = ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address));
    }
    else
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        bound = ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address));
    }

    if (bound != 0 || ::listen (fd, backlog) != 0)
    {
        ::close (fd);
        return;
    }

    sockaddr_storage name {};
    socklen_t length = sizeof (name);
    ::getsockname (fd, reinterpret_cast<sockaddr*> (&name), &length);
    boundPort = family == Family::ipv6 ? ntohs (reinterpret_cast<sockaddr_in6*> (&name)->sin6_port)
                                       : ntohs (reinterpret_cast<sockaddr_in*> (&name)->sin_port);
    listenFd = fd;

    // Without an acceptor the socket still listens, so clients connect into the backlog but are
    // never served.
    if (acceptConnections)
        acceptor = std::thread ([this] { acceptLoop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() { stop(); }

void LoopbackHttpServer::stop()
{
    // The flag is set before the join, so the acceptor's 20 ms poll loop ends and no worker can
    // start after the swap below.
    stopping = true;
    if (acceptor.joinable())
        acceptor.join();

    std::vector<std::thread> toJoin;
    {
        const std::lock_guard<std::mutex> guard (lock);
        // shutdown wakes workers blocked in poll or recv; each worker closes its own socket.
        for (auto fd : openFds)
            ::shutdown (fd, SHUT_RDWR);
        toJoin.swap (workers);
    }
    // Workers are joined outside the lock because serve takes the lock on its way out. A second
    // stop finds no threads and listenFd already -1.
    for (auto& t : toJoin)
        t.join();

    if (listenFd >= 0)
    {
        ::close (listenFd);
        listenFd = -1;
    }
}

juce::String LoopbackHttpServer::hostAndPort() const
{
    return (family == Family::ipv6 ? "[::1]:" : "127.0.0.1:") + juce::String (boundPort);
}

juce::String LoopbackHttpServer::url (const juce::String& path) const
{
    return "http://" + hostAndPort() + path;
}

std::vector<ReceivedRequest> LoopbackHttpServer::requests() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return received;
}

bool LoopbackHttpServer::waitForRequests (size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> guard (lock);
    // The predicate is rechecked on each notify from serve; false means the timeout passed first.
    return changed.wait_for (guard, std::chrono::milliseconds (timeoutMs), [&] { return received.size() >= count; });
}

bool LoopbackHttpServer::waitForConnections (int count, int timeoutMs) const
{
    std::unique_lock<std::mutex> guard (lock);
    // connections is atomic, but it is only incremented while the lock is held, so this wait
    // cannot miss the change.
    return changed.wait_for (guard, std::chrono::milliseconds (timeoutMs), [&] { return connections.load() >= count; });
}

int LoopbackHttpServer::closedPort()
{
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address));
    socklen_t length = sizeof (address);
    ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length);
    ::close (fd);
    return ntohs (address.sin_port);
}

void LoopbackHttpServer::acceptLoop()
{
    while (! stopping)
    {
        pollfd p { listenFd, POLLIN, 0 };
        if (::poll (&p, 1, 20) <= 0)
            continue;

        // A failed accept is skipped and the loop polls again.
        const int fd = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;

        // The count, the open socket list and the worker list change together under the lock that
        // stop uses for its swap.
        const std::lock_guard<std::mutex> guard (lock);
        ++connections;
        openFds.push_back (fd);
        workers.emplace_back ([this, fd] { serve (fd); });
        changed.notify_all();
    }
}

void LoopbackHttpServer::serve (int fd)
{
    ReceivedRequest request;
    // The request is recorded before the handler runs, so waitForRequests can return while a
    // handler is still pausing or sending.
    if (readRequest (fd, stopping, request))
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            received.push_back (request);
            // Only the stored copy loses its body; the handler still receives the full request.
            if (! keepBodies)
                received.back().body.clear();
            changed.notify_all();
        }
        ServerConnection connection (fd, stopping);
        if (handler)
            handler (request, connection);
    }

    const std::lock_guard<std::mutex> guard (lock);
    // The descriptor leaves openFds before it is closed, both under the lock, so stop never shuts
    // down a number the system has already reused for another socket.
    openFds.erase (std::remove (openFds.begin(), openFds.end(), fd), openFds.end());
    ::close (fd);
}

LoopbackHttpServer::Handler answerWith (std::string body, std::vector<std::string> headers)
{
    // Body and headers are moved into the lambda once, and every call answers 200 with them,
    // ignoring whether the send succeeded.
    return [body = std::move (body), headers = std::move (headers)] (const ReceivedRequest&, ServerConnection& c) {
        c.respond (200, headers, body);
    };
}
} // namespace quarvel::test
