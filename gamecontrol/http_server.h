#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <httplib.h>

namespace gamecontrol {

// Largest request body accepted; larger ones are answered with 413.
constexpr std::size_t kMaxBodyBytes = 1024 * 1024;

// The HTTP library's server with our own handling of each accepted connection, so that no peer can
// take the game's workers away:
// - A connection holds a worker only while one of its requests is being answered. Between requests,
//   and while a request is still arriving, it is parked with one poll thread that watches all parked
//   connections; a request goes to a worker once its head and body are complete. An idle peer or one
//   that sends a byte at a time therefore costs a descriptor, never a worker.
// - A request has kRequestDeadlineMs from its first byte to arrive whole; a connection that trickles
//   longer is closed. An idle kept-alive connection is closed after the keep-alive timeout.
// - A refused request (403, 404, 413, or a malformed one the library answers with 400) closes its
//   connection after the answer, so refusals cannot be repeated on one cheap connection.
// - Every open connection is tracked, so stopping never waits for an idle peer. Writes are collected
//   and sent once per response without SIGPIPE; a handler can ask for its connection to be closed
//   after the response when unread bytes of the request are still on it.
class HttpServer : public httplib::Server {
public:
    static constexpr int kRequestDeadlineMs = 3000;
    static constexpr size_t kWorkers = 8;

    HttpServer();
    ~HttpServer() override;

    // A request to one of the served paths, with its whole body (at most kMaxBodyBytes).
    using PostHandler =
        std::function<void(const httplib::Request& req, const std::string& body, httplib::Response& res)>;

    // Serves POST requests to `paths` with `handler`, which sees only requests whose body arrived
    // whole and within bounds: an oversized body is answered with 413, a broken or unknown framing
    // with 400, and the connection is closed when unread bytes of the request remain on it. Every
    // other request is answered (404, or 400 for an unknown method) without its body being read.
    // Call once, before listening.
    void ServePosts(const std::vector<std::string>& paths, PostHandler handler);

    // Marks the server as stopping, shuts down every open connection (parked ones included) and ends
    // the workers and the poll thread; connections accepted later are closed at once. Call after
    // stop(), from a thread that is not one of the server's.
    void CloseConnections();

private:
    struct Parked {
        std::string buffered;  // bytes of the next request received so far
        size_t remaining = 0;  // requests the connection may still make
        std::chrono::steady_clock::time_point idleSince;
        std::chrono::steady_clock::time_point deadline;  // meaningful while `buffered` is not empty
    };

    bool process_and_close_socket(socket_t sock) override;
    void Serve(socket_t sock, std::string buffered, size_t remaining, std::chrono::steady_clock::time_point deadline);
    void Park(socket_t sock, std::string buffered, size_t remaining, std::chrono::steady_clock::time_point deadline);
    void Close(socket_t sock);
    void PollLoop();
    void WorkerLoop();
    void Enqueue(std::function<void()> task);
    void StartThreads();
    bool Register(socket_t sock);

    // Written once by ServePosts before listening; read by the pre-routing on the workers.
    std::unordered_set<std::string> m_postPaths;
    std::atomic<bool> m_stopping{false};
    std::mutex m_socketsMutex;
    std::unordered_set<socket_t> m_sockets;

    // Workers.
    std::mutex m_tasksMutex;
    std::condition_variable m_tasksChanged;
    std::deque<std::function<void()>> m_tasks;
    std::vector<std::thread> m_workers;
    bool m_workersStopping = false;

    // The poll thread and the connections it watches.
    std::thread m_poller;
    int m_wake[2] = {-1, -1};
    std::mutex m_parkedMutex;
    std::map<socket_t, Parked> m_parked;
    std::mutex m_threadsMutex;
    bool m_threadsStarted = false;
};

}  // namespace gamecontrol
