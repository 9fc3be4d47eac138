// Whether a run may start on the card its connection reports: the card of the
// open connection, asked right before the first command, against the model
// the run was made for. On the scripted PC/SC service; no command is sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakePCSC.h"
#include "RunTarget.h"
#include "TokenAtrs.h"
#include "VeltraCard.h"

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kOtherAtr = {0x3B, 0x02, 0x14, 0x50};
constexpr DWORD kPresent = SCARD_PRESENT | SCARD_POWERED | SCARD_SPECIFIC;

struct TargetCase {
    const char* name;
    LONG connect;  // the connection's result
    // The status query's answer when connected: at connection time the reader
    // held a KT-521, now it holds a card of this ATR, or none.
    LONG status;
    DWORD state;
    Bytes atr;
    int32_t expected;
    RunTarget target;
};

class RunTargetTest : public testing::TestWithParam<TargetCase> {};

TEST_P(RunTargetTest, TellsWhetherTheConnectedCardIsTheExpectedModel) {
    const TargetCase& c = GetParam();
    FakePCSC fake;
    TVeltraCard card(fake);
    card.SetName("Reader");
    fake.QueueConnect(c.connect);
    const bool connects = c.connect == SCARD_S_SUCCESS;
    if (connects) {
        fake.QueueStatus(SCARD_S_SUCCESS, kPresent, SCARD_PROTOCOL_T1, kAtr521);
        fake.QueueStatus(c.status, c.state, SCARD_PROTOCOL_T1, c.atr);
    }
    ConnectAtr atr{};
    int atrLen = 0;
    card.Connect(atr, atrLen);
    fake.ClearCalls();

    EXPECT_EQ(CheckRunTarget(card, c.expected), c.target);
    const std::vector<std::string> statusQuery = {
        "Status(card=1001, names=null, namesLen=0, atrLen=64)"};
    EXPECT_EQ(fake.Transcript(), connects ? statusQuery : std::vector<std::string>{})
        << "a status query is all it asks";
    EXPECT_EQ(fake.UnusedAnswers(), 0u);
    if (c.target == RunTarget::ConnectionFailed) {
        const LONG cause = connects ? c.status : c.connect;
        EXPECT_EQ(card.ErrorCode(), static_cast<uint32_t>(cause)) << "the cause is kept";
    }
}

constexpr LONG kOk = SCARD_S_SUCCESS;

INSTANTIATE_TEST_SUITE_P(
    Cases, RunTargetTest,
    testing::Values(
        TargetCase{"Kt521Expected521", kOk, kOk, kPresent, kAtr521, 521, RunTarget::Recognized},
        TargetCase{"Kt522Expected522", kOk, kOk, kPresent, kAtr522, 522, RunTarget::Recognized},
        TargetCase{"Kt522Expected521", kOk, kOk, kPresent, kAtr522, 521, RunTarget::NotRecognized},
        TargetCase{"Kt521Expected522", kOk, kOk, kPresent, kAtr521, 522, RunTarget::NotRecognized},
        TargetCase{"AnotherAtr", kOk, kOk, kPresent, kOtherAtr, 521, RunTarget::NotRecognized},
        TargetCase{"EmptyAtr", kOk, kOk, kPresent, {}, 521, RunTarget::NotRecognized},
        TargetCase{"StatusRemovedCard", kOk, SCARD_W_REMOVED_CARD, 0, {}, 521, RunTarget::NoCard},
        TargetCase{"StatusNoSmartCard", kOk, SCARD_E_NO_SMARTCARD, 0, {}, 521, RunTarget::NoCard},
        TargetCase{"StateAbsent", kOk, kOk, SCARD_ABSENT, kAtr521, 521, RunTarget::NoCard},
        TargetCase{
            "StatusServiceGone", kOk, SCARD_E_NO_SERVICE, 0, {}, 521, RunTarget::ConnectionFailed},
        TargetCase{"NotConnectedNoCard", SCARD_E_NO_SMARTCARD, kOk, kPresent, kAtr521, 521,
                   RunTarget::NoCard},
        TargetCase{"NotConnectedReaderGone", SCARD_E_UNKNOWN_READER, kOk, kPresent, kAtr521, 521,
                   RunTarget::NoCard},
        TargetCase{"NotConnectedSharingViolation", SCARD_E_SHARING_VIOLATION, kOk, kPresent,
                   kAtr521, 521, RunTarget::ConnectionFailed}),
    [](const testing::TestParamInfo<TargetCase>& info) { return info.param.name; });

TEST(RunTarget, NoConnectionTriedIsNoCard) {
    FakePCSC fake;
    TVeltraCard card(fake);
    ConnectAtr atr{};
    int atrLen = 0;
    card.Connect(atr, atrLen);  // no reader name
    EXPECT_EQ(CheckRunTarget(card, 521), RunTarget::NoCard);
}

}  // namespace
