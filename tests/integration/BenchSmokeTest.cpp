// The bench itself: pcscd comes up with the configured readers, simulated cards appear and
// vanish in them, commands reach the card quickly, and the service can be stopped and
// restarted with another reader set.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "Bench.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kKt521Atr{0x3B, 0x98, 0x1F, 0x81, 0x31, 0xFE, 0x43, 0x30,
                      0x5A, 0x55, 0x44, 0x00, 0x00, 0x00, 0x07, 0xF6};
// Differs from kKt521Atr only in the last two bytes, so the tests compare whole ATRs; a shorter
// prefix would not tell the two models apart.
const Bytes kKt522Atr{0x3B, 0x98, 0x1F, 0x81, 0x31, 0xFE, 0x43, 0x30,
                      0x5A, 0x55, 0x44, 0x00, 0x00, 0x00, 0x10, 0xE1};

// Gives two upper-case digits per byte with no separators, so 6D 00 becomes "6D00" and an empty
// vector an empty string. Comparing these strings makes a failed expectation print readable bytes.
std::string Hex(const Bytes& bytes) {
    std::string text;
    for (const auto byte : bytes) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

// Builds 33 bytes, the longest ATR that PC/SC carries, running from 0x3B to 0x5B (0x3B + 32). No
// value repeats, so a cut, shifted or repeated part shows up in the comparison.
Bytes LongestAtr() {
    // The parentheses matter: braces would make a vector holding the single byte 33.
    Bytes atr(33);
    for (std::size_t i = 0; i < atr.size(); ++i) {
        atr[i] = static_cast<std::uint8_t>(0x3B + i);
    }
    return atr;
}

// A card connection of the test's own, closed at the end.
class CardConnection {
  public:
    // Throws when the connection is refused, so the destructor runs only for a handle that was
    // really opened. The context must outlive this object.
    CardConnection(const bench::PcscContext& context, const std::string& reader) {
        // Both protocols are offered; the stack writes the one it chose to protocol_, which
        // Transmit needs later.
        const LONG rv = SCardConnect(context.Get(), reader.c_str(), SCARD_SHARE_SHARED,
                                     SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card_, &protocol_);
        if (rv != SCARD_S_SUCCESS) {
            throw bench::PcscError("SCardConnect(" + reader + ")", rv);
        }
    }
    // A copy would disconnect the same handle a second time.
    CardConnection(const CardConnection&) = delete;
    CardConnection& operator=(const CardConnection&) = delete;
    ~CardConnection() { SCardDisconnect(card_, SCARD_LEAVE_CARD); }

    // Returns the answer data with the two status bytes at its end. A refusal by the card, such as
    // 6D00, is a normal return; only a failure of the PC/SC call throws.
    Bytes Transmit(const Bytes& command) {
        // Room for the longest short answer: 256 data bytes and 2 status bytes.
        std::array<std::uint8_t, 258> response{};
        // On entry this is the room in the buffer, after the call the number of bytes received.
        DWORD size = response.size();
        // The protocol header has to match the protocol agreed on when connecting.
        const LONG rv = SCardTransmit(
            card_, protocol_ == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0, command.data(),
            static_cast<DWORD>(command.size()), nullptr, response.data(), &size);
        if (rv != SCARD_S_SUCCESS) {
            throw bench::PcscError("SCardTransmit", rv);
        }
        // The reported size is capped at the array's length, so the end iterator cannot pass the
        // array.
        return {response.begin(), response.begin() + std::min<std::size_t>(size, response.size())};
    }

  private:
    SCARDHANDLE card_ = 0;
    DWORD protocol_ = 0;
};

// GoogleTest builds a new fixture for each test, so a test that stops the service or changes its
// readers does not affect the next one.
class BenchSmokeTest : public ::testing::Test {
  protected:
    bench::Pcscd pcscd_{bench::ConfigDir(bench::kReadersOne)};
};

TEST_F(BenchSmokeTest, OneChannelGivesTwoReadersInOrder) {
    // Comparing vectors checks the order of the names as well as their presence.
    EXPECT_EQ(bench::ListReaders(),
              (std::vector<std::string>{bench::kReaderA0.name, bench::kReaderA1.name}));
}

TEST_F(BenchSmokeTest, CardComesAndGoesWithTheSimulator) {
    bench::TokenSim card(bench::kReaderA0.port, "kt521");
    ASSERT_TRUE(bench::WaitForCard(bench::kReaderA0.name, true));
    EXPECT_EQ(Hex(bench::ReaderAtr(bench::kReaderA0.name)), Hex(kKt521Atr));
    EXPECT_TRUE(bench::ReaderAtr(bench::kReaderA1.name).empty()) << "the other slot has no card";

    card.Remove();
    ASSERT_TRUE(bench::WaitForCard(bench::kReaderA0.name, false));
    EXPECT_TRUE(bench::ReaderAtr(bench::kReaderA0.name).empty());

    card.Insert();
    ASSERT_TRUE(bench::WaitForCard(bench::kReaderA0.name, true));
    EXPECT_EQ(Hex(bench::ReaderAtr(bench::kReaderA0.name)), Hex(kKt521Atr));
}

TEST_F(BenchSmokeTest, SimulatorStartedWithoutCardInsertsOnCommand) {
    // The last argument starts the simulator with its card out, so the reader has no ATR until
    // Insert is called.
    bench::TokenSim card(bench::kReaderA1.port, "kt521", false);
    EXPECT_TRUE(bench::ReaderAtr(bench::kReaderA1.name).empty());
    card.Insert();
    EXPECT_TRUE(bench::WaitForCard(bench::kReaderA1.name, true));
}

// Each answer is checked, but the times are only printed and recorded, so a slow machine does not
// fail the test.
TEST_F(BenchSmokeTest, CommandGetsAnAnswerQuickly) {
    bench::TokenSim card(bench::kReaderA0.port, "kt521");
    ASSERT_TRUE(bench::WaitForCard(bench::kReaderA0.name, true));
    // Declared before the connection and therefore destroyed after it: the card is disconnected
    // while its context still exists.
    bench::PcscContext context;
    CardConnection connection(context, bench::kReaderA0.name);

    constexpr int kRounds = 50;
    // std::max needs both arguments of one type, so this must match the duration type of
    // steady_clock.
    std::chrono::nanoseconds slowest{};
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
        const auto before = std::chrono::steady_clock::now();
        ASSERT_EQ(Hex(connection.Transmit({0x00, 0xA4, 0x00, 0x00})), "6D00");
        slowest = std::max(slowest, std::chrono::steady_clock::now() - before);
    }
    // Includes the hex conversion and comparison of each round, not the bare exchange alone.
    const auto total = std::chrono::steady_clock::now() - start;
    const double meanMs = std::chrono::duration<double, std::milli>(total).count() / kRounds;
    const double slowestMs = std::chrono::duration<double, std::milli>(slowest).count();
    std::cout << "command round trip over " << kRounds << " commands: mean " << meanMs
              << " ms, slowest " << slowestMs << " ms\n";
    // Stored as a whole number, hence microseconds: a mean of 1.234 ms is recorded as 1234.
    RecordProperty("round_trip_mean_us", static_cast<int>(meanMs * 1000));
}

TEST_F(BenchSmokeTest, GivenSerialIsWhatTheCardAnswersAndReports) {
    // The serial is given in lower case. The card returns it as eight bytes followed by the status
    // 9000, and the simulator's state reports it in upper case.
    bench::TokenSim card({bench::kReaderA0.port, "kt522", true, {"--serial", "0a1b2c3d4e5f6071"}});
    ASSERT_TRUE(bench::WaitForCard(bench::kReaderA0.name, true));
    {
        bench::PcscContext context;
        CardConnection connection(context, bench::kReaderA0.name);
        EXPECT_EQ(Hex(connection.Transmit({0x80, 0xF6, 0x00, 0x00, 0x08})), "0A1B2C3D4E5F60719000");
    }
    EXPECT_EQ(card.State()["serial"].toString().toStdString(), "0A1B2C3D4E5F6071");
}

TEST_F(BenchSmokeTest, RestartWithTwoChannelsGivesFourIndependentReaders) {
    // Must be established before the restart, because the test needs a context that belongs to the
    // earlier service.
    bench::PcscContext before;
    pcscd_.Start(bench::ConfigDir(bench::kReadersTwo));

    EXPECT_EQ(bench::ListReaders(),
              (std::vector<std::string>{bench::kReaderA0.name, bench::kReaderA1.name,
                                        bench::kReaderB0.name, bench::kReaderB1.name}));
    // A context from before the restart stays dead: clients must establish a new one.
    DWORD size = 0;
    // A null buffer asks only for the needed length, so the result code is all there is to look
    // at.
    EXPECT_EQ(SCardListReaders(before.Get(), nullptr, nullptr, &size),
              static_cast<LONG>(SCARD_E_NO_SERVICE));

    // Each card shows in its own reader only, in either channel.
    bench::TokenSim first(bench::kReaderA0.port, "kt521");
    bench::TokenSim second(bench::kReaderB1.port, "kt522");
    ASSERT_TRUE(bench::WaitForCard(bench::kReaderA0.name, true));
    ASSERT_TRUE(bench::WaitForCard(bench::kReaderB1.name, true));
    EXPECT_EQ(Hex(bench::ReaderAtr(bench::kReaderA0.name)), Hex(kKt521Atr));
    EXPECT_EQ(Hex(bench::ReaderAtr(bench::kReaderB1.name)), Hex(kKt522Atr));
    EXPECT_TRUE(bench::ReaderAtr(bench::kReaderA1.name).empty());
    EXPECT_TRUE(bench::ReaderAtr(bench::kReaderB0.name).empty());
}

TEST_F(BenchSmokeTest, CardIsOutAfterServiceRestartUntilInsertedAgain) {
    bench::TokenSim card(bench::kReaderA0.port, "kt521");
    ASSERT_TRUE(bench::WaitForCard(bench::kReaderA0.name, true));

    // The simulator object lives on through the restart, yet its reader comes up empty; only the
    // Insert below brings the card back.
    pcscd_.Start(bench::ConfigDir(bench::kReadersOne));
    EXPECT_TRUE(bench::WaitForCard(bench::kReaderA0.name, false));
    card.Insert();
    EXPECT_TRUE(bench::WaitForCard(bench::kReaderA0.name, true));
}

TEST_F(BenchSmokeTest, StoppedServiceRefusesContextsAndStartsAgain) {
    pcscd_.Stop();
    // Caught by hand rather than with EXPECT_THROW, because the error code is checked too.
    try {
        bench::PcscContext context;
        FAIL() << "a context was established without pcscd";
    } catch (const bench::PcscError& error) {
        EXPECT_EQ(error.Code(), static_cast<LONG>(SCARD_E_NO_SERVICE)) << error.what();
    }

    pcscd_.Start(bench::ConfigDir(bench::kReadersOne));
    EXPECT_EQ(bench::ListReaders().size(), 2u);
}

// The argument is what the simulator is started with, either a model name or an ATR written in
// hex; expected is the ATR the reader must then report.
struct AtrCase {
    const char* name;
    std::string argument;
    Bytes expected;
};

class ReportedAtrTest : public BenchSmokeTest, public ::testing::WithParamInterface<AtrCase> {};

TEST_P(ReportedAtrTest, ReaderStateCarriesTheWholeAtr) {
    bench::TokenSim card(bench::kReaderA0.port, GetParam().argument);
    ASSERT_TRUE(bench::WaitForCard(bench::kReaderA0.name, true));
    const Bytes atr = bench::ReaderAtr(bench::kReaderA0.name);
    // The length is compared separately, so a truncated ATR is reported as plain numbers beside
    // the differing bytes.
    EXPECT_EQ(atr.size(), GetParam().expected.size());
    EXPECT_EQ(Hex(atr), Hex(GetParam().expected));
}

// The hex cases cover both spellings, with spaces and without. Each name becomes the end of a test
// name, so it must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Atrs, ReportedAtrTest,
    ::testing::Values(AtrCase{"Kt521", "kt521", kKt521Atr}, AtrCase{"Kt522", "kt522", kKt522Atr},
                      AtrCase{"SpacedHex", "3B 02 14 50", {0x3B, 0x02, 0x14, 0x50}},
                      AtrCase{"Longest33Bytes", Hex(LongestAtr()), LongestAtr()}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
