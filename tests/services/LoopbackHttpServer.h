#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quarvel::test
{
/** One request as a LoopbackHttpServer received it. */
struct ReceivedRequest
{
    std::string method, target;
    std::vector<std::pair<std::string, std::string>> headers; // as sent, in order
    std::string head; // the whole request head, raw
    std::string body;

    /** Value of the first header with this name (any case), or empty. */
    std::string header (const std::string& name) const;
};

/** The accepted connection a handler answers on. */
class ServerConnection
{
public:
    explicit ServerConnection (int socketFd, const std::atomic<bool>& stopFlag) : fd (socketFd), stopping (stopFlag) {}

    /** False once the client has gone or the server is stopping. */
    bool send (const void* data, size_t size);
    bool send (const std::string& text) { return send (text.data(), text.size()); }

    /** A complete response with Content-Length; headers are "Name: value" lines. */
    bool respond (int status, const std::vector<std::string>& headers, const std::string& body);

    /** Sleeps up to ms; false when the server began stopping meanwhile. */
    bool pause (int ms) const;

    bool serverStopping() const { return stopping.load(); }

private:
    int fd;
    const std::atomic<bool>& stopping;
};

/** An HTTP/1.1 server on a free port of 127.0.0.1 or [::1], in the test process. Each connection
    gets its own thread, carries one request, and is answered by the handler; the server records
    every request and counts connections. Stopping closes every connection and joins every thread.
    Nothing it does leaves the loopback interface. */
class LoopbackHttpServer
{
public:
    using Handler = std::function<void (const ReceivedRequest&, ServerConnection&)>;

    enum class Family
    {
        ipv4,
        ipv6
    };

    explicit LoopbackHttpServer (Handler handler, Family family = Family::ipv4, int backlog = 64, bool acceptConnections = true);
    ~LoopbackHttpServer();

    /** True when the listening socket is up (false e.g. where the machine has no IPv6 loopback). */
    bool isListening() const { return listenFd >= 0; }
    int port() const { return boundPort; }
    /** "127.0.0.1:port" or "[::1]:port". */
    juce::String hostAndPort() const;
    /** "http://" + hostAndPort() + path. */
    juce::String url (const juce::String& path = "/") const;

    int connectionCount() const { return connections.load(); }
    std::vector<ReceivedRequest> requests() const;
    bool waitForRequests (size_t count, int timeoutMs) const;
    bool waitForConnections (int count, int timeoutMs) const;

    void stop();

    /** Whether recorded requests keep their bodies (they do unless told otherwise): a benchmark
        that measures the client's memory must not count the server's records. */
    void setKeepsBodies (bool keep) { keepBodies = keep; }

    /** A port on 127.0.0.1 that nothing listens on (bound, then closed). */
    static int closedPort();

private:
    void acceptLoop();
    void serve (int fd);

    Handler handler;
    int listenFd = -1;
    int boundPort = 0;
    Family family;
    std::atomic<bool> stopping { false };
    std::atomic<int> connections { 0 };
    std::atomic<bool> keepBodies { true };

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::vector<ReceivedRequest> received;
    std::vector<int> openFds;
    std::vector<std::thread> workers;
    std::thread acceptor;
};

/** A handler that answers every request with status 200 and this body. */
LoopbackHttpServer::Handler answerWith (std::string body, std::vector<std::string> headers = {});
} // namespace quarvel::test
