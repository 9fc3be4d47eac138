// The simulator process against a stand-in reader on a loopback port: the link faults, and
// the state it prints on request, on SIGUSR1 and as it ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QJsonObject>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "CardState.h"
#include "TempFolder.h"
#include "TokenSim.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Bound for every wait on the simulator; none of them takes long when things work.
constexpr int kWaitMs = 5000;

// Owns one socket descriptor and closes it exactly once. Deleting the copies also removes the
// implicit moves, so an Fd that has to be replaced later is held through a unique_ptr, as card_
// is.
class Fd {
  public:
    // A failed socket or accept4 call hands in -1 and ends up here as an exception. The destructor
    // does not run for an object whose constructor threw, so close never sees a negative
    // descriptor.
    explicit Fd(int fd) : fd_(fd) {
        if (fd_ < 0) {
            throw std::runtime_error("socket call failed");
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { ::close(fd_); }
    int Get() const { return fd_; }

  private:
    int fd_;
};

// True as well when the peer has hung up, because poll reports that as an event; the recv that
// follows then tells data from the end of the stream. A timeout (0) and a poll error (-1) both
// give false.
bool Readable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, kWaitMs) == 1;
}

// Listens on a free loopback port, where the simulator is told its reader is.
class StandInReader {
  public:
    // Close-on-exec keeps the listening socket out of the simulator process, which is started
    // while this one is open.
    StandInReader() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        // The port stays zero from the value-initialisation, which asks the system for a free one,
        // so tests running in parallel do not collide.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // The order matters: bind picks the port, listen lets the simulator connect before Accept
        // is called, and getsockname overwrites address with the port actually chosen.
        if (::bind(listener_.Get(), reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
            ::listen(listener_.Get(), 1) != 0 ||
            ::getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("cannot listen on loopback");
        }
        port_ = ntohs(address.sin_port);
    }

    std::uint16_t Port() const { return port_; }

    // Takes one connection and drops the previous one, so a test can call it again after the card
    // is reinserted. It has to run before Send or Receive, since card_ is null until then. On a
    // timeout the assertion returns from this method only, and the test body goes on.
    void Accept() {
        ASSERT_TRUE(Readable(listener_.Get())) << "the simulator did not connect";
        card_ = std::make_unique<Fd>(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    }

    // Puts a two-byte length, high byte first, before the payload: the seven bytes of kSelectMf go
    // out as 00 07 00 A4 00 00 02 3F 00. Two bytes can express payloads of up to 65535 bytes.
    void Send(const Bytes& payload) {
        Bytes frame{static_cast<std::uint8_t>(payload.size() >> 8),
                    static_cast<std::uint8_t>(payload.size() & 0xFF)};
        frame.insert(frame.end(), payload.begin(), payload.end());
        // MSG_NOSIGNAL turns a write to a closed session into a failed assertion; otherwise
        // SIGPIPE would end the whole test program.
        ASSERT_EQ(::send(card_->Get(), frame.data(), frame.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(frame.size()));
    }

    // The next frame's payload, or nothing when the simulator closed the session first.
    std::optional<Bytes> Receive() {
        std::array<std::uint8_t, 2> header{};
        if (!ReadExactly(header.data(), header.size())) {
            return std::nullopt;
        }
        // The shift binds tighter than the bitwise or, so a header of 00 10 gives 16 bytes. A zero
        // length yields an empty payload, which is distinct from the nullopt of a closed session.
        Bytes payload(static_cast<std::size_t>(header[0]) << 8 | header[1]);
        if (!ReadExactly(payload.data(), payload.size())) {
            return std::nullopt;
        }
        return payload;
    }

    // For commands that must be answered. It throws because a fatal gtest assertion cannot be used
    // in a function that returns a value; tests that expect silence call Send and Receive
    // separately.
    Bytes Exchange(const Bytes& command) {
        Send(command);
        auto answer = Receive();
        if (!answer) {
            throw std::runtime_error("the simulator closed the session instead of answering");
        }
        return *answer;
    }

  private:
    // Loops because TCP may deliver a frame in pieces. False means the stream ended or recv
    // failed, even partway through; silence throws instead, so a hanging simulator is not mistaken
    // for one that closed. The time limit applies to each wait, not to the whole read.
    bool ReadExactly(std::uint8_t* data, std::size_t size) {
        std::size_t got = 0;
        while (got < size) {
            if (!Readable(card_->Get())) {
                throw std::runtime_error("the simulator neither answered nor closed");
            }
            const ssize_t n = ::recv(card_->Get(), data + got, size - got, 0);
            if (n <= 0) {
                return false;
            }
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

    Fd listener_;
    std::uint16_t port_ = 0;
    std::unique_ptr<Fd> card_;
};

// One-byte control messages. Power-on is sent without waiting for an answer, while the ATR request
// is answered with the ATR.
const Bytes kPowerOn{0x01};
const Bytes kGetAtr{0x04};
const Bytes kSelectMf{0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00};
const Bytes kOk{0x90, 0x00};

// The reader must already be listening, since its port is passed to the simulator.
bench::TokenSim StartSimulator(StandInReader& reader, std::vector<std::string> extraArgs) {
    return bench::TokenSim(bench::TokenSim::Options{reader.Port(), "kt521", true, extraArgs});
}

TEST(SimulatorLinkTest, VanishesRightAfterAnsweringTheNthCommandOnce) {
    StandInReader reader;
    auto sim = StartSimulator(reader, {"--vanish-after", "2"});
    reader.Accept();
    // Control messages do not count.
    reader.Send(kPowerOn);
    // Neither this request nor the power-on uses up the limit of two: both SELECTs below are still
    // answered.
    EXPECT_EQ(reader.Exchange(kGetAtr).size(), 16u);
    EXPECT_EQ(reader.Exchange(kSelectMf), kOk);
    EXPECT_EQ(reader.Exchange(kSelectMf), kOk);
    reader.Send(kSelectMf);
    EXPECT_FALSE(reader.Receive().has_value()) << "the third command got an answer";
    // The count stays at 2, so the command that met the fault was not counted. The state can still
    // be asked for after the session is gone.
    EXPECT_EQ(sim.State()["apdus"].toInt(), 2);

    // The listener outlives the dropped session, so the simulator can connect to the same port
    // again.
    sim.Insert();
    reader.Accept();
    EXPECT_EQ(reader.Exchange(kSelectMf), kOk) << "the fault strikes once";
}

TEST(SimulatorLinkTest, MuteCardSwallowsTheCommandAndDropsTheSessionLater) {
    // Must stay well below kWaitMs, or Receive would throw before the simulator drops the session.
    constexpr auto kMute = std::chrono::milliseconds(300);
    StandInReader reader;
    auto sim =
        StartSimulator(reader, {"--mute-after", "1", "--mute-ms", std::to_string(kMute.count())});
    reader.Accept();
    EXPECT_EQ(reader.Exchange(kSelectMf), kOk);
    // Taken before the send, so the measured time includes the whole mute period and cannot come
    // out shorter than it.
    const auto sent = std::chrono::steady_clock::now();
    reader.Send(kSelectMf);
    EXPECT_FALSE(reader.Receive().has_value()) << "the mute card answered";
    EXPECT_GE(std::chrono::steady_clock::now() - sent, kMute) << "dropped too early";
    EXPECT_EQ(sim.State()["apdus"].toInt(), 1) << "the swallowed command reached the card";
}

TEST(SimulatorLinkTest, StateComesOnRequestOnSignalAndAtTheEnd) {
    StandInReader reader;
    auto sim = StartSimulator(reader, {"--counters", "3412FFFF"});
    reader.Accept();
    EXPECT_EQ(reader.Exchange(kSelectMf), kOk);

    // The reference for the two comparisons below; no command is sent in between, so all three
    // states must be equal.
    const QJsonObject requested = sim.State();
    EXPECT_EQ(bench::StringField(requested, "counters"), "3412FFFF");
    EXPECT_EQ(requested["apdus"].toInt(), 1);
    // The state holds codes; compared, never printed.
    EXPECT_TRUE(sim.StateBySignal() == requested);
    EXPECT_TRUE(sim.QuitWithState() == requested);
}

// A file that cannot be opened reads as an empty string, so the comparison fails with a readable
// difference.
std::string FileText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Two sessions appended to one transcript: only command APDUs and answers, in order, and a
// command the mute card swallowed without its answer.
TEST(SimulatorLinkTest, TranscriptAppendsEachCommandAndTheAnswerSent) {
    const TempFolder folder("tokensim-transcript");
    const auto path = folder.Path() / "traffic.txt";
    const Bytes getSerial{0x80, 0xF6, 0x00, 0x00, 0x08};
    {
        StandInReader reader;
        auto sim = StartSimulator(reader, {"--transcript", path.string()});
        reader.Accept();
        reader.Send(kPowerOn);
        EXPECT_EQ(reader.Exchange(kGetAtr).size(), 16u);
        EXPECT_EQ(reader.Exchange(kSelectMf), kOk);
        // Read while the simulator is still running: a line held in a buffer until exit would fail
        // here. The power-on and the ATR exchange leave no trace in the file.
        EXPECT_EQ(FileText(path), "> 00A40000023F00\n< 9000\n") << "not written as it happened";
    }
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner
    // alone.
    EXPECT_EQ(status.st_mode & 0777, 0600u) << "the transcript holds codes";
    {
        StandInReader reader;
        auto sim = StartSimulator(
            reader, {"--transcript", path.string(), "--mute-after", "1", "--mute-ms", "100"});
        reader.Accept();
        // Eight data bytes, as the command's last byte 08 asks, and two status bytes.
        EXPECT_EQ(reader.Exchange(getSerial).size(), 10u);
        reader.Send(kSelectMf);
        EXPECT_FALSE(reader.Receive().has_value()) << "the mute card answered";
    }
    EXPECT_EQ(FileText(path),
              "> 00A40000023F00\n< 9000\n"
              "> 80F6000008\n< 05210000000123459000\n"
              "> 00A40000023F00\n");
}

TEST(SimulatorLinkTest, TranscriptThatCannotBeOpenedStopsTheSimulator) {
    StandInReader reader;
    // The failure has to surface while the simulator is being started; no connection is ever
    // accepted.
    EXPECT_THROW(StartSimulator(reader, {"--transcript", "/nonexistent/folder/traffic.txt"}),
                 std::runtime_error);
}

// Sets the deployment's card password for the simulators started meanwhile.
class ScopedPasswordVariable {
  public:
    explicit ScopedPasswordVariable(const char* value) {
        // Copied before setenv runs, since changing the variable may invalidate the pointer getenv
        // returned.
        if (const char* old = std::getenv(kName)) {
            old_ = old;
        }
        ::setenv(kName, value, 1);
    }
    ScopedPasswordVariable(const ScopedPasswordVariable&) = delete;
    ScopedPasswordVariable& operator=(const ScopedPasswordVariable&) = delete;
    ~ScopedPasswordVariable() {
        // An empty optional means the variable was not set at all, which differs from being set to
        // an empty string and has to be restored differently.
        if (old_) {
            ::setenv(kName, old_->c_str(), 1);
        } else {
            ::unsetenv(kName);
        }
    }

  private:
    static constexpr const char* kName = "KTINIT_CARD_PASSWORD";
    std::optional<std::string> old_;
};

TEST(SimulatorLinkTest, CardPasswordComesFromTheEnvironmentUnlessGiven) {
    // A four-byte header, the length 08 and the digits 24681357 in ASCII, the same value the
    // variable gets below.
    const Bytes password{0x80, 0x48, 0x4D, 0x46, 0x08, '2', '4', '6', '8', '1', '3', '5', '7'};
    const struct {
        const char* name;
        std::vector<std::string> extraArgs;
        Bytes answer;
    } cases[] = {
        {"from the environment", {}, kOk},
        {"given, other than the environment", {"--card-password", "11112222"}, {0x63, 0x00}},
    };
    // Set before either simulator starts and kept through both cases. In the second one the
    // option's 11112222 wins, so the same command is refused with 63 00.
    const ScopedPasswordVariable variable("24681357");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StandInReader reader;
        auto sim = StartSimulator(reader, c.extraArgs);
        reader.Accept();
        EXPECT_EQ(reader.Exchange(password), c.answer);
    }
}

// A card of another kind answers every command alike, whatever it is (even the
// administrative password command of a token), and counts what reached it.
TEST(SimulatorLinkTest, CardOfAnUnknownAtrAnswersEveryCommandAlikeAndCountsThem) {
    const Bytes passwordCommand{0x80, 0x48, 0x4D, 0x46, 0x08, '1', '2',
                                '3',  '4',  '5',  '6',  '7',  '8'};
    const struct {
        const char* name;
        std::vector<std::string> extraArgs;
        Bytes answer;
    } cases[] = {
        {"rejecting", {}, {0x6D, 0x00}},
        {"accepting all", {"--accept-all"}, kOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StandInReader reader;
        // Built directly, because StartSimulator always names kt521 where this test needs an ATR
        // in hex.
        bench::TokenSim sim(bench::TokenSim::Options{reader.Port(), "3B021450", true, c.extraArgs});
        reader.Accept();
        EXPECT_EQ(reader.Exchange(kSelectMf), c.answer);
        EXPECT_EQ(reader.Exchange(passwordCommand), c.answer);
        const QJsonObject state = sim.State();
        EXPECT_EQ(state["model"].toString().toStdString(), "none");
        // Both commands count, even in the case where each was rejected with 6D 00.
        EXPECT_EQ(state["apdus"].toInt(), 2);
    }
}

}  // namespace
