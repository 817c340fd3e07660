#pragma once

#include <atomic>
#include <mutex>
#include <unordered_set>

#include <httplib.h>

namespace gamecontrol {

// The HTTP library's server with our own handling of each accepted connection. The library's
// keep-alive loop notices a stop only when the next request or its keep-alive timeout arrives, so
// a game holding an idle connection would block the plugin's unload for seconds; here every open
// connection is tracked and shut down by CloseConnections. Reads and writes go through a buffered
// stream (one send per response, no SIGPIPE), and a handler can ask for its connection to be closed
// after the response when the request's body could not be read to its end.
class HttpServer : public httplib::Server {
public:
    HttpServer() = default;

    // Marks the server as stopping and shuts down every open connection; connections accepted
    // later are closed at once. Call after stop().
    void CloseConnections();

    // From a route handler: close this connection once the response is written, because unread
    // bytes of the request are still on it. Does nothing outside a connection's thread.
    static void CloseConnectionAfterResponse();

private:
    bool process_and_close_socket(socket_t sock) override;
    bool Register(socket_t sock);
    void Unregister(socket_t sock);

    std::atomic<bool> m_stopping{false};
    std::mutex m_socketsMutex;
    std::unordered_set<socket_t> m_sockets;
};

}  // namespace gamecontrol
