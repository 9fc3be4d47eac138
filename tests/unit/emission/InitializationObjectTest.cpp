// The initialization object on the scripted PC/SC service: the byte forms of the
// staged values, the key-writing command, progress counting, this model's error
// texts, the connection with its feature flags, and the wiping of what was
// staged. Staged codes are compared without printing them.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "CardErrors.h"
#include "CardPassword.h"
#include "EmisCommands.h"
#include "EmissionProbe.h"
#include "PlatformText.h"

namespace {

using namespace emistest;

// Copies a block into Bytes so that it compares directly with what Hex, Text and Padded return.
Bytes Of(const auto& block) {
    return Bytes(block.begin(), block.end());
}

// --- Codes -----------------------------------------------------------------------

struct CodeCase {
    const char* name;
    std::string code;
    Bytes block;  // bytes 0 to 7 of the staged block
};

void PrintTo(const CodeCase& c, std::ostream* os) {
    *os << c.name;
}

// The bool picks SetPUK or SetPIN, so each code runs through both setters and must give the same
// block form.
class CodeStagingTest : public ::testing::TestWithParam<std::tuple<bool /* PUK */, CodeCase>> {};

TEST_P(CodeStagingTest, KeepsAnEightByteBlockFilledWithFF) {
    const auto& [puk, c] = GetParam();
    FakePCSC fake;
    Kt521 card(fake);
    // A longer code staged first must leave nothing behind.
    const auto stage = [&](const std::string& code, uint8_t kfpc) {
        puk ? card.SetPUK(code, kfpc) : card.SetPIN(code, kfpc);
    };
    // Ten characters fill all eight code bytes and set another try counter, so a setter that wrote
    // only the new characters would leave 9s where FF is expected.
    stage("9999999999", 0xEE);
    stage(c.code, 0x77);

    // The staged block is 16 bytes long: eight for the code, then eight zeros. "1234" becomes 31
    // 32 33 34 FF FF FF FF followed by eight 00. EXPECT_TRUE keeps the bytes out of the failure
    // text.
    EXPECT_TRUE(Of(puk ? card.CardPuk : card.CardPin) == Padded(c.block, 16))
        << "the staged block differs";
    EXPECT_EQ(puk ? card.CardPukKfpc : card.CardPinKfpc, 0x77);
    // Only the block is cut to eight bytes; the kept text stays whole, so "1357924680" is still
    // ten characters here.
    EXPECT_TRUE((puk ? card.CardPswPuk : card.CardPswPin) == c.code) << "the kept text differs";
}

INSTANTIATE_TEST_SUITE_P(
    Codes, CodeStagingTest,
    ::testing::Combine(
        ::testing::Bool(),
        ::testing::Values(CodeCase{"Empty", "", Bytes(8, 0xFF)},
                          CodeCase{"FourCharacters", "1234", Hex("31 32 33 34 FF FF FF FF")},
                          CodeCase{"EightCharacters", "12345678", Text("12345678")},
                          CodeCase{"TenCharactersCutToEight", "1357924680", Text("13579246")})),
    [](const auto& info) {
        // The prefix keeps the names unique, which GoogleTest requires: each CodeCase appears once
        // for the PIN and once for the PUK.
        return std::string(std::get<0>(info.param) ? "Puk_" : "Pin_") +
               std::get<1>(info.param).name;
    });

// --- Label -----------------------------------------------------------------------

struct LabelCase {
    const char* name;
    std::string label;
    Bytes staged;  // all 64 bytes
};

void PrintTo(const LabelCase& c, std::ostream* os) {
    *os << c.name;
}

class LabelStagingTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(LabelStagingTest, KeepsTheUtf8BytesFilledWithZeroTo64Bytes) {
    const LabelCase& c = GetParam();
    FakePCSC fake;
    Kt521 card(fake);
    // 70 characters overfill the 64-byte field, so zeros after a shorter second label show that
    // the whole field was rewritten. The number 7 must likewise give way to 1.
    card.SetUserInfo(7, std::string(70, 'x'));
    card.SetUserInfo(1, c.label);

    EXPECT_EQ(Of(card.UserText), c.staged);
    EXPECT_EQ(card.UserRegNo, 1);
}

// 16 Cyrillic letters take 32 UTF-8 bytes.
const std::string kCyrillic = "АБВГДЕЖЗИЙКЛМНОП";
// 33 two-byte letters: byte 64 is the first half of the 33rd.
const std::string kCyrillic33 = kCyrillic + kCyrillic + "Я";

// The expected values count bytes, not letters: 22 ASCII characters are followed by 42 zeros, 16
// Cyrillic letters by 32. The last label has 66 bytes, of which the first 64 are kept.
INSTANTIATE_TEST_SUITE_P(
    Labels, LabelStagingTest,
    ::testing::Values(LabelCase{"Ascii", "KT521 Signature Device",
                                Padded(Text("KT521 Signature Device"), 64)},
                      LabelCase{"SixteenCyrillicLetters", kCyrillic, Padded(Text(kCyrillic), 64)},
                      LabelCase{"Empty", "", Bytes(64, 0x00)},
                      LabelCase{"CutAtByte64InsideACharacter", kCyrillic33,
                                Bytes(kCyrillic33.begin(), kCyrillic33.begin() + 64)}),
    [](const auto& info) { return std::string(info.param.name); });

// --- UpdateKey -------------------------------------------------------------------

struct KeyCase {
    const char* name;
    uint8_t kid;
    Bytes key;
    uint8_t kfpc;
    Bytes command;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class UpdateKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(UpdateKeyTest, SendsHeaderTryCounterAndKey) {
    const KeyCase& c = GetParam();
    FakePCSC fake;
    Kt521 card(fake);
    ConnectMyCard(fake, card, Kt521Atr(0x07));

    // No answer is queued, so the expected success rests on the fake's own default answer.
    EXPECT_TRUE(card.UpdateKey(c.kid, c.key.data(), static_cast<int>(c.key.size()), c.kfpc));
    ExpectSent(fake, {{c.name, c.command}});
    // UpdateKey goes through the counted path: one key written is one step of progress.
    EXPECT_EQ(card.PgCounter, 1);
}

const Bytes kDummyKey = Hex("10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F");

// After 80 F4 01 and the key number comes the data length, which is the key length plus two, for
// the byte 05 and the try counter ahead of the key. Thus 8 key bytes give 0A, 16 give 12 and 32
// give 22.
INSTANTIATE_TEST_SUITE_P(
    Keys, UpdateKeyTest,
    ::testing::Values(KeyCase{"Pin", 0x05, Text("1234\xFF\xFF\xFF\xFF"), 0x77,
                              Hex("80 F4 01 05 0A 05 77 31 32 33 34 FF FF FF FF")},
                      KeyCase{"PinWithTenTries", 0x05, Text("12345678"), 0xAA,
                              Hex("80 F4 01 05 0A 05 AA 31 32 33 34 35 36 37 38")},
                      KeyCase{"AdminKey", 0x11, kDummyKey, 0xEE,
                              Concat({Hex("80 F4 01 11 12 05 EE"), kDummyKey})},
                      KeyCase{"ZeroKey09", 0x09, Bytes(32, 0x00), 0x00,
                              Concat({Hex("80 F4 01 09 22 05 00"), Bytes(32, 0x00)})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateKeyTest, RefusesAKeyLongerThanACommandHoldsWithoutSendingIt) {
    FakePCSC fake;
    Kt521 card(fake);
    ConnectMyCard(fake, card, Kt521Atr(0x07));
    // Seven bytes precede the key in the command, so 249 key bytes would make 256 in all.
    const Bytes key(249, 0x00);
    EXPECT_THROW(card.UpdateKey(0x09, key.data(), 249, 0x00), std::invalid_argument);
    // The refusal must come before any transmit. The helper cleared the calls made while
    // connecting, so a count of zero is exact.
    EXPECT_EQ(fake.CountOf(PcscCall::Transmit), 0u);
}

// --- Progress ---------------------------------------------------------------------

TEST(ProgressTest, EveryCountedCommandAdvancesAndReportsUnlessItRaises) {
    FakePCSC fake;
    Kt521 card(fake);
    ConnectMyCard(fake, card, Kt521Atr(0x07));
    std::vector<int> percents;
    // The callback returns false throughout, yet the commands below still succeed and go on being
    // reported: CardCommand does not take that value as its result.
    card.OnProgress = [&](int percent) {
        percents.push_back(percent);
        return false;
    };
    CardBuffer buffer{};
    // The first element is the number of command bytes that follow it, here the four header bytes.
    const CardBuffer command{4, 0x80, 0xF2, 0x00, 0x05};

    fake.QueueTransmit(SCARD_S_SUCCESS, Hex("6A 82"));
    EXPECT_FALSE(card.CardCommand(command, buffer));  // reported although it failed
    card.SetRaiseError(true);
    fake.QueueTransmit(SCARD_S_SUCCESS, Hex("6A 82"));
    EXPECT_THROW(card.CardCommand(command, buffer), ECardError);  // counted, not reported
    EXPECT_TRUE(card.CardCommand(command, buffer));
    // Percentages are whole numbers out of 23 commands: the first gives 100 / 23 = 4 and the third
    // 300 / 23 = 13. The second raised, so its 8 is missing although it moved the counter.
    EXPECT_EQ(percents, (std::vector<int>{4, 13}));

    // Three commands are counted already, so 25 more would make 28. The counter has to stop at the
    // total of 23, which keeps the percentage from passing 100. RaiseError is still set, so a
    // failing command would end the test here.
    for (int i = 0; i < 25; ++i) {
        card.CardCommand(command, buffer);
    }
    EXPECT_EQ(card.PgCounter, 23);
    EXPECT_EQ(percents.back(), 100);

    // The channel's own commands are not counted.
    card.CheckPin(0x05, nullptr, 0, 0xFF);
    // Two reports from the first three commands and 25 from the loop make 27. CheckPin must add
    // none, or the script's percentages would shift.
    EXPECT_EQ(percents.size(), 27u);
}

// --- Error texts -------------------------------------------------------------------

struct ErrorCase {
    uint32_t code;
    uint16_t status;
    std::string text;
};

class ErrorStrTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorStrTest, ThisModelsTextsReplaceTheChannelsOnes) {
    const ErrorCase& c = GetParam();
    FakePCSC fake;
    TVtEmis507Rdr card(fake);
    // SetCardError takes the status first, while ErrorCase lists the code first.
    card.SetCardError(c.status, c.code);
    EXPECT_EQ(card.ErrorStr(), c.text);
}

// The code decides before the status does: 6983 means a blocked card only together with
// kErrCardStatus, and with code 0 the text is "Ok". For 63C3 the last hex digit is the number of
// attempts left, 3. A code or status without a text of its own is shown as a hex number.
INSTANTIATE_TEST_SUITE_P(
    Codes, ErrorStrTest,
    ::testing::Values(ErrorCase{PcscCode(SCARD_W_UNRESPONSIVE_CARD), 0x1111, "Карта не отвечает"},
                      ErrorCase{PcscCode(SCARD_W_REMOVED_CARD), 0x9000, "Карта не подключена"},
                      ErrorCase{kErrShortAnswer, 0x1111, "Обрыв соединения с устройством"},
                      ErrorCase{kErrCardStatus, 0x6983, "Карта блокирована"},
                      ErrorCase{kErrCardStatus, 0x6A82, "Неизвестный тип карты"},
                      ErrorCase{kErrCardStatus, 0x6982, "Card Error 6982"},
                      ErrorCase{kErrCardStatus, 0x63C3, "Invalid password. Attempts left - 3"},
                      ErrorCase{0, 0x6983, "Ok"}, ErrorCase{0x6000000F, 0x6983, "Error 6000000F"}));

// --- Connection --------------------------------------------------------------------

struct FlagCase {
    const char* name;
    Bytes atr;
    bool dstu;
    bool data;
};

void PrintTo(const FlagCase& c, std::ostream* os) {
    *os << c.name;
}

class ConnectFlagsTest : public ::testing::TestWithParam<FlagCase> {};

TEST_P(ConnectFlagsTest, TakesTheFeatureFlagsFromAtrByte14AndRestartsTheCount) {
    const FlagCase& c = GetParam();
    FakePCSC fake;
    Kt521 card(fake);
    card.SetName(kReader);
    card.PgCounter = 5;
    // Both flags start as true, so a case expecting false proves that connecting clears them and
    // does not merely leave them unset.
    card.DstuPresent = card.DataPresent = true;
    fake.QueueStatus(SCARD_S_SUCCESS, SCARD_PRESENT, SCARD_PROTOCOL_T1, c.atr);

    EXPECT_TRUE(card.ConnectMyCard());
    EXPECT_EQ(card.DstuPresent, c.dstu);
    EXPECT_EQ(card.DataPresent, c.data);
    EXPECT_EQ(card.PgCounter, 0);
    EXPECT_EQ(card.TotalPgCmds, 23);
}

// Bit 0 of byte 14 stands for DstuPresent and bit 2 for DataPresent: 0x01 sets only the first,
// 0x04 only the second, and 0x10 neither. The short answer-to-reset has 14 bytes, so index 14 does
// not exist and both flags must come out false.
INSTANTIATE_TEST_SUITE_P(
    Atrs, ConnectFlagsTest,
    ::testing::Values(FlagCase{"Kt521", Kt521Atr(0x07), true, true},
                      FlagCase{"Neither", Kt521Atr(0x10), false, false},
                      FlagCase{"DstuOnly", Kt521Atr(0x01), true, false},
                      FlagCase{"DataOnly", Kt521Atr(0x04), false, true},
                      FlagCase{"AtrTooShort", Hex("3B 98 1F 81 31 FE 43 30 5A 55 44 00 00 00"),
                               false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A card that cannot be reached: false, or this model's text when RaiseError is
// set. KT-522 sets its own total afterwards, unless the connection raised.
template <typename Card>
void ExpectConnectFailure(bool raise, int expectedTotal) {
    SCOPED_TRACE(raise ? "raising" : "quiet");
    FakePCSC fake;
    Card card(fake);
    card.SetName(kReader);
    card.SetRaiseError(raise);
    card.PgCounter = 3;
    fake.QueueConnect(SCARD_W_REMOVED_CARD);

    std::optional<std::string> error;
    try {
        // When RaiseError is set the call throws before the expectation is evaluated, and control
        // goes to the handler.
        EXPECT_FALSE(card.ConnectMyCard());
    } catch (const ECardError& raised) {
        error = raised.what();
    }
    // This one comparison covers both modes: a throw in the quiet mode leaves a text where none is
    // expected, and a plain false in the raising mode leaves none where one is.
    EXPECT_EQ(error, raise ? std::optional<std::string>("Карта не подключена") : std::nullopt);
    // The count restarts even though no card was reached.
    EXPECT_EQ(card.PgCounter, 0);
    EXPECT_EQ(card.TotalPgCmds, expectedTotal);
}

TEST(ConnectFailureTest, Kt521) {
    ExpectConnectFailure<Kt521>(false, 23);
    ExpectConnectFailure<Kt521>(true, 23);
}

TEST(ConnectFailureTest, Kt522) {
    ExpectConnectFailure<Kt522>(false, 12);
    // The exception leaves ConnectMyCard before KT-522 puts in its own total of 12, so the 23 also
    // expected of KT-521 remains.
    ExpectConnectFailure<Kt522>(true, 23);
}

// --- Wiping ------------------------------------------------------------------------

// Whether `storage` holds `text`. Read through volatile: after the destruction
// the compiler would take the bytes for indeterminate.
bool Holds(const std::array<std::byte, sizeof(Kt521)>& storage, const std::string& text) {
    std::vector<std::byte> bytes(storage.size());
    const volatile std::byte* source = storage.data();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The volatile reads go into an ordinary vector first, because the search below works on
        // plain bytes.
        bytes[i] = source[i];
    }
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end(),
                       [](std::byte b, char c) { return b == static_cast<std::byte>(c); }) !=
           bytes.end();
}

TEST(WipeTest, DestructionLeavesNoStagedSecret) {
    FakePCSC fake;
    // The test owns the memory, so the bytes can still be examined once the object is gone. The
    // array must be aligned for Kt521, since the object is constructed in it.
    alignas(Kt521) std::array<std::byte, sizeof(Kt521)> storage{};
    Kt521* card = std::construct_at(reinterpret_cast<Kt521*>(storage.data()), fake);
    // Short enough for a string to keep them in its own storage, inside the
    // object: the texts as given must go with the blocks made from them.
    const std::string pin = "13572468";
    const std::string puk = "86421357";
    card->SetPIN(pin, 0x77);
    card->SetPUK(puk, 0x33);
    card->SetCRKey({0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A,
                    0x5A, 0x5A, 0x5A},
                   0xEE);
    card->SetUserInfo(1, std::string(64, 'L'));
    card->SetCardPassword(*CardPassword::FromText(kDummyPassword));
    // Without this check the test could pass for nothing: a text kept on the heap would never be
    // found in `storage`, before or after the destruction.
    ASSERT_TRUE(Holds(storage, pin) && Holds(storage, puk) && Holds(storage, kDummyPassword))
        << "the object keeps its texts elsewhere: this test sees nothing";
    // Offsets are taken while the object lives, because its members may not be used after
    // destroy_at; later only positions in `storage` are needed.
    const auto offsetOf = [&](const auto& field) {
        return static_cast<std::size_t>(reinterpret_cast<const std::byte*>(&field) -
                                        storage.data());
    };
    const std::vector<std::pair<std::size_t, std::size_t>> secrets{
        {offsetOf(card->CardPin), card->CardPin.size()},
        {offsetOf(card->CardPuk), card->CardPuk.size()},
        {offsetOf(card->CardCrk), card->CardCrk.size()},
        {offsetOf(card->UserText), card->UserText.size()},
    };

    // Runs the destructor without releasing the memory, which belongs to `storage`.
    std::destroy_at(card);

    // The fixed blocks must be zero throughout. The texts have no known place inside their string
    // objects, so they are searched for in the whole storage instead.
    for (const auto& [offset, size] : secrets) {
        EXPECT_TRUE(std::all_of(storage.begin() + offset, storage.begin() + offset + size,
                                [](std::byte b) { return b == std::byte{0}; }))
            << "staged bytes at offset " << offset << " survived";
    }
    EXPECT_FALSE(Holds(storage, pin)) << "the PIN text survived";
    EXPECT_FALSE(Holds(storage, puk)) << "the unblock-code text survived";
    EXPECT_FALSE(Holds(storage, kDummyPassword)) << "the card password survived";
}

// --- The card password's command ------------------------------------------------

struct PasswordCommandCase {
    const char* name;
    LONG result;
    Bytes answer;
    std::optional<std::string> failure;  // the error text; nullopt: success
};

void PrintTo(const PasswordCommandCase& c, std::ostream* os) {
    *os << c.name;
}

class PasswordCommandWipeTest
    : public ::testing::TestWithParam<std::tuple<PasswordCommandCase, bool /* RaiseError */>> {};

TEST_P(PasswordCommandWipeTest, SendsThePasswordThenLeavesNoByteOfIt) {
    const auto& [c, raise] = GetParam();
    FakePCSC fake;
    Kt522 card(fake);
    ConnectMyCard(fake, card, Kt521Atr(0x07));
    card.SetRaiseError(raise);
    fake.QueueTransmit(c.result, c.answer);
    const CardPassword password = *CardPassword::FromText(kDummyPassword);
    // Built separately from `buffer`, which is wiped by the call and could not serve for the
    // comparison afterwards. 4D 4A are the letters M and J.
    const Bytes command = Concat({Hex("80 56 4D 4A 08"), Text(kDummyPassword)});
    CardBuffer buffer = emis::Apdu({0x80, 0x56, 'M', 'J', 0x08}, password.Bytes());

    // Stays empty if the call throws, which tells a raised error apart from a returned false.
    std::optional<bool> ok;
    std::optional<std::string> raised;
    try {
        ok = card.CountedCommandWiped(buffer);
    } catch (const ECardError& error) {
        raised = error.what();
    }

    EXPECT_EQ(raised, raise ? c.failure : std::nullopt);
    // A refused command gives no result when raising and false when quiet; an accepted one gives
    // true in both modes.
    EXPECT_EQ(ok, raise && c.failure ? std::nullopt : std::optional(!c.failure.has_value()));
    const std::vector<PcscCallRecord> transmits = fake.Calls(PcscCall::Transmit);
    ASSERT_EQ(transmits.size(), 1u);
    // The fake's record holds the full command while `buffer` is empty, so the wipe came after the
    // transmit and not before it.
    EXPECT_TRUE(transmits[0].sent == command) << "the card did not receive the command as built";
    EXPECT_EQ(card.PgCounter, 1) << "the command is counted";
    // Comparing with a value-initialized buffer covers the leading length byte and the tail as
    // well as the digits. It must hold on each path, the one left by an exception included.
    EXPECT_TRUE(buffer == CardBuffer{}) << "the buffer still holds bytes of the command";
}

// The cases cover success, a refusing status, an answer too short for the two status bytes and a
// transmit that fails outright. A card removed here gives the platform's text, unlike the failed
// connection in ConnectFailureTest, which raises the model's own.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, PasswordCommandWipeTest,
    ::testing::Combine(
        ::testing::Values(
            PasswordCommandCase{"Accepted", SCARD_S_SUCCESS, Hex("90 00"), std::nullopt},
            PasswordCommandCase{"Refused", SCARD_S_SUCCESS, Hex("63 00"), "Card Error 6300"},
            PasswordCommandCase{"ShortAnswer", SCARD_S_SUCCESS, Hex("63"), "Error 60000002"},
            PasswordCommandCase{
                "CardRemoved",
                SCARD_W_REMOVED_CARD,
                {},
                PlatformText(static_cast<uint32_t>(SCARD_W_REMOVED_CARD), "Card was removed.")}),
        ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "_Raising" : "_Quiet");
    });

}  // namespace
