// The counter update both scripts make: two 16-bit counters, low byte first,
// each increased by one modulo 65536 and written back; an answer of another
// length is refused before anything is written.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "EmissionProbe.h"

namespace {

using namespace emistest;

enum class Model { Kt521, Kt522 };

// Runs a script whose counter read gets `readAnswer`; the other commands get
// 90 00, except the KT-522 file selection, which shows a production carrier.
RunResult RunWithCounters(Model model, const Bytes& readAnswer, FakePCSC& fake) {
    std::unique_ptr<TVtEmis507Rdr> card;
    std::size_t readIndex = 0;
    if (model == Model::Kt521) {
        card = std::make_unique<Kt521>(fake);
        readIndex = 18;
    } else {
        card = std::make_unique<Kt522>(fake);
        readIndex = 4;
    }
    Stage(*card, UserMode());
    ConnectMyCard(fake, *card, Kt521Atr(0x07));
    for (std::size_t i = 0; i < readIndex; ++i) {
        const bool fileSelection = model == Model::Kt522 && i == 2;
        fake.QueueTransmit(SCARD_S_SUCCESS,
                           fileSelection ? Hex("86 08 40 40 90 00") : Hex("90 00"));
    }
    fake.QueueTransmit(SCARD_S_SUCCESS, readAnswer);
    return RunEmis(*card);
}

// The commands from the counter read on.
std::vector<std::string> FromCounterRead(const FakePCSC& fake) {
    std::vector<std::string> sent = fake.SentApdus();
    const auto read = std::find(sent.begin(), sent.end(), "00 B0 82 02 04");
    return {read, sent.end()};
}

struct CounterCase {
    const char* name;
    Bytes counters;
    std::string written;
};

void PrintTo(const CounterCase& c, std::ostream* os) {
    *os << c.name;
}

class CounterUpdateTest : public ::testing::TestWithParam<std::tuple<Model, CounterCase>> {};

TEST_P(CounterUpdateTest, WritesBothCountersBackIncreasedByOne) {
    const auto& [model, c] = GetParam();
    FakePCSC fake;
    const RunResult run = RunWithCounters(model, Concat({c.counters, {0x90, 0x00}}), fake);

    EXPECT_EQ(run.error, std::nullopt);
    const std::vector<std::string> sent = FromCounterRead(fake);
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[1], "00 D6 82 02 04 " + c.written);
}

INSTANTIATE_TEST_SUITE_P(
    Counters, CounterUpdateTest,
    ::testing::Combine(
        ::testing::Values(Model::Kt521, Model::Kt522),
        ::testing::Values(CounterCase{"BothWrap", Hex("FF FF FF FF"), "00 00 00 00"},
                          CounterCase{"FirstWraps", Hex("FF FF 00 00"), "00 00 01 00"},
                          CounterCase{"SecondWraps", Hex("34 12 FF FF"), "35 12 00 00"},
                          CounterCase{"CarryIntoTheHighByte", Hex("FF 00 FF 7F"), "00 01 00 80"})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param) == Model::Kt521 ? "Kt521_" : "Kt522_") +
               std::get<1>(info.param).name;
    });

class CounterAnswerLengthTest
    : public ::testing::TestWithParam<std::tuple<Model, std::size_t /* data bytes */>> {};

TEST_P(CounterAnswerLengthTest, AnotherLengthIsRefusedBeforeAnyWrite) {
    const auto& [model, length] = GetParam();
    FakePCSC fake;
    const RunResult run = RunWithCounters(model, Concat({Bytes(length, 0x01), {0x90, 0x00}}), fake);
    ASSERT_TRUE(run.error.has_value());
    EXPECT_NE(run.error->find("Unexpected answer"), std::string::npos) << *run.error;
    // Only the count is shown: later KT-522 commands carry keys.
    EXPECT_EQ(FromCounterRead(fake).size(), 1u) << "commands were sent after the counter read";
}

INSTANTIATE_TEST_SUITE_P(Lengths, CounterAnswerLengthTest,
                         ::testing::Combine(::testing::Values(Model::Kt521, Model::Kt522),
                                            ::testing::Values(0u, 3u, 5u, 252u)));

}  // namespace
