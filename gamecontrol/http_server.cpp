#include "gamecontrol/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace gamecontrol {

namespace {

thread_local bool t_closeAfterResponse = false;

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
    ConnectionStream(socket_t sock, int readTimeoutMs, int writeTimeoutMs)
        : m_sock(sock), m_readTimeoutMs(readTimeoutMs), m_writeTimeoutMs(writeTimeoutMs), m_in(16 * 1024) {}

    bool is_readable() const override {
        return m_inPos < m_inEnd || WaitFor(m_sock, POLLIN, m_readTimeoutMs);
    }

    bool is_writable() const override { return !m_failed; }

    ssize_t read(char* ptr, size_t size) override {
        if (m_inPos == m_inEnd) {
            if (!Flush()) return -1;
            // Most reads find their bytes already there; only an empty socket is waited for.
            ssize_t n = Receive(m_in.data(), m_in.size(), MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!WaitFor(m_sock, POLLIN, m_readTimeoutMs)) return -1;
                n = Receive(m_in.data(), m_in.size(), 0);
            }
            if (n <= 0) return n;
            m_inPos = 0;
            m_inEnd = static_cast<size_t>(n);
        }
        const size_t n = std::min(size, m_inEnd - m_inPos);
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

    // Waits for the next request of a kept-alive connection; true when bytes (or the peer's close)
    // arrived in time.
    bool WaitForRequest(int timeoutMs) const {
        if (m_inPos < m_inEnd) return true;
        if (!Flush()) return false;
        return WaitFor(m_sock, POLLIN, timeoutMs);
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
    std::vector<char> m_in;
    size_t m_inPos = 0;
    size_t m_inEnd = 0;
    mutable std::string m_out;
    mutable bool m_failed = false;
    mutable std::string m_remoteIp, m_localIp;
    mutable int m_remotePort = -1, m_localPort = -1;
};

}  // namespace

void HttpServer::CloseConnectionAfterResponse() { t_closeAfterResponse = true; }

void HttpServer::CloseConnections() {
    std::lock_guard<std::mutex> lock(m_socketsMutex);
    m_stopping = true;
    for (socket_t sock : m_sockets) ::shutdown(sock, SHUT_RDWR);
}

bool HttpServer::Register(socket_t sock) {
    std::lock_guard<std::mutex> lock(m_socketsMutex);
    if (m_stopping) return false;
    m_sockets.insert(sock);
    return true;
}

void HttpServer::Unregister(socket_t sock) {
    std::lock_guard<std::mutex> lock(m_socketsMutex);
    m_sockets.erase(sock);
}

bool HttpServer::process_and_close_socket(socket_t sock) {
    bool result = false;
    if (Register(sock)) {
        const int on = 1;
        ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));

        ConnectionStream stream(sock, ToMilliseconds(read_timeout_sec_, read_timeout_usec_),
                                ToMilliseconds(write_timeout_sec_, write_timeout_usec_));
        const int keepAliveMs = ToMilliseconds(keep_alive_timeout_sec_, 0);
        size_t remaining = keep_alive_max_count_;
        bool closeAfterResponse = false;
        while (!m_stopping && remaining > 0 && stream.WaitForRequest(keepAliveMs)) {
            bool connectionClosed = false;
            t_closeAfterResponse = false;
            result = process_request(stream, remaining == 1, connectionClosed, nullptr);
            closeAfterResponse = t_closeAfterResponse;
            t_closeAfterResponse = false;
            if (!result || connectionClosed || closeAfterResponse) break;
            --remaining;
        }
        if (closeAfterResponse && !m_stopping) stream.DrainBeforeClose();
        else stream.Flush();

        // Taken out of the set before the descriptor is closed, so that CloseConnections never
        // shuts down a number the system has already given to another file.
        Unregister(sock);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return result;
}

}  // namespace gamecontrol
