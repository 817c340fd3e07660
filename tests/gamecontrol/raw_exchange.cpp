/*
 * Opens a TCP connection to the loopback interface on the given port, sends every byte of the
 * string, then collects what the server writes back until it closes, fails or stays silent for
 * quietMs milliseconds; if the connection is refused, the reply is empty.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/gamecontrol/gamecontrol_fixture.h"

std::string RawExchange(int port, const std::string& bytes, int quietMs) {
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    std::string reply;
    if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(sock, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        char buffer[4096];
        for (;;) {
            pollfd p{sock, POLLIN, 0};
            // A poll timeout (0) ends the read as surely as an error does, so a server that keeps
            // the connection alive still returns after quietMs.
            if (::poll(&p, 1, quietMs) <= 0) break;
            const ssize_t n = ::recv(sock, buffer, sizeof(buffer), 0);
            if (n <= 0) break;
            reply.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(sock);
    return reply;
}
