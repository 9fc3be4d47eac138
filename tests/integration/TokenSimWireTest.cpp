// The simulator's side of the vpcd wire, driven by a stand-in reader that splits and bundles
// frames in ways the real driver does only sometimes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Bench.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Outside the ports of the bench's reader configurations.
constexpr std::uint16_t kStandInPort = 35990;
constexpr int kTimeoutMs = 5000;

class Socket {
  public:
    explicit Socket(int fd) : fd_(fd) {
        if (fd_ < 0) {
            throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
        }
    }
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int Fd() const { return fd_; }

  private:
    int fd_;
};

bool Readable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, kTimeoutMs) == 1;
}

// Listens where the simulator is told a reader is, and talks vpcd frames with it.
class StandInReader {
  public:
    StandInReader() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const int on = 1;
        ::setsockopt(listener_.Fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(kStandInPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener_.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
                0 ||
            ::listen(listener_.Fd(), 1) != 0) {
            throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
        }
    }

    void Accept() {
        if (!Readable(listener_.Fd())) {
            throw std::runtime_error("the simulator did not connect");
        }
        card_.emplace_back(::accept4(listener_.Fd(), nullptr, nullptr, SOCK_CLOEXEC));
    }

    // Each piece is one write; the simulator may see any split or bundle of them.
    void Send(std::initializer_list<Bytes> pieces) {
        for (const auto& piece : pieces) {
            ASSERT_EQ(::send(Card(), piece.data(), piece.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(piece.size()));
        }
    }

    Bytes ReadExactly(std::size_t size) {
        Bytes data(size);
        std::size_t got = 0;
        while (got < size) {
            if (!Readable(Card())) {
                throw std::runtime_error("no answer from the simulator");
            }
            const ssize_t n = ::recv(Card(), data.data() + got, size - got, 0);
            if (n <= 0) {
                throw std::runtime_error("the simulator closed the session");
            }
            got += static_cast<std::size_t>(n);
        }
        return data;
    }

    // The payload of the next frame.
    Bytes ReadFrame() {
        const Bytes length = ReadExactly(2);
        return ReadExactly(static_cast<std::size_t>(length[0]) << 8 | length[1]);
    }

    bool ClosedBySimulator() {
        std::array<std::uint8_t, 1> byte{};
        return Readable(Card()) && ::recv(Card(), byte.data(), byte.size(), 0) == 0;
    }

  private:
    int Card() const {
        if (card_.empty()) {
            throw std::logic_error("no simulator connected");
        }
        return card_.back().Fd();
    }

    Socket listener_;
    std::vector<Socket> card_;
};

const Bytes kKt521Atr{0x3B, 0x98, 0x1F, 0x81, 0x31, 0xFE, 0x43, 0x30,
                      0x5A, 0x55, 0x44, 0x00, 0x00, 0x00, 0x07, 0xF6};
const Bytes kRejected{0x6D, 0x00};

TEST(TokenSimWireTest, FramesSplitOrBundledAreAnsweredInOrder) {
    StandInReader reader;
    bench::TokenSim card(kStandInPort, "kt521");
    reader.Accept();

    // A frame in three writes, the length itself split.
    reader.Send({{0x00}, {0x01}, {0x04}});
    EXPECT_EQ(reader.ReadFrame(), kKt521Atr);

    // Control messages that take no answer, an empty frame, a command and "get ATR", all in
    // one write: exactly two answers, in order.
    reader.Send({{0x00, 0x01, 0x00, 0x00, 0x01, 0x01, 0x00, 0x01, 0x02, 0x00,
                  0x00, 0x00, 0x04, 0x00, 0xA4, 0x00, 0x00, 0x00, 0x01, 0x04}});
    EXPECT_EQ(reader.ReadFrame(), kRejected);
    EXPECT_EQ(reader.ReadFrame(), kKt521Atr);

    // A command of the largest size a frame can carry, fed in pieces.
    Bytes longest(2 + 0xFFFF, 0x00);
    longest[0] = 0xFF;
    longest[1] = 0xFF;
    const Bytes head(longest.begin(), longest.begin() + 1000);
    const Bytes tail(longest.begin() + 1000, longest.end());
    reader.Send({head, tail});
    EXPECT_EQ(reader.ReadFrame(), kRejected);
}

TEST(TokenSimWireTest, RemovalClosesTheSessionAndInsertionOpensANewOne) {
    StandInReader reader;
    bench::TokenSim card(kStandInPort, "kt521");
    reader.Accept();

    card.Remove();
    EXPECT_TRUE(reader.ClosedBySimulator());

    card.Insert();
    reader.Accept();
    reader.Send({{0x00, 0x01, 0x04}});
    EXPECT_EQ(reader.ReadFrame(), kKt521Atr);
}

TEST(TokenSimWireTest, ReaderClosingTheSessionTakesTheCardOut) {
    std::optional<StandInReader> reader(std::in_place);
    bench::TokenSim card(kStandInPort, "kt521");
    reader->Accept();
    reader.reset();
    reader.emplace();

    // The simulator noticed: "insert" connects anew instead of answering that it is in.
    card.Insert();
    reader->Accept();
    reader->Send({{0x00, 0x01, 0x04}});
    EXPECT_EQ(reader->ReadFrame(), kKt521Atr);
}

}  // namespace
