// PIN commands of TVeltraCard on the scripted PC/SC service: the code blocks
// they send and the wiping of buffers that carried codes. Commands holding code
// bytes are compared without printing them; the codes here are dummies.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "CardProbe.h"
#include "PlatformText.h"

namespace {

using namespace cardtest;

// Drives the PIN commands of a card connected through the fake and compares the bytes that reach
// it. The first two suites take rows of codes, lengths and expected blocks, make one call each,
// and let OnlySent split the recorded command into header and data. The last suite goes through
// CardProbe to CardCommandWiped itself and checks that the buffer ends up like a fresh one,
// whether the card accepts, refuses, is removed or needs the command twice.
Bytes Text(const std::string& text) {
    return {text.begin(), text.end()};
}

const Bytes kDummyPin = Text("1234");
const Bytes kDummyNewPin = Text("5678");
const Bytes kDummyLong = Text("1234567890");

// data() of an empty vector need not be null, so the null pointer that means no code is chosen
// explicitly.
const uint8_t* DataOrNull(const Bytes& bytes) {
    return bytes.empty() ? nullptr : bytes.data();
}

// The one command the fake received, split into its header (safe to print)
// and the rest.
struct SentCommand {
    Bytes header;
    Bytes data;
};

SentCommand OnlySent(const FakePCSC& fake) {
    const std::vector<PcscCallRecord> transmits = fake.Calls(PcscCall::Transmit);
    if (transmits.size() != 1 || transmits[0].sent.size() < 5) {
        // ASSERT macros cannot be used in a function that returns a value. The early return keeps
        // the code below from slicing a command shorter than five bytes, and the empty result
        // makes the caller's comparisons fail as well.
        ADD_FAILURE() << transmits.size() << " commands sent";
        return {};
    }
    const Bytes& sent = transmits[0].sent;
    // The first five bytes are CLA, INS, P1, P2 and the data length; code bytes can appear only
    // from the sixth on.
    return {Bytes(sent.begin(), sent.begin() + 5), Bytes(sent.begin() + 5, sent.end())};
}

// --- CheckPin ----------------------------------------------------------------------

struct PinCase {
    const char* name;
    Bytes code;  // empty: no code at all (null pointer)
    // Passed on as it stands and free to disagree with the size of code: 2 with a ten-byte code,
    // -1, or 4 with no code at all.
    int length;
    uint8_t pad;
    Bytes block;
};

// Parameters are shown by name only: their bytes are codes.
void PrintTo(const PinCase& c, std::ostream* os) {
    *os << c.name;
}

class CheckPinTest : public ::testing::TestWithParam<PinCase> {};

TEST_P(CheckPinTest, SendsTheCodeAsOneFilledBlock) {
    const PinCase& c = GetParam();
    FakePCSC fake;
    TVeltraCard card(fake);
    ConnectThroughFake(fake, card);

    // No answer is queued, so the fake's default 90 00 makes the command succeed.
    // ConnectThroughFake has cleared the earlier calls, which lets OnlySent insist on a single
    // transmit.
    EXPECT_TRUE(card.CheckPin(0x05, DataOrNull(c.code), c.length, c.pad));
    const SentCommand sent = OnlySent(fake);
    EXPECT_EQ(sent.header, (Bytes{0x00, 0x20, 0x00, 0x05, 0x08}));
    // EXPECT_EQ would print both vectors on a mismatch; the bool keeps their bytes out of the test
    // log.
    EXPECT_TRUE(sent.data == c.block) << "the code block differs";
}

// The block has eight bytes in each row. The four bytes of 1234 are followed by four pad bytes,
// 1234567890 is cut after the 8, and a length of 2 takes 12 and adds six pad bytes. Zero, a
// negative length and a null code give pad bytes only, even where the length says 4.
INSTANTIATE_TEST_SUITE_P(
    Codes, CheckPinTest,
    ::testing::Values(PinCase{"FilledUp", kDummyPin, 4, 0xFF, Concat(kDummyPin, Bytes(4, 0xFF))},
                      PinCase{"CutToEightBytes", kDummyLong, 10, 0xFF, Text("12345678")},
                      PinCase{"OnlyTheGivenLength", kDummyLong, 2, 0x00,
                              Concat(Text("12"), Bytes(6, 0x00))},
                      PinCase{"EmptyCode", kDummyPin, 0, 0xFF, Bytes(8, 0xFF)},
                      PinCase{"NegativeLength", kDummyPin, -1, 0xFF, Bytes(8, 0xFF)},
                      PinCase{"NoCode", {}, 4, 0x30, Bytes(8, 0x30)}),
    [](const auto& info) { return std::string(info.param.name); });

// --- ChangePin and UnblockPin ------------------------------------------------------

struct ChangeCase {
    const char* name;
    bool unblock;
    // ChangePin gets the full 32 bits, UnblockPin only the low byte.
    uint32_t kid;
    Bytes first;  // old PIN or unblock code
    int firstLength;
    Bytes second;  // new PIN
    int secondLength;
    Bytes header;
    Bytes data;
};

// googletest finds this overload by argument-dependent lookup; without it a failing row would be
// shown as a dump of the object's bytes.
void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name;
}

class ChangePinTest : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangePinTest, SendsBothCodeBlocksWithTheKeyInP1AndP2) {
    const ChangeCase& c = GetParam();
    FakePCSC fake;
    TVeltraCard card(fake);
    ConnectThroughFake(fake, card);

    const bool ok = c.unblock
                        ? card.UnblockPin(static_cast<uint8_t>(c.kid), DataOrNull(c.first),
                                          c.firstLength, DataOrNull(c.second), c.secondLength, 0xFF)
                        : card.ChangePin(c.kid, DataOrNull(c.first), c.firstLength,
                                         DataOrNull(c.second), c.secondLength, 0xFF);
    EXPECT_TRUE(ok);
    const SentCommand sent = OnlySent(fake);
    EXPECT_EQ(sent.header, c.header);
    EXPECT_TRUE(sent.data == c.data) << "the code blocks differ";
}

// Has to stay below kDummyPin and kDummyNewPin, because constants of one source file are
// initialised in the order of their definitions.
const Bytes kPinBlock = Concat(kDummyPin, Bytes(4, 0xFF));
const Bytes kNewPinBlock = Concat(kDummyNewPin, Bytes(4, 0xFF));

// ChangePin puts the second lowest byte of the key in P1 and the lowest in P2: 0x0105 gives 01 05,
// and 0x12340006 gives 00 06 because the upper half is dropped. UnblockPin with key 0x05 sends 01
// 05 as well. The length 0x10 covers two blocks of eight bytes, with the old PIN or unblock code
// first and the new PIN second; an empty old PIN becomes eight pad bytes.
INSTANTIATE_TEST_SUITE_P(Codes, ChangePinTest,
                         ::testing::Values(ChangeCase{"ChangeKeyInTwoBytes",
                                                      false,
                                                      0x0105,
                                                      kDummyPin,
                                                      4,
                                                      kDummyNewPin,
                                                      4,
                                                      {0x80, 0x24, 0x01, 0x05, 0x10},
                                                      Concat(kPinBlock, kNewPinBlock)},
                                           ChangeCase{"ChangeOnlyTheLowTwoBytes",
                                                      false,
                                                      0x12340006,
                                                      kDummyPin,
                                                      4,
                                                      kDummyLong,
                                                      10,
                                                      {0x80, 0x24, 0x00, 0x06, 0x10},
                                                      Concat(kPinBlock, Text("12345678"))},
                                           ChangeCase{"ChangeFromEmpty",
                                                      false,
                                                      0x0005,
                                                      {},
                                                      0,
                                                      kDummyNewPin,
                                                      4,
                                                      {0x80, 0x24, 0x00, 0x05, 0x10},
                                                      Concat(Bytes(8, 0xFF), kNewPinBlock)},
                                           ChangeCase{"Unblock",
                                                      true,
                                                      0x05,
                                                      kDummyLong,
                                                      8,
                                                      kDummyNewPin,
                                                      4,
                                                      {0x80, 0x24, 0x01, 0x05, 0x10},
                                                      Concat(Text("12345678"), kNewPinBlock)}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Wiping --------------------------------------------------------------------------

struct WipeCase {
    const char* name;
    bool inTransaction;
    // Queued in this order, one for each transmit the row expects: the result of the call, then
    // the bytes the card returns.
    std::vector<std::pair<LONG, Bytes>> answers;
    std::size_t sent;
    std::optional<std::string> failure;  // the error text; nullopt: success
};

void PrintTo(const WipeCase& c, std::ostream* os) {
    *os << c.name;
}

class CodeBufferWipeTest
    : public ::testing::TestWithParam<std::tuple<WipeCase, bool /* RaiseError */>> {};

TEST_P(CodeBufferWipeTest, SendsTheCodeThenLeavesNoByteOfIt) {
    const auto& [c, raise] = GetParam();
    FakePCSC fake;
    CardProbe card(fake);
    ConnectThroughFake(fake, card);
    if (c.inTransaction) {
        ASSERT_TRUE(card.BeginExclusive());
    }
    // Switched only after the connection is made, so the tested mode applies to the wiped command
    // alone.
    card.SetRaiseError(raise);
    for (const auto& [result, answer] : c.answers) {
        fake.QueueTransmit(result, answer);
    }
    // What the card must receive: the command without the count byte that leads a CardBuffer.
    const Bytes command = Concat({0x00, 0x20, 0x00, 0x05, 0x08}, kPinBlock);
    // Position 0 holds the count 13, the command follows, and the remaining positions hold 0xEE. A
    // wipe limited to the command would therefore leave filler that the last check finds.
    CardBuffer buffer =
        Command({0x00, 0x20, 0x00, 0x05, 0x08, '1', '2', '3', '4', 0xFF, 0xFF, 0xFF, 0xFF});

    // Starts at the expected answer because CardErrorOf writes it only when the call returns;
    // after a raised error this value is still in place.
    bool ok = !c.failure.has_value();
    const std::optional<std::string> raised =
        CardErrorOf([&] { return card.CardCommandWiped(buffer); }, &ok);

    EXPECT_EQ(ok, !c.failure.has_value());
    EXPECT_EQ(raised, raise ? c.failure : std::nullopt);
    const std::vector<PcscCallRecord> transmits = fake.Calls(PcscCall::Transmit);
    EXPECT_EQ(transmits.size(), c.sent);
    // A resent command must be complete again, so the buffer may be wiped only after the last
    // attempt.
    for (const PcscCallRecord& transmit : transmits) {
        EXPECT_TRUE(transmit.sent == command) << "the card did not receive the command as built";
    }
    EXPECT_TRUE(buffer == CardBuffer{}) << "the buffer still holds bytes of the command";
}

// Combine runs each outcome with raising off and on. ShortAnswer returns the single byte 63, too
// little for a two-byte status, and so ends in Error 60000002. In ResentAfterReset the first
// transmit reports a reset and the second brings 69 83, so two commands are sent and the second
// answer decides the text.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, CodeBufferWipeTest,
    ::testing::Combine(
        ::testing::Values(
            WipeCase{"Accepted", false, {{SCARD_S_SUCCESS, {0x90, 0x00}}}, 1, std::nullopt},
            WipeCase{"WrongCode",
                     false,
                     {{SCARD_S_SUCCESS, {0x63, 0xC2}}},
                     1,
                     "Invalid password. Attempts left - 2"},
            WipeCase{"ShortAnswer", false, {{SCARD_S_SUCCESS, {0x63}}}, 1, "Error 60000002"},
            WipeCase{
                "CardRemoved",
                false,
                {{SCARD_W_REMOVED_CARD, {}}},
                1,
                PlatformText(static_cast<uint32_t>(SCARD_W_REMOVED_CARD), "Card was removed.")},
            WipeCase{"ResentAfterReset",
                     true,
                     {{SCARD_W_RESET_CARD, {}}, {SCARD_S_SUCCESS, {0x69, 0x83}}},
                     2,
                     "Card blocked"}),
        ::testing::Bool()),
    [](const auto& info) {
        // Test names must be unique within the suite, so the mode is added to the row name.
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "_Raising" : "_Quiet");
    });

}  // namespace
