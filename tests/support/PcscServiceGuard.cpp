// Linked into test programs that must never reach a PC/SC service (unit tests
// and the dialog tests: FakePCSC only). Before the first test it points the
// PC/SC client library at a socket of its own instead of the machine's pcscd;
// every connection there is counted, refused at once, and fails the program at
// its end. So a card object left on the platform's PC/SC can neither disturb
// the machine's readers nor pass unnoticed.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

class PcscServiceGuard : public testing::Environment {
  public:
    void SetUp() override {
        std::string pattern = "/tmp/ktinit-no-pcscd-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
        }
        dir = pattern;
        socketPath = dir + "/pcscd.comm";

        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
        if (listener < 0 ||
            ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 16) != 0 || ::pipe2(wake.data(), O_CLOEXEC) != 0) {
            throw std::runtime_error(std::string("PC/SC guard socket: ") + std::strerror(errno));
        }
        // Read by the client library at its first call, which no test has made yet.
        ::setenv("PCSCLITE_CSOCK_NAME", socketPath.c_str(), 1);
        watcher = std::thread([this] { Refuse(); });
    }

    void TearDown() override {
        [[maybe_unused]] ssize_t written = ::write(wake[1], "x", 1);
        watcher.join();
        for (int fd : {listener, wake[0], wake[1]}) {
            ::close(fd);
        }
        ::unlink(socketPath.c_str());
        ::rmdir(dir.c_str());
        EXPECT_EQ(connections.load(), 0)
            << "a test reached a PC/SC service; hand the card layer a FakePCSC";
    }

  private:
    // Accepts and closes every connection until woken: the client gets an
    // error at once instead of waiting for an answer.
    void Refuse() {
        std::array<pollfd, 2> fds{{{listener, POLLIN, 0}, {wake[0], POLLIN, 0}}};
        while (true) {
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if (fds[1].revents != 0) {
                return;
            }
            int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                ++connections;
                ::close(client);
            }
        }
    }

    std::string dir;
    std::string socketPath;
    int listener = -1;
    std::array<int, 2> wake{-1, -1};
    std::thread watcher;
    std::atomic<int> connections{0};
};

// Registered before main runs, so it also guards programs that use gtest_main.
[[maybe_unused]] testing::Environment* const guard =
    testing::AddGlobalTestEnvironment(new PcscServiceGuard);

}  // namespace
