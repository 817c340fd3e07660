// Peers that try to keep the game-control server's workers from the game: idle kept-alive
// connections, senders that trickle a request header a byte at a time, and a flood of requests the
// server refuses (a web page's). Each kind runs on its own thread until the object goes; they talk
// to the loopback interface only and stop by themselves.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

class Attackers {
public:
    Attackers(int port, int idle, int tricklers, int flooders) : m_port(port) {
        // Idle: one request each, then the connection stays open and says nothing more.
        for (int i = 0; i < idle; ++i) {
            const int fd = Connect();
            if (fd < 0) continue;
            Send(fd, Request("/ping", ""));
            m_idle.push_back(fd);
        }
        for (int i = 0; i < tricklers; ++i) m_threads.emplace_back([this] { Trickle(); });
        for (int i = 0; i < flooders; ++i) m_threads.emplace_back([this] { Flood(); });
    }

    ~Attackers() {
        m_stop = true;
        for (std::thread& t : m_threads) t.join();
        for (int fd : m_idle) ::close(fd);
    }

    long refusedAnswers() const { return m_refused.load(); }

private:
    static std::string Request(const std::string& path, const std::string& extraHeaders) {
        return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders +
               "Content-Type: application/json\r\nContent-Length: 0\r\n\r\n";
    }

    int Connect() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return -1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(m_port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval timeout{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    static void Send(int fd, const std::string& bytes) { (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    // A request header a byte every 50 ms, again on a new connection when the server closes it.
    void Trickle() {
        const std::string request = Request("/ping", "X-Slow: 1\r\n");
        while (!m_stop) {
            const int fd = Connect();
            if (fd < 0) return;
            for (size_t i = 0; i < request.size() && !m_stop; ++i) {
                if (::send(fd, &request[i], 1, MSG_NOSIGNAL) != 1) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            ::close(fd);
        }
    }

    // Requests a web page makes, refused with 403, as fast as the server answers them.
    void Flood() {
        const std::string request = Request("/setClientsMuted", "Origin: http://evil.example\r\n");
        while (!m_stop) {
            const int fd = Connect();
            if (fd < 0) return;
            while (!m_stop) {
                Send(fd, request);
                char reply[4096];
                const ssize_t n = ::recv(fd, reply, sizeof(reply), 0);
                if (n <= 0) break;
                if (std::string(reply, static_cast<size_t>(n)).find(" 403 ") != std::string::npos) ++m_refused;
            }
            ::close(fd);
        }
    }

    int m_port;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_refused{0};
    std::vector<int> m_idle;
    std::vector<std::thread> m_threads;
};
