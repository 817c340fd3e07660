#include "gamecontrol/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace gamecontrol {

namespace {

thread_local bool t_closeAfterResponse = false;
// Bodies announced larger than this are refused by the library without being read.
constexpr unsigned long long kMaxBodyAnnounced = 1024 * 1024;

bool IsChunked(const httplib::Request& req) {
    const std::string value = req.get_header_value("Transfer-Encoding");
    if (value.size() != 7) return false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(value[i])) != "chunked"[i]) return false;
    }
    return true;
}

bool IsKnownMethod(const std::string& method) {
    return method == "GET" || method == "HEAD" || method == "POST" || method == "PUT" || method == "DELETE" ||
           method == "OPTIONS" || method == "PATCH";
}

// Ends the connection once this response is written, telling the peer so: unread bytes of the
// request are still on it.
void CloseAfterResponse(httplib::Response& res) {
    res.set_header("Connection", "close");
    t_closeAfterResponse = true;
}

enum class BodyRead { Complete, TooLarge, Failed };

// Reads the body of a request to one of our routes, never keeping more than kMaxBodyBytes. A body
// announced larger than that is skipped by the HTTP library itself; a chunked one is cut off, and
// its connection is closed after the reply because the rest of it is still unread.
BodyRead ReadBody(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader,
                  std::string& body) {
    const bool chunked = IsChunked(req);
    if (!chunked && req.has_header("Transfer-Encoding")) {
        res.status = 400;
        CloseAfterResponse(res);
        return BodyRead::Failed;
    }
    // A request without length and without chunks has no body.
    if (!chunked && !req.has_header("Content-Length")) return BodyRead::Complete;

    bool tooLarge = false;
    std::size_t total = 0;
    bool complete;
    if (req.is_multipart_form_data()) {
        // The library keeps such bodies out of the request's body; they are read and dropped, and the
        // route then finds no JSON, as it would with the library's own reading.
        complete = reader([](const httplib::MultipartFormData&) { return true; },
                          [&](const char*, std::size_t length) {
                              total += length;
                              tooLarge = total > kMaxBodyBytes;
                              return !tooLarge;
                          });
    } else {
        complete = reader([&](const char* data, std::size_t length) {
            if (length > kMaxBodyBytes - body.size()) {
                tooLarge = true;
                return false;
            }
            body.append(data, length);
            return true;
        });
    }
    if (complete) return BodyRead::Complete;
    body.clear();
    if (tooLarge || res.status == 413) {
        if (tooLarge) CloseAfterResponse(res);
        res.status = 413;
        return BodyRead::TooLarge;
    }
    if (res.status < 400) res.status = 400;
    CloseAfterResponse(res);
    return BodyRead::Failed;
}

int ToMilliseconds(time_t sec, time_t usec) {
    const long long ms = static_cast<long long>(sec) * 1000 + usec / 1000;
    return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
}

// Waits until the socket is ready for `events` or the time is up; true when ready (also on a
// hang-up or an error, which the following read or write then reports).
bool WaitFor(socket_t sock, short events, int timeoutMs) {
    pollfd p{sock, events, 0};
    for (;;) {
        const int n = ::poll(&p, 1, timeoutMs);
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return false;
    }
}

using Clock = std::chrono::steady_clock;

// A request head larger than this goes to a worker as it is; the library refuses it.
constexpr size_t kMaxHeadBytes = 64 * 1024;
// After a response, a worker waits this long for the next request of a busy connection before it
// parks the connection: a game sends its next sync within a few milliseconds.
constexpr int kBusyWaitMs = 2;

thread_local bool t_closeAfterRefusal = false;

int MillisecondsUntil(Clock::time_point when) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
    return left <= 0 ? 0 : left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
}

// Whether the bytes hold a whole request: its head and, with a Content-Length, its whole body. A
// chunked or malformed request counts once its head is there (the worker's reading deals with the
// rest, within the request's deadline); so does a head too large to wait for.
bool RequestReady(const std::string& bytes) {
    size_t headEnd = bytes.find("\r\n\r\n");
    size_t separator = 4;
    if (headEnd == std::string::npos) {
        headEnd = bytes.find("\n\n");
        separator = 2;
    }
    if (headEnd == std::string::npos) return bytes.size() > kMaxHeadBytes;
    static const char kName[] = "\ncontent-length:";
    const size_t nameLength = sizeof(kName) - 1;
    for (size_t line = bytes.find('\n'); line != std::string::npos && line < headEnd;
         line = bytes.find('\n', line + 1)) {
        if (headEnd - line < nameLength) break;
        bool match = true;
        for (size_t i = 0; i < nameLength && match; ++i)
            match = std::tolower(static_cast<unsigned char>(bytes[line + i])) == kName[i];
        if (!match) continue;
        size_t i = line + nameLength;
        while (i < headEnd && (bytes[i] == ' ' || bytes[i] == '\t')) ++i;
        unsigned long long length = 0;
        bool digits = false;
        while (i < headEnd && bytes[i] >= '0' && bytes[i] <= '9' && length <= kMaxBodyAnnounced) {
            length = length * 10 + static_cast<unsigned long long>(bytes[i] - '0');
            digits = true;
            ++i;
        }
        // Unreadable or larger than any body we take: the library answers from the head alone.
        if (!digits || length > kMaxBodyAnnounced) return true;
        return bytes.size() >= headEnd + separator + length;
    }
    return true;
}

void AddressOf(const sockaddr_storage& address, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = {0};
    if (address.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
        port = ntohs(in->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text));
        port = ntohs(in6->sin6_port);
    }
    ip = text;
}

// One accepted connection. The library reads request lines a byte at a time, so reads are served
// from a buffer; writes are collected and sent before the next read and after each response.
class ConnectionStream : public httplib::Stream {
public:
    ConnectionStream(socket_t sock, int readTimeoutMs, int writeTimeoutMs, std::string buffered,
                     Clock::time_point deadline)
        : m_sock(sock),
          m_readTimeoutMs(readTimeoutMs),
          m_writeTimeoutMs(writeTimeoutMs),
          m_in(std::move(buffered)),
          m_deadline(deadline) {}

    bool is_readable() const override { return m_inPos < m_in.size() || WaitFor(m_sock, POLLIN, ReadWaitMs()); }

    bool HasBuffered() const { return m_inPos < m_in.size(); }

    // The bytes received and not yet read, for the next request.
    std::string TakeBuffered() {
        std::string rest = m_in.substr(m_inPos);
        m_in.clear();
        m_inPos = 0;
        return rest;
    }

    // Starts the next request's clock when its first byte is here.
    void StartRequest(Clock::time_point deadline) { m_deadline = deadline; }
    Clock::time_point Deadline() const { return m_deadline; }

    // Adds what the socket holds now without waiting; false when the peer closed or failed.
    bool ReceiveAvailable() {
        char chunk[16 * 1024];
        for (;;) {
            const ssize_t n = Receive(chunk, sizeof(chunk), MSG_DONTWAIT);
            if (n > 0) {
                m_in.append(chunk, static_cast<size_t>(n));
                if (static_cast<size_t>(n) < sizeof(chunk)) return true;
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            return false;
        }
    }

    bool RequestReady() const { return gamecontrol::RequestReady(m_in.substr(m_inPos)); }

    bool is_writable() const override { return !m_failed; }

    ssize_t read(char* ptr, size_t size) override {
        if (m_inPos == m_in.size()) {
            if (!Flush()) return -1;
            m_in.clear();
            m_inPos = 0;
            // Most requests arrive whole before a worker sees them; what is still missing (a chunked
            // body) is waited for within the request's deadline.
            char chunk[16 * 1024];
            ssize_t n = Receive(chunk, sizeof(chunk), MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!WaitFor(m_sock, POLLIN, ReadWaitMs())) return -1;
                n = Receive(chunk, sizeof(chunk), 0);
            }
            if (n <= 0) return n;
            m_in.assign(chunk, static_cast<size_t>(n));
        }
        const size_t n = std::min(size, m_in.size() - m_inPos);
        std::memcpy(ptr, m_in.data() + m_inPos, n);
        m_inPos += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (m_failed) return -1;
        m_out.append(ptr, size);
        if (m_out.size() >= 64 * 1024 && !Flush()) return -1;
        return static_cast<ssize_t>(size);
    }

    // Asked for every request; the addresses of a connection never change.
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        if (m_remotePort < 0) {
            sockaddr_storage address{};
            socklen_t length = sizeof(address);
            m_remotePort = 0;
            if (::getpeername(m_sock, reinterpret_cast<sockaddr*>(&address), &length) == 0)
                AddressOf(address, m_remoteIp, m_remotePort);
        }
        ip = m_remoteIp;
        port = m_remotePort;
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override {
        if (m_localPort < 0) {
            sockaddr_storage address{};
            socklen_t length = sizeof(address);
            m_localPort = 0;
            if (::getsockname(m_sock, reinterpret_cast<sockaddr*>(&address), &length) == 0)
                AddressOf(address, m_localIp, m_localPort);
        }
        ip = m_localIp;
        port = m_localPort;
    }

    socket_t socket() const override { return m_sock; }

    bool Flush() const {
        size_t sent = 0;
        while (!m_failed && sent < m_out.size()) {
            if (!WaitFor(m_sock, POLLOUT, m_writeTimeoutMs)) {
                m_failed = true;
                break;
            }
            const ssize_t n = ::send(m_sock, m_out.data() + sent, m_out.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) m_failed = true;
            else sent += static_cast<size_t>(n);
        }
        m_out.clear();
        return !m_failed;
    }

    // After a refused body: lets the peer read the response before the connection goes, instead
    // of a reset caused by the body bytes that will never be read.
    void DrainBeforeClose() const {
        if (!Flush()) return;
        ::shutdown(m_sock, SHUT_WR);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        size_t drained = 0;
        char sink[16 * 1024];
        while (drained < 8 * 1024 * 1024 && std::chrono::steady_clock::now() < until) {
            if (!WaitFor(m_sock, POLLIN, 100)) continue;
            const ssize_t n = Receive(sink, sizeof(sink), 0);
            if (n <= 0) break;
            drained += static_cast<size_t>(n);
        }
    }

private:
    int ReadWaitMs() const { return std::min(m_readTimeoutMs, MillisecondsUntil(m_deadline)); }

    ssize_t Receive(char* buffer, size_t size, int flags) const {
        // Many HTTP clients send a request's header and body in two writes and, with Nagle's
        // algorithm, hold the body back until the header is acknowledged; an acknowledgement
        // delayed by this side would cost every request tens of milliseconds.
        const int on = 1;
        ::setsockopt(m_sock, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof(on));
        for (;;) {
            const ssize_t n = ::recv(m_sock, buffer, size, flags);
            if (n < 0 && errno == EINTR) continue;
            return n;
        }
    }

    socket_t m_sock;
    int m_readTimeoutMs;
    int m_writeTimeoutMs;
    std::string m_in;
    size_t m_inPos = 0;
    Clock::time_point m_deadline;
    mutable std::string m_out;
    mutable bool m_failed = false;
    mutable std::string m_remoteIp, m_localIp;
    mutable int m_remotePort = -1, m_localPort = -1;
};

}  // namespace

HttpServer::HttpServer() {
    // A game on this machine needs neither long waits nor big bodies; a stalled peer must not hold
    // a worker for long, and the game's one connection may carry any number of requests.
    set_read_timeout(5, 0);
    set_write_timeout(5, 0);
    set_keep_alive_max_count(1000000);
    set_payload_max_length(kMaxBodyBytes);
    // The library's default lets any other socket of the same user bind the port as well, and the
    // system would then hand the game's connections to either; a port in use must stay in use.
    set_socket_options([](socket_t sock) {
        const int on = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    });
    // Our own workers, so that parked connections can be handed back to them.
    new_task_queue = [this] {
        StartThreads();
        struct Forward : httplib::TaskQueue {
            explicit Forward(HttpServer& server) : server(server) {}
            void enqueue(std::function<void()> fn) override { server.Enqueue(std::move(fn)); }
            void shutdown() override {}  // the workers end with CloseConnections
            HttpServer& server;
        };
        return new Forward(*this);
    };
    // Refusals end their connection, and say so: a peer must open a new one for each. (Asked for
    // every answer of 400 and above before it is written; the answer itself stays as it is.)
    set_error_handler(HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        const bool refused = res.status == 403 || res.status == 404 || res.status == 413 ||
                             (res.status == 400 && res.body.find("\"TS3Error\"") == std::string::npos);
        if (refused) {
            t_closeAfterRefusal = true;
            res.set_header("Connection", "close");
        }
        return httplib::Server::HandlerResponse::Unhandled;
    }));
}

HttpServer::~HttpServer() { CloseConnections(); }

void HttpServer::ServePosts(const std::vector<std::string>& paths, PostHandler handler) {
    m_postPaths.insert(paths.begin(), paths.end());
    // Requests no route reads are answered without their bodies being read: a chunked or unframed
    // body would otherwise be read by the library without any bound.
    set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (req.method == "POST" && m_postPaths.count(req.path)) return HandlerResponse::Unhandled;
        const bool chunked = req.has_header("Transfer-Encoding");
        const bool unframed = !chunked && !req.has_header("Content-Length") &&
                              (req.method == "POST" || req.method == "PUT" || req.method == "PATCH" ||
                               req.method == "DELETE" || req.method == "PRI");
        if (!chunked && !unframed) return HandlerResponse::Unhandled;
        res.status = IsKnownMethod(req.method) ? 404 : 400;
        if (chunked) CloseAfterResponse(res);
        return HandlerResponse::Handled;
    });
    auto shared = std::make_shared<PostHandler>(std::move(handler));
    for (const std::string& path : paths) {
        Post(path, [shared](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
            std::string body;
            if (ReadBody(req, res, reader, body) != BodyRead::Complete) return;
            (*shared)(req, body, res);
        });
    }
}

void HttpServer::StartThreads() {
    std::lock_guard<std::mutex> lock(m_threadsMutex);
    if (m_threadsStarted || m_stopping) return;
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) m_wake[0] = m_wake[1] = -1;
    for (size_t i = 0; i < kWorkers; ++i) m_workers.emplace_back([this] { WorkerLoop(); });
    m_poller = std::thread([this] { PollLoop(); });
    m_threadsStarted = true;
}

void HttpServer::CloseConnections() {
    {
        std::lock_guard<std::mutex> lock(m_socketsMutex);
        m_stopping = true;
        for (socket_t sock : m_sockets) ::shutdown(sock, SHUT_RDWR);
    }
    std::lock_guard<std::mutex> threads(m_threadsMutex);
    if (!m_threadsStarted) return;
    if (m_wake[1] >= 0) {
        const char byte = 0;
        (void)!::write(m_wake[1], &byte, 1);
    }
    if (m_poller.joinable()) m_poller.join();
    {
        std::lock_guard<std::mutex> lock(m_tasksMutex);
        m_workersStopping = true;
    }
    m_tasksChanged.notify_all();
    for (std::thread& worker : m_workers)
        if (worker.joinable()) worker.join();
    m_workers.clear();
    // A worker that parked its connection while the poll thread was ending.
    std::map<socket_t, Parked> late;
    {
        std::lock_guard<std::mutex> lock(m_parkedMutex);
        late.swap(m_parked);
    }
    for (const auto& entry : late) Close(entry.first);
    for (int& fd : m_wake) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    m_threadsStarted = false;
}

void HttpServer::Enqueue(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(m_tasksMutex);
        m_tasks.push_back(std::move(task));
    }
    m_tasksChanged.notify_one();
}

void HttpServer::WorkerLoop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(m_tasksMutex);
            m_tasksChanged.wait(lock, [this] { return m_workersStopping || !m_tasks.empty(); });
            // Tasks still queued at the stop only close their connections, which is quick.
            if (m_tasks.empty()) return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
    }
}

bool HttpServer::Register(socket_t sock) {
    std::lock_guard<std::mutex> lock(m_socketsMutex);
    if (m_stopping) return false;
    m_sockets.insert(sock);
    return true;
}

void HttpServer::Close(socket_t sock) {
    {
        // Taken out of the set before the descriptor is closed, so that CloseConnections never
        // shuts down a number the system has already given to another file.
        std::lock_guard<std::mutex> lock(m_socketsMutex);
        m_sockets.erase(sock);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
}

bool HttpServer::process_and_close_socket(socket_t sock) {
    if (!Register(sock)) {
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return false;
    }
    const int on = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    Serve(sock, std::string(), keep_alive_max_count_, Clock::now() + std::chrono::milliseconds(kRequestDeadlineMs));
    return true;
}

void HttpServer::Serve(socket_t sock, std::string buffered, size_t remaining, Clock::time_point deadline) {
    ConnectionStream stream(sock, ToMilliseconds(read_timeout_sec_, read_timeout_usec_),
                            ToMilliseconds(write_timeout_sec_, write_timeout_usec_), std::move(buffered), deadline);
    bool closeAfterResponse = false;
    bool keep = false;
    while (!m_stopping && remaining > 0) {
        if (!stream.HasBuffered()) {
            // The answer goes out before the wait for the next request. Between requests the
            // connection waits with the poll thread, not on a worker.
            if (!stream.Flush()) break;
            if (!WaitFor(sock, POLLIN, kBusyWaitMs)) {
                keep = true;
                break;
            }
            stream.StartRequest(Clock::now() + std::chrono::milliseconds(kRequestDeadlineMs));
        }
        if (!stream.ReceiveAvailable() && !stream.HasBuffered()) break;  // the peer closed
        if (!stream.RequestReady()) {
            // Still arriving: the poll thread collects the rest within the request's deadline.
            if (Clock::now() >= stream.Deadline()) break;
            keep = true;
            break;
        }
        bool connectionClosed = false;
        t_closeAfterResponse = false;
        t_closeAfterRefusal = false;
        const bool ok = process_request(stream, remaining == 1, connectionClosed, nullptr);
        closeAfterResponse = t_closeAfterResponse;
        const bool refused = t_closeAfterRefusal;
        t_closeAfterResponse = t_closeAfterRefusal = false;
        if (!ok || connectionClosed || closeAfterResponse || refused) break;
        --remaining;
        if (stream.HasBuffered()) stream.StartRequest(Clock::now() + std::chrono::milliseconds(kRequestDeadlineMs));
    }
    if (keep && !m_stopping && stream.Flush()) {
        const Clock::time_point next = stream.Deadline();
        Park(sock, stream.TakeBuffered(), remaining, next);
        return;
    }
    if (closeAfterResponse && !m_stopping) stream.DrainBeforeClose();
    else stream.Flush();
    Close(sock);
}

void HttpServer::Park(socket_t sock, std::string buffered, size_t remaining, Clock::time_point deadline) {
    {
        std::lock_guard<std::mutex> lock(m_parkedMutex);
        Parked& parked = m_parked[sock];
        parked.buffered = std::move(buffered);
        parked.remaining = remaining;
        parked.idleSince = Clock::now();
        parked.deadline = deadline;
    }
    const char byte = 0;
    if (m_wake[1] >= 0) (void)!::write(m_wake[1], &byte, 1);
}

void HttpServer::PollLoop() {
    std::vector<pollfd> fds;
    std::vector<socket_t> order;
    const auto keepAlive = std::chrono::seconds(keep_alive_timeout_sec_);
    while (!m_stopping) {
        fds.clear();
        order.clear();
        fds.push_back(pollfd{m_wake[0], POLLIN, 0});
        Clock::time_point next = Clock::now() + std::chrono::seconds(1);
        {
            std::lock_guard<std::mutex> lock(m_parkedMutex);
            for (const auto& [sock, parked] : m_parked) {
                fds.push_back(pollfd{sock, POLLIN, 0});
                order.push_back(sock);
                next = std::min(next, parked.buffered.empty() ? parked.idleSince + keepAlive : parked.deadline);
            }
        }
        const int n = ::poll(fds.data(), fds.size(), MillisecondsUntil(next));
        if (m_stopping) break;
        if (n < 0 && errno != EINTR) break;
        if (fds[0].revents) {
            char drain[64];
            while (::read(m_wake[0], drain, sizeof(drain)) > 0) {}
        }
        const Clock::time_point now = Clock::now();
        std::vector<socket_t> toClose;
        std::vector<std::pair<socket_t, Parked>> ready;
        {
            std::lock_guard<std::mutex> lock(m_parkedMutex);
            for (size_t i = 0; i < order.size(); ++i) {
                auto it = m_parked.find(order[i]);
                if (it == m_parked.end()) continue;
                Parked& parked = it->second;
                if (fds[i + 1].revents) {
                    bool open = true;
                    char chunk[16 * 1024];
                    for (;;) {
                        const ssize_t got = ::recv(order[i], chunk, sizeof(chunk), MSG_DONTWAIT);
                        if (got > 0) {
                            if (parked.buffered.empty())
                                parked.deadline = now + std::chrono::milliseconds(kRequestDeadlineMs);
                            parked.buffered.append(chunk, static_cast<size_t>(got));
                            if (static_cast<size_t>(got) < sizeof(chunk)) break;
                            continue;
                        }
                        if (got < 0 && errno == EINTR) continue;
                        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                        open = false;  // closed by the peer, or failed
                        break;
                    }
                    if (!open) {
                        toClose.push_back(it->first);
                        m_parked.erase(it);
                        continue;
                    }
                    if (RequestReady(parked.buffered)) {
                        ready.emplace_back(it->first, std::move(parked));
                        m_parked.erase(it);
                        continue;
                    }
                }
                const bool expired =
                    parked.buffered.empty() ? now >= parked.idleSince + keepAlive : now >= parked.deadline;
                if (expired) {
                    toClose.push_back(it->first);
                    m_parked.erase(it);
                }
            }
        }
        for (socket_t sock : toClose) Close(sock);
        for (auto& [sock, parked] : ready) {
            const socket_t s = sock;
            Enqueue([this, s, buffered = std::move(parked.buffered), remaining = parked.remaining,
                     deadline = parked.deadline]() mutable { Serve(s, std::move(buffered), remaining, deadline); });
        }
    }
    // Stopping: every parked connection goes.
    std::map<socket_t, Parked> parked;
    {
        std::lock_guard<std::mutex> lock(m_parkedMutex);
        parked.swap(m_parked);
    }
    for (const auto& entry : parked) Close(entry.first);
}

}  // namespace gamecontrol
