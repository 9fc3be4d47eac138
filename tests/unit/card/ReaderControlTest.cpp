// Reader-level operations of TVeltraCard on the scripted PC/SC service: the
// block size from the reader's attributes, the reader version, control calls
// and the speed switch.

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "CardProbe.h"

#ifndef _WIN32
#include <reader.h>  // pcsc-lite keeps the attribute ids and SCARD_CTL_CODE here
#endif

namespace {

using namespace cardtest;
using Lines = std::vector<std::string>;

constexpr DWORD kIfsc = SCARD_ATTR_CURRENT_IFSC;
constexpr DWORD kIfsd = SCARD_ATTR_MAX_IFSD;
constexpr DWORD kVersion = SCARD_ATTR_VENDOR_IFD_VERSION;

// One scripted reply to an attribute query: the PC/SC result and the bytes handed over with it.
struct AttributeAnswer {
    LONG result;
    Bytes value;
};

AttributeAnswer Value(uint32_t value) {
    return {SCARD_S_SUCCESS, Attribute(value)};
}

// A refusal carries no bytes, so the caller has nothing but the result to go by.
const AttributeAnswer kUnsupported{SCARD_E_UNSUPPORTED_FEATURE, {}};

struct IfsCase {
    const char* name;
    // The list may be shorter than asked. SmallerIfsd scripts two answers for three queries and
    // leaves the version query to the fake's own reply.
    std::vector<AttributeAnswer> answers;  // in the order the attributes are asked
    std::vector<DWORD> asked;
    int size;
};

class CheckIfsSizeTest : public ::testing::TestWithParam<IfsCase> {};

// A fresh object must ask for the attributes in a fixed order, stop where the case says so, and
// keep the derived size. The calls are checked as well as the size, because several paths end in
// the same number: 96 comes from a value that is too small and from an attribute that cannot be
// read.
TEST_P(CheckIfsSizeTest, DerivesTheBlockSizeFromTheReaderOnce) {
    const IfsCase& c = GetParam();
    FakePCSC fake;
    CardProbe card(fake);
    ConnectThroughFake(fake, card);
    // Replies are used in the order they are queued, so the first belongs to the IFSC query, the
    // second to the IFSD query and the third to the version query.
    for (const AttributeAnswer& answer : c.answers) {
        fake.QueueGetAttrib(answer.result, answer.value);
    }

    card.CheckIfsSize();
    EXPECT_EQ(card.IfsSize(), c.size);
    const std::vector<PcscCallRecord> calls = fake.Calls(PcscCall::GetAttrib);
    // This has to be an ASSERT: the loop indexes c.asked by the number of recorded calls and would
    // run past its end if there were more calls than expected.
    ASSERT_EQ(calls.size(), c.asked.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].code, c.asked[i]) << i;
        EXPECT_EQ(calls[i].lengthIn, 4u) << i;
        EXPECT_EQ(calls[i].card, FakePCSC::kFirstCard) << i;
    }

    // With the record emptied and no reply queued, the second call can give the same size only
    // from what the object remembered.
    fake.ClearCalls();
    card.CheckIfsSize();
    EXPECT_TRUE(fake.Calls().empty()) << "asked once per object";
    EXPECT_EQ(card.IfsSize(), c.size);
}

// The smaller attribute decides, and the size is a multiple of 16 below it: 254 gives 240, 200
// gives 192, and 128 gives 112 rather than 128. Values above 254 end at 240 too. A zero IFSC is
// taken as 96 and so gives 80, while 32 is rejected and gives the fixed 96. The version is asked
// for only in the cases with larger values, and just the exact values 0x00120000 and 0x00130000
// bring 240 down to 112; 0x00120001 does not.
INSTANTIATE_TEST_SUITE_P(
    Readers, CheckIfsSizeTest,
    ::testing::Values(
        IfsCase{
            "Largest", {Value(254), Value(254), Value(0x01000000)}, {kIfsc, kIfsd, kVersion}, 240},
        IfsCase{"OldReader12",
                {Value(254), Value(254), Value(0x00120000)},
                {kIfsc, kIfsd, kVersion},
                112},
        IfsCase{"OldReader13",
                {Value(254), Value(254), Value(0x00130000)},
                {kIfsc, kIfsd, kVersion},
                112},
        IfsCase{"OldReaderOtherBuild",
                {Value(254), Value(254), Value(0x00120001)},
                {kIfsc, kIfsd, kVersion},
                240},
        IfsCase{"VersionUnreadable",
                {Value(254), Value(254), kUnsupported},
                {kIfsc, kIfsd, kVersion},
                240},
        IfsCase{"SmallerIfsd", {Value(254), Value(200)}, {kIfsc, kIfsd, kVersion}, 192},
        IfsCase{"ReaderAbove254", {Value(0x10000), Value(0x10000)}, {kIfsc, kIfsd, kVersion}, 240},
        IfsCase{"At128NoVersionAsked", {Value(128), Value(254)}, {kIfsc, kIfsd}, 112},
        IfsCase{"TooSmall", {Value(32), Value(254)}, {kIfsc, kIfsd}, 96},
        IfsCase{"ZeroIfscCountsAs96", {Value(0), Value(254)}, {kIfsc, kIfsd}, 80},
        IfsCase{"OneByteAttribute",
                {{SCARD_S_SUCCESS, {0xFE}}, {SCARD_S_SUCCESS, {0xFE}}},
                {kIfsc, kIfsd, kVersion},
                240},
        IfsCase{"IfscUnreadable", {kUnsupported}, {kIfsc}, 96},
        IfsCase{"IfsdUnreadable", {Value(254), kUnsupported}, {kIfsc, kIfsd}, 96}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GetIfdVersion, GivesTheAttributeOrMinusOneAndReportsNothing) {
    FakePCSC fake;
    TVeltraCard card(fake);
    ConnectThroughFake(fake, card);
    // An error is put in place first. If it is still there at the end, neither the successful
    // query nor the failed one touched the error state.
    card.SetCardError(0x6A82, kErrCardStatus);

    fake.QueueGetAttrib(SCARD_S_SUCCESS, Attribute(0x00120000));
    EXPECT_EQ(card.GetIfdVersion(), 0x00120000);
    fake.QueueGetAttrib(SCARD_E_UNSUPPORTED_FEATURE, {});
    // The failure shows in the return value alone, so a caller that needs the PC/SC reason will
    // not find it in ErrorCode.
    EXPECT_EQ(card.GetIfdVersion(), -1);
    EXPECT_EQ(card.ErrorCode(), kErrCardStatus);
    EXPECT_EQ(fake.Calls(PcscCall::GetAttrib).back().code, kVersion);
}

TEST(IoControl, PassesTheCallAndNeverReportsMoreThanTheOutputArea) {
    FakePCSC fake;
    TVeltraCard card(fake);
    ConnectThroughFake(fake, card);
    FakePCSC::Answer longer;
    longer.bytes = {1, 2, 3, 4};
    // The service claims 40 bytes although the output area holds 4. Passing that number on would
    // lead the caller to read 36 bytes beyond its array.
    longer.length = 40;
    fake.Queue(PcscCall::Control, longer);
    const std::array<uint8_t, 2> in{0xAB, 0xCD};
    std::array<uint8_t, 4> out{};
    int returned = -1;

    EXPECT_TRUE(card.IoControl(SCARD_CTL_CODE(1), in.data(), 2, out.data(), 4, returned));
    EXPECT_EQ(returned, 4);
    EXPECT_EQ(out, (std::array<uint8_t, 4>{1, 2, 3, 4}));
    // The transcript holds the Control call alone, so the calls made while connecting are no
    // longer in the record at this point.
    EXPECT_EQ(fake.Transcript(),
              (Lines{"Control(card=1001, code=SCARD_CTL_CODE(1), in=[AB CD], out=set, outLen=4)"}));

    fake.QueueControl(SCARD_E_UNSUPPORTED_FEATURE, {});
    // A command without input is passed as a null pointer with length 0. The variable still holds
    // 4 from the call before, so the 0 expected below proves that a failure resets it.
    EXPECT_FALSE(card.IoControl(SCARD_CTL_CODE(1), nullptr, 0, out.data(), 4, returned));
    EXPECT_EQ(card.ErrorCode(), static_cast<uint32_t>(SCARD_E_UNSUPPORTED_FEATURE));
    EXPECT_EQ(returned, 0);
}

// --- SetBaudRate ---------------------------------------------------------------------

std::string QuerySpeedCall() {
    // The query sends nothing and offers a 16-byte output area, which is why the test scripts a
    // 16-byte reply for it.
    return "Control(card=1001, code=SCARD_CTL_CODE(10243), in=[], out=set, outLen=16)";
}

std::string SetSpeedCall(const char* selector) {
    // The selector is the same two hex digits that the card command carries, so card and reader
    // are told the same speed. No output area is offered, hence the null pointer and zero length.
    return std::string("Control(card=1001, code=SCARD_CTL_CODE(10241), in=[") + selector +
           "], out=null, outLen=0)";
}

std::string SwitchCommand(const char* selector) {
    // The size of SCARD_IO_REQUEST is computed because its fields are DWORDs, whose width differs
    // between pcsc-lite on 64-bit Linux and Windows. A literal number would tie the expected line
    // to one platform.
    return "Transmit(card=1001, pci=SCARD_PROTOCOL_T1/" + std::to_string(sizeof(SCARD_IO_REQUEST)) +
           ", send=[80 AE " + selector + " 00], recvPci=null, recv=set, recvLen=254)";
}

struct BaudCase {
    const char* name;
    int factor;
    LONG queryResult;
    Bytes cardAnswer;
    LONG setResult;
    // The value returned when nothing is thrown; error is expected in both modes.
    bool ok;
    uint32_t error;
    Lines transcript;
    // Without a value, the call must return normally even when raising is switched on.
    std::optional<std::string> raised;  // with RaiseError set
};

class SetBaudRateTest : public ::testing::TestWithParam<BaudCase> {};

TEST_P(SetBaudRateTest, AsksTheReaderSwitchesTheCardThenTellsTheReader) {
    const BaudCase& c = GetParam();
    // Each case runs twice on fresh objects. Raising may change how a failure reaches the caller,
    // but not the calls made or the error code left behind.
    for (const bool raise : {false, true}) {
        FakePCSC fake;
        TVeltraCard card(fake);
        ConnectThroughFake(fake, card);
        card.SetRaiseError(raise);
        // All three replies are queued even for cases that stop early; those left over go away
        // with the fake. Of the two Control replies the first answers the speed query and the
        // second the speed switch, with the card's answer between them.
        fake.QueueControl(c.queryResult, Pattern(16));
        fake.QueueTransmit(SCARD_S_SUCCESS, c.cardAnswer);
        fake.QueueControl(c.setResult, {});

        // Starting from the opposite of the expected result makes the check below fail if the
        // call's result never arrives here.
        bool ok = !c.ok;
        const std::optional<std::string> raised =
            CardErrorOf([&] { return card.SetBaudRate(c.factor); }, &ok);
        // When the call throws there is no return value, so ok is left unchecked and only the
        // message counts.
        if (raise && c.raised) {
            EXPECT_EQ(raised, c.raised);
        } else {
            EXPECT_EQ(raised, std::nullopt);
            EXPECT_EQ(ok, c.ok);
        }
        EXPECT_EQ(fake.Transcript(), c.transcript);
        EXPECT_EQ(card.ErrorCode(), c.error);
    }
}

// The PC/SC result is a signed LONG on some platforms while ErrorCode is unsigned, so the cast
// keeps the comparison between equal types.
const auto kUnsupportedCode = static_cast<uint32_t>(SCARD_E_UNSUPPORTED_FEATURE);

// Factor 1 selects 00 and factor 4 selects 01; factor 2 is turned down before any call is made.
// Each refusal ends the sequence: a failed query leaves the card alone, and a card answering 6D00
// keeps the reader from being switched. Of these failures only the card's status word raises an
// error. A refusal by the reader is returned as false with the PC/SC result as the error code,
// even with raising on.
INSTANTIATE_TEST_SUITE_P(
    Factors, SetBaudRateTest,
    ::testing::Values(BaudCase{"Normal",
                               1,
                               0,
                               {0x90, 0x00},
                               0,
                               true,
                               0,
                               Lines{QuerySpeedCall(), SwitchCommand("00"), SetSpeedCall("00")},
                               std::nullopt},
                      BaudCase{"Fourfold",
                               4,
                               0,
                               {0x90, 0x00},
                               0,
                               true,
                               0,
                               Lines{QuerySpeedCall(), SwitchCommand("01"), SetSpeedCall("01")},
                               std::nullopt},
                      BaudCase{"OtherFactor",
                               2,
                               0,
                               {0x90, 0x00},
                               0,
                               false,
                               kErrInvalidParameter,
                               Lines{},
                               std::nullopt},
                      BaudCase{"ReaderRefusesTheQuery",
                               4,
                               SCARD_E_UNSUPPORTED_FEATURE,
                               {0x90, 0x00},
                               0,
                               false,
                               kUnsupportedCode,
                               Lines{QuerySpeedCall()},
                               std::nullopt},
                      BaudCase{"CardRefuses",
                               4,
                               0,
                               {0x6D, 0x00},
                               0,
                               false,
                               kErrCardStatus,
                               Lines{QuerySpeedCall(), SwitchCommand("01")},
                               "Card Error 6D00"},
                      BaudCase{"ReaderRefusesTheSwitch",
                               4,
                               0,
                               {0x90, 0x00},
                               SCARD_E_UNSUPPORTED_FEATURE,
                               false,
                               kUnsupportedCode,
                               Lines{QuerySpeedCall(), SwitchCommand("01"), SetSpeedCall("01")},
                               std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
