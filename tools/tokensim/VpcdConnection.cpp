#include "VpcdConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace tokensim {

namespace {

void SetOption(int fd, int level, int option) {
    const int on = 1;
    if (::setsockopt(fd, level, option, &on, sizeof on) != 0) {
        std::cerr << "tokensim: setsockopt: " << std::strerror(errno) << "\n";
    }
}

}  // namespace

VpcdConnection::VpcdConnection(const std::string& host, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        throw std::runtime_error("not an IPv4 address: " + host);
    }
    socket_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket_.Valid()) {
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    if (::connect(socket_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
        0) {
        throw std::runtime_error("connect to " + host + ":" + std::to_string(port) + ": " +
                                 std::strerror(errno));
    }
    // vpcd answers every frame at once; without this each answer would wait for Nagle.
    SetOption(socket_.Get(), IPPROTO_TCP, TCP_NODELAY);
}

VpcdConnection::ReadResult VpcdConnection::ReadFrames(std::vector<Bytes>& payloads) {
    std::array<std::uint8_t, 4096> chunk{};
    for (;;) {
        // vpcd writes a frame's length and payload separately; with delayed ACKs its second
        // write waits for our ACK of the first (about 40 ms a command). The kernel turns
        // quick-ACK mode off again by itself, so it is set before every read.
        SetOption(socket_.Get(), IPPROTO_TCP, TCP_QUICKACK);
        const ssize_t got = ::recv(socket_.Get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (got > 0) {
            decoder_.Feed(std::span(chunk.data(), static_cast<std::size_t>(got)), payloads);
            continue;
        }
        if (got == 0) {
            return ReadResult::kClosed;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return ReadResult::kOpen;
        }
        std::cerr << "tokensim: recv: " << std::strerror(errno) << "\n";
        return ReadResult::kClosed;
    }
}

bool VpcdConnection::Send(std::span<const std::uint8_t> payload) {
    const Bytes frame = EncodeFrame(payload);
    std::size_t sent = 0;
    while (sent < frame.size()) {
        const ssize_t n =
            ::send(socket_.Get(), frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::cerr << "tokensim: send: " << std::strerror(errno) << "\n";
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace tokensim
