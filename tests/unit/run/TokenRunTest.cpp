// One run on the scripted PC/SC service: what the request stages reaches the
// card as the window has always written it, the serial number is read inside
// the run's transaction, and each way a run ends gives its outcome and code.
// Commands that carry codes are compared without printing them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "AdminMaster.h"
#include "CardErrors.h"
#include "CardPassword.h"
#include "FakePCSC.h"
#include "RunScript.h"
#include "TokenAtrs.h"
#include "TokenRun.h"

namespace {

using namespace runtest;

// A healthy KT-522 of serial 05 22 00 00 00 01 23 45 that answers the
// serial number's read and then its whole script.
void QueueKt522WithSerial(FakePCSC& fake) {
    QueueConnection(fake, kAtr522, kPresent, kAtr522);
    fake.QueueTransmit(SCARD_S_SUCCESS, {0x05, 0x22, 0, 0, 0, 0x01, 0x23, 0x45, 0x90, 0x00});
    for (int command = 1; command <= kKt522Commands; ++command) {
        fake.QueueTransmit(SCARD_S_SUCCESS, Kt522Answer(command));
    }
}

std::string HexOf(const std::string& text) {
    std::string hex;
    const char digits[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        hex += hex.empty() ? "" : " ";
        hex += digits[c >> 4];
        hex += digits[c & 0x0F];
    }
    return hex;
}

struct StagingCase {
    const char* name;
    std::optional<std::string> unblockCode;
    bool adminKey;
    // The key writes of the KT-522 script: PIN, unblock code, administrative key.
    std::string pinWrite, unblockWrite, adminKeyWrite;
};

class TokenRunStagingTest : public testing::TestWithParam<StagingCase> {};

TEST_P(TokenRunStagingTest, WritesWhatTheWindowWritesForTheSameEntries) {
    const StagingCase& c = GetParam();
    FakePCSC fake;
    QueueConnection(fake, kAtr522, kPresent, kAtr522);
    for (int command = 1; command <= kKt522Commands; ++command) {
        fake.QueueTransmit(SCARD_S_SUCCESS, Kt522Answer(command));
    }
    RunRequest request = Request();
    request.unblockCode = c.unblockCode;
    if (c.adminKey) {
        request.adminKey = CrKey{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                                 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
    }
    RunSettings settings;
    settings.model = 522;
    const RunResult result = RunToken(request, settings, Password(), fake);

    EXPECT_EQ(result.outcome, RunOutcome::Initialized) << result.text;
    const std::vector<std::string> sent = fake.SentApdus();
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(kKt522Commands));
    EXPECT_TRUE(sent[6] == c.pinWrite) << "PIN write differs";
    EXPECT_TRUE(sent[7] == c.unblockWrite) << "unblock code write differs";
    EXPECT_TRUE(sent[8] == c.adminKeyWrite) << "administrative key write differs";
    EXPECT_EQ(result.adminKeyCheck.has_value(), c.adminKey);
    EXPECT_EQ(fake.UnusedAnswers(), 0u);
}

const std::string kPinWrite = "80 F4 01 05 0A 05 55 " + HexOf("Pin12345");

INSTANTIATE_TEST_SUITE_P(
    Cases, TokenRunStagingTest,
    testing::Values(
        StagingCase{"UnblockCode", "Puk 9876", false, kPinWrite,
                    "80 F4 01 06 0A 05 33 " + HexOf("Puk 9876"),
                    "80 F4 01 08 12 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        // The note the window shows in the disabled field, cut at 8 bytes.
        StagingCase{"NoUnblockCode", std::nullopt, false, kPinWrite,
                    "80 F4 01 06 0A 05 00 " + HexOf(std::string("<не використовується>", 8)),
                    "80 F4 01 08 12 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        StagingCase{"AdministrativeKey", std::nullopt, true, kPinWrite,
                    "80 F4 01 06 0A 05 00 FF FF FF FF FF FF FF FF",
                    "80 F4 01 08 12 05 EE A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF"}),
    [](const testing::TestParamInfo<StagingCase>& info) { return info.param.name; });

TEST(TokenRunTest, ReadsTheSerialFirstInTheRunsTransaction) {
    FakePCSC fake;
    QueueKt522WithSerial(fake);
    std::vector<int> percents;
    RunSettings settings;
    settings.model = 522;
    settings.readSerial = true;
    settings.progress = [&percents](int percent) { percents.push_back(percent); };
    const RunResult result = RunToken(Request(), settings, Password(), fake);

    EXPECT_EQ(result.outcome, RunOutcome::Initialized) << result.text;
    EXPECT_EQ(result.serial, (std::array<uint8_t, 8>{0x05, 0x22, 0, 0, 0, 0x01, 0x23, 0x45}));
    const std::vector<std::string> sent = fake.SentApdus();
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(kKt522Commands + 1));
    EXPECT_EQ(sent[0], "80 F6 00 00 08");
    // Inside the transaction, before the script's first command.
    std::vector<std::string> order;
    for (const PcscCallRecord& call : fake.Calls()) {
        if (call.kind == PcscCall::BeginTransaction || call.kind == PcscCall::Transmit ||
            call.kind == PcscCall::EndTransaction) {
            order.push_back(call.kind == PcscCall::Transmit           ? "T"
                            : call.kind == PcscCall::BeginTransaction ? "B"
                                                                      : "E");
        }
    }
    EXPECT_EQ(order.front(), "B");
    EXPECT_EQ(order[1], "T");
    EXPECT_EQ(order.back(), "E");
    EXPECT_EQ(percents.size(), static_cast<std::size_t>(kKt522Commands))
        << "the serial read is no step of the script";
    EXPECT_EQ(percents.back(), 100);
}

// The front end decides on the serial number, read before the script: a
// refusal ends the run with the one reading command sent and the transaction
// closed; a yes runs the whole script.
TEST(TokenRunTest, SerialCallbackDecidesWhetherTheScriptRuns) {
    const std::array<uint8_t, 8> kSerial = {0x05, 0x22, 0, 0, 0, 0x01, 0x23, 0x45};
    for (const bool goOn : {false, true}) {
        SCOPED_TRACE(goOn ? "goes on" : "refuses");
        FakePCSC fake;
        QueueKt522WithSerial(fake);
        std::vector<std::array<uint8_t, 8>> asked;
        RunSettings settings;
        settings.model = 522;
        settings.readSerial = true;
        settings.goOn = [&](const std::array<uint8_t, 8>& serial) {
            asked.push_back(serial);
            return goOn;
        };
        const RunResult result = RunToken(Request(), settings, Password(), fake);

        EXPECT_EQ(result.outcome, goOn ? RunOutcome::Initialized : RunOutcome::Skipped)
            << result.text;
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0], kSerial);
        EXPECT_EQ(result.serial, kSerial);
        EXPECT_TRUE(result.text.empty());
        const std::vector<std::string> sent = fake.SentApdus();
        ASSERT_EQ(sent.size(), goOn ? static_cast<std::size_t>(kKt522Commands + 1) : 1u);
        EXPECT_EQ(sent[0], "80 F6 00 00 08");
        EXPECT_EQ(fake.CountOf(PcscCall::EndTransaction), 1u);
    }
}

// With a master, the token's own key is derived from the serial read in the
// run's transaction and staged before the script: the key write carries it,
// and the result its check value. A refused token gets no key derived.
TEST(TokenRunTest, MasterKeyIsDerivedFromTheSerialReadInTheRun) {
    const std::array<uint8_t, 8> kSerial = {0x05, 0x22, 0, 0, 0, 0x01, 0x23, 0x45};
    const CrKey kMaster = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                           0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};
    const CrKey derived = DeriveAdminKey(kMaster, 522, kSerial);
    std::string keyWrite = "80 F4 01 08 12 05 EE";
    for (const uint8_t byte : derived) {
        keyWrite += " " + HexOf(std::string(1, static_cast<char>(byte)));
    }
    for (const bool goOn : {true, false}) {
        SCOPED_TRACE(goOn ? "goes on" : "refuses");
        FakePCSC fake;
        QueueKt522WithSerial(fake);
        RunRequest request = Request();
        request.adminMaster = std::make_shared<const AdminMaster>(kMaster);
        RunSettings settings;
        settings.model = 522;
        // Not asked for: a master reads the serial all the same.
        settings.readSerial = false;
        if (!goOn) {
            settings.goOn = [](const std::array<uint8_t, 8>&) { return false; };
        }
        const RunResult result = RunToken(request, settings, Password(), fake);

        const std::vector<std::string> sent = fake.SentApdus();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent[0], "80 F6 00 00 08");
        EXPECT_EQ(result.serial, kSerial);
        if (!goOn) {
            EXPECT_EQ(result.outcome, RunOutcome::Skipped);
            EXPECT_EQ(sent.size(), 1u);
            EXPECT_FALSE(result.adminKeyCheck.has_value());
            continue;
        }
        EXPECT_EQ(result.outcome, RunOutcome::Initialized) << result.text;
        ASSERT_EQ(sent.size(), static_cast<std::size_t>(kKt522Commands + 1));
        EXPECT_TRUE(sent[8] == "80 F4 01 06 0A 05 00 FF FF FF FF FF FF FF FF")
            << "unblock code write differs";
        EXPECT_TRUE(sent[9] == keyWrite) << "administrative key write differs";
        EXPECT_EQ(result.adminKeyCheck, KeyCheckValue(derived));
    }
}

// On a context its caller holds, a run makes the calls a run on its own context
// makes, the same commands included, less establishing and releasing one: the
// context stays the caller's for its next run.
TEST(TokenRunTest, RunOnAHeldContextEstablishesAndReleasesNone) {
    constexpr SCARDCONTEXT kHeld = 41;
    const auto callsOfARun = [](std::optional<SCARDCONTEXT> held) {
        FakePCSC fake;
        QueueConnection(fake, kAtr522, kPresent, kAtr522);
        for (int command = 1; command <= kKt522Commands; ++command) {
            fake.QueueTransmit(SCARD_S_SUCCESS, Kt522Answer(command));
        }
        if (held) {
            fake.QueueEstablish(SCARD_S_SUCCESS, *held);
            SCARDCONTEXT context = 0;
            EXPECT_EQ(fake.EstablishContext(SCARD_SCOPE_USER, &context), SCARD_S_SUCCESS);
            fake.ClearCalls();
        }
        RunSettings settings;
        settings.model = 522;
        settings.heldContext = held;
        const RunResult result = RunToken(Request(), settings, Password(), fake);
        EXPECT_EQ(result.outcome, RunOutcome::Initialized) << result.text;
        EXPECT_TRUE(result.connected);
        return fake.Calls();
    };
    const std::vector<PcscCallRecord> own = callsOfARun(std::nullopt);
    const std::vector<PcscCallRecord> onHeld = callsOfARun(kHeld);

    std::vector<PcscCallRecord> expected;
    for (PcscCallRecord call : own) {
        if (call.kind == PcscCall::EstablishContext || call.kind == PcscCall::ReleaseContext) {
            continue;
        }
        if (call.context == FakePCSC::kFirstContext) {
            call.context = kHeld;
        }
        expected.push_back(call);
    }
    ASSERT_EQ(onHeld.size(), expected.size());
    ASSERT_EQ(own.size(), expected.size() + 2) << "the own context is established and released";
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Compared without printing: the commands carry the codes.
        EXPECT_TRUE(onHeld[i] == expected[i])
            << "call " << i << " differs: " << PcscCallName(onHeld[i].kind);
    }
}

struct OutcomeCase {
    const char* name;
    LONG connect;
    Bytes checkedAtr;
    DWORD checkedState;
    // The command (1-based) whose answer fails, and how; 0 for none.
    int failing;
    LONG transmitResult;
    Bytes answer;
    RunOutcome outcome;
    std::string text;  // empty: the card layer's, not compared here
    std::optional<uint16_t> statusWord;
    std::optional<uint32_t> errorCode;
    std::size_t commandsSent;
};

class TokenRunOutcomeTest : public testing::TestWithParam<OutcomeCase> {};

TEST_P(TokenRunOutcomeTest, SaysWhetherTheCarrierWasChanged) {
    const OutcomeCase& c = GetParam();
    FakePCSC fake;
    if (c.connect == SCARD_S_SUCCESS) {
        QueueConnection(fake, kAtr522, c.checkedState, c.checkedAtr);
    } else {
        fake.QueueConnect(c.connect);
    }
    for (int command = 1; command <= kKt522Commands; ++command) {
        if (command == c.failing) {
            fake.QueueTransmit(c.transmitResult, c.answer);
        } else {
            fake.QueueTransmit(SCARD_S_SUCCESS, Kt522Answer(command));
        }
    }
    RunSettings settings;
    settings.model = 522;
    const RunResult result = RunToken(Request(), settings, Password(), fake);

    EXPECT_EQ(result.outcome, c.outcome);
    if (!c.text.empty()) {
        EXPECT_EQ(result.text, c.text);
    } else {
        EXPECT_FALSE(result.text.empty());
    }
    EXPECT_EQ(result.statusWord, c.statusWord);
    EXPECT_EQ(result.errorCode, c.errorCode);
    EXPECT_EQ(fake.CountOf(PcscCall::Transmit), c.commandsSent);
}

constexpr LONG kOk = SCARD_S_SUCCESS;
const Bytes kNone;

INSTANTIATE_TEST_SUITE_P(
    Cases, TokenRunOutcomeTest,
    testing::Values(
        OutcomeCase{"TokenGoneBeforeTheFirstCommand", kOk, kNone, SCARD_ABSENT, 0, kOk, kNone,
                    RunOutcome::NotStarted, kNoCarrierText, std::nullopt, std::nullopt, 0},
        OutcomeCase{"AnotherModelInItsPlace", kOk, kAtr521, kPresent, 0, kOk, kNone,
                    RunOutcome::NotStarted, kNotRecognizedText, std::nullopt, std::nullopt, 0},
        OutcomeCase{"HeldByAnotherClient", SCARD_E_SHARING_VIOLATION, kNone, 0, 0, kOk, kNone,
                    RunOutcome::Failed, "", std::nullopt, PcscCode(SCARD_E_SHARING_VIOLATION), 0},
        OutcomeCase{"CardPasswordRefused",
                    kOk,
                    kAtr522,
                    kPresent,
                    4,
                    kOk,
                    {0x69, 0x82},
                    RunOutcome::Failed,
                    "",
                    0x6982,
                    std::nullopt,
                    4},
        OutcomeCase{"CounterWriteRefused",
                    kOk,
                    kAtr522,
                    kPresent,
                    6,
                    kOk,
                    {0x6A, 0x82},
                    RunOutcome::Failed,
                    "",
                    0x6A82,
                    std::nullopt,
                    6},
        // Gone during the counter write's exchange: the write may have been done.
        OutcomeCase{"PulledWhileTheCounterWriteWentOut", kOk, kAtr522, kPresent, 6,
                    SCARD_E_NOT_TRANSACTED, kNone, RunOutcome::PartlyInitialized, "", std::nullopt,
                    PcscCode(SCARD_E_NOT_TRANSACTED), 6},
        // Gone before it: the service hands the write to no card.
        OutcomeCase{"PulledBeforeTheCounterWrite", kOk, kAtr522, kPresent, 6, SCARD_W_REMOVED_CARD,
                    kNone, RunOutcome::Failed, "", std::nullopt, PcscCode(SCARD_W_REMOVED_CARD), 6},
        OutcomeCase{"LabelRefusedAfterTheKeys",
                    kOk,
                    kAtr522,
                    kPresent,
                    10,
                    kOk,
                    {0x6A, 0x80},
                    RunOutcome::PartlyInitialized,
                    "",
                    0x6A80,
                    std::nullopt,
                    10}),
    [](const testing::TestParamInfo<OutcomeCase>& info) { return info.param.name; });

}  // namespace
