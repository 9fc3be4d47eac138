// The context a station keeps for a reader, on the scripted PC/SC service: one
// context for the reader's runs, and a new one after the service restarted,
// which the old context answers with SCARD_E_NO_SERVICE. The run that finds
// the old context dead before it reached the card is made again on a new one;
// a run that lost the service later is not.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "CardErrors.h"
#include "CardPassword.h"
#include "FakePCSC.h"
#include "ReaderContext.h"
#include "RunScript.h"
#include "TokenAtrs.h"

namespace {

using namespace runtest;

constexpr SCARDCONTEXT kFirst = FakePCSC::kFirstContext;
constexpr SCARDCONTEXT kSecond = FakePCSC::kFirstContext + 1;
using Contexts = std::vector<SCARDCONTEXT>;

RunSettings Settings() {
    RunSettings settings;
    settings.model = 522;
    return settings;
}

RunResult RunOn(ReaderContext& context) {
    return context.Run(Request(), Settings(), Password());
}

// The answers of one run: the connection, the check of the card, and the
// script up to `lostAt` (1-based), whose exchange finds the service gone; 0:
// the whole script.
void QueueRun(FakePCSC& fake, int lostAt = 0) {
    QueueConnection(fake, kAtr522, kPresent, kAtr522);
    for (int command = 1; command <= kKt522Commands; ++command) {
        if (command == lostAt) {
            fake.QueueTransmit(SCARD_E_NO_SERVICE, {});
            return;
        }
        fake.QueueTransmit(SCARD_S_SUCCESS, Kt522Answer(command));
    }
}

// The contexts of the calls of `kind`, in order.
std::vector<SCARDCONTEXT> ContextsOf(const FakePCSC& fake, PcscCall kind) {
    std::vector<SCARDCONTEXT> contexts;
    for (const PcscCallRecord& call : fake.Calls(kind)) {
        contexts.push_back(call.context);
    }
    return contexts;
}

TEST(ReaderContextTest, ReadersRunsShareOneContextReleasedWithTheHolder) {
    FakePCSC fake;
    {
        ReaderContext context(fake);
        for (int run = 0; run < 3; ++run) {
            QueueRun(fake);
            EXPECT_EQ(RunOn(context).outcome, RunOutcome::Initialized);
        }
        EXPECT_EQ(fake.CountOf(PcscCall::EstablishContext), 1u);
        EXPECT_EQ(fake.CountOf(PcscCall::ReleaseContext), 0u);
        EXPECT_EQ(ContextsOf(fake, PcscCall::Connect), (Contexts{kFirst, kFirst, kFirst}));
    }
    EXPECT_EQ(ContextsOf(fake, PcscCall::ReleaseContext), Contexts{kFirst});
    EXPECT_EQ(fake.UnusedAnswers(), 0u);
}

// The service restarted after the first run: the old context cannot even
// connect. It is released, and the run is made on a new context, which
// serves the runs after it. A Windows service that stopped with its last
// reader answers SCARD_E_SERVICE_STOPPED instead.
TEST(ReaderContextTest, ContextOfAnEarlierRunDeadAtConnectIsReplacedAndTheRunMadeAgain) {
    for (const LONG gone : {SCARD_E_NO_SERVICE, SCARD_E_SERVICE_STOPPED}) {
        SCOPED_TRACE(PcscCode(gone));
        FakePCSC fake;
        ReaderContext context(fake);
        QueueRun(fake);
        ASSERT_EQ(RunOn(context).outcome, RunOutcome::Initialized);
        fake.ClearCalls();

        fake.QueueConnect(gone);
        QueueRun(fake);
        const RunResult result = RunOn(context);
        EXPECT_EQ(result.outcome, RunOutcome::Initialized) << result.text;
        EXPECT_EQ(fake.CountOf(PcscCall::Transmit), static_cast<std::size_t>(kKt522Commands))
            << "the script went out once";
        std::vector<std::string> order;
        for (const PcscCallRecord& call : fake.Calls()) {
            if (call.kind == PcscCall::Connect || call.kind == PcscCall::EstablishContext ||
                call.kind == PcscCall::ReleaseContext) {
                order.push_back(std::string(PcscCallName(call.kind)) + " " +
                                std::to_string(call.context));
            }
        }
        const std::vector<std::string> expected = {"Connect 1", "ReleaseContext 1",
                                                   "EstablishContext 0", "Connect 2"};
        EXPECT_EQ(order, expected);

        fake.ClearCalls();
        QueueRun(fake);
        EXPECT_EQ(RunOn(context).outcome, RunOutcome::Initialized);
        EXPECT_EQ(fake.CountOf(PcscCall::EstablishContext), 0u);
        EXPECT_EQ(ContextsOf(fake, PcscCall::Connect), Contexts{kSecond});
    }
}

// A connection refused for the card, not for the service, ends the run as on a
// context of its own, and the context stays for the reader's next run.
TEST(ReaderContextTest, ConnectionRefusedForTheCardEndsTheRunAndKeepsTheContext) {
    const struct {
        LONG refusal;
        RunOutcome outcome;
    } cases[] = {{SCARD_E_SHARING_VIOLATION, RunOutcome::Failed},
                 {SCARD_E_NO_SMARTCARD, RunOutcome::NotStarted}};
    for (const auto& c : cases) {
        SCOPED_TRACE(PcscCode(c.refusal));
        FakePCSC fake;
        ReaderContext context(fake);
        QueueRun(fake);
        ASSERT_EQ(RunOn(context).outcome, RunOutcome::Initialized);

        fake.QueueConnect(c.refusal);
        EXPECT_EQ(RunOn(context).outcome, c.outcome);
        EXPECT_EQ(ContextsOf(fake, PcscCall::Connect), (Contexts{kFirst, kFirst}));

        QueueRun(fake);
        EXPECT_EQ(RunOn(context).outcome, RunOutcome::Initialized);
        EXPECT_EQ(fake.CountOf(PcscCall::EstablishContext), 1u);
        EXPECT_EQ(fake.CountOf(PcscCall::ReleaseContext), 0u);
        EXPECT_EQ(fake.UnusedAnswers(), 0u);
    }
}

// A card the station saw arrive can be refused with a protocol mismatch when
// the run connects at once, before the service has settled it: nothing reached
// the card, and a connection a moment later finds it settled. A card that is
// refused every time (one on its way out) ends the run failed after the last.
TEST(ReaderContextTest, ProtocolMismatchAtConnectIsTriedAgain) {
    for (const int refusals : {1, 3, 4}) {
        SCOPED_TRACE(refusals);
        FakePCSC fake;
        ReaderContext context(fake);
        for (int i = 0; i < refusals; ++i) {
            fake.QueueConnect(SCARD_E_PROTO_MISMATCH);
        }
        const bool settles = refusals < 4;
        if (settles) {
            QueueRun(fake);
        }
        const RunResult result = RunOn(context);
        EXPECT_EQ(result.outcome, settles ? RunOutcome::Initialized : RunOutcome::Failed);
        EXPECT_EQ(fake.CountOf(PcscCall::Connect), settles ? refusals + 1u : 4u);
        EXPECT_EQ(fake.CountOf(PcscCall::EstablishContext), 1u);
        EXPECT_EQ(fake.UnusedAnswers(), 0u);
    }
}

// The service may take the connection and refuse the first command with a
// protocol mismatch, before sending it, when it had not settled the card's
// protocol: with the serial number read first, nothing reached the card, and
// the run is tried again. A mismatch on a later command ends the run.
TEST(ReaderContextTest, ProtocolMismatchAtTheSerialReadIsTriedAgain) {
    const std::vector<uint8_t> serialAnswer = {0x05, 0x22, 0, 0, 0, 0x01, 0x23, 0x45, 0x90, 0x00};
    for (const bool atSerial : {true, false}) {
        SCOPED_TRACE(atSerial ? "at the serial read" : "at the script's first command");
        FakePCSC fake;
        ReaderContext context(fake);
        QueueConnection(fake, kAtr522, kPresent, kAtr522);
        if (!atSerial) {
            fake.QueueTransmit(SCARD_S_SUCCESS, serialAnswer);
        }
        fake.QueueTransmit(SCARD_E_PROTO_MISMATCH, {});
        if (atSerial) {
            QueueConnection(fake, kAtr522, kPresent, kAtr522);
            fake.QueueTransmit(SCARD_S_SUCCESS, serialAnswer);
            for (int command = 1; command <= kKt522Commands; ++command) {
                fake.QueueTransmit(SCARD_S_SUCCESS, Kt522Answer(command));
            }
        }
        RunSettings settings = Settings();
        settings.readSerial = true;
        const RunResult result = context.Run(Request(), settings, Password());
        EXPECT_EQ(result.outcome, atSerial ? RunOutcome::Initialized : RunOutcome::Failed);
        EXPECT_EQ(fake.CountOf(PcscCall::Connect), atSerial ? 2u : 1u);
        EXPECT_EQ(fake.UnusedAnswers(), 0u);
    }
}

// A lost service nothing shows to have restarted before the run ends the run
// as it ends a run on a context of its own; the next run takes a new context.
struct LostCase {
    const char* name;
    // Whether an earlier run used the context.
    bool earlierRun;
    // The command whose exchange finds the service gone; 0: the connection does.
    int lostAt;
    RunOutcome outcome;
};

class ReaderContextLostTest : public testing::TestWithParam<LostCase> {};

TEST_P(ReaderContextLostTest, RunEndsAsOnAContextOfItsOwnAndTheNextTakesANewOne) {
    const LostCase& c = GetParam();
    FakePCSC fake;
    ReaderContext context(fake);
    if (c.earlierRun) {
        QueueRun(fake);
        ASSERT_EQ(RunOn(context).outcome, RunOutcome::Initialized);
    }
    fake.ClearCalls();
    if (c.lostAt == 0) {
        fake.QueueConnect(SCARD_E_NO_SERVICE);
    } else {
        QueueRun(fake, c.lostAt);
    }
    const RunResult result = RunOn(context);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.errorCode, PcscCode(SCARD_E_NO_SERVICE));
    EXPECT_EQ(fake.CountOf(PcscCall::Connect), 1u) << "made once";
    EXPECT_EQ(ContextsOf(fake, PcscCall::ReleaseContext), Contexts{kFirst});
    EXPECT_FALSE(context.Held());

    fake.ClearCalls();
    QueueRun(fake);
    EXPECT_EQ(RunOn(context).outcome, RunOutcome::Initialized);
    EXPECT_EQ(fake.CountOf(PcscCall::EstablishContext), 1u);
    EXPECT_EQ(ContextsOf(fake, PcscCall::Connect), Contexts{kSecond});
    EXPECT_EQ(fake.UnusedAnswers(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReaderContextLostTest,
                         testing::Values(
                             // A context established for this very run: the service is down now.
                             LostCase{"NewContextCannotConnect", false, 0, RunOutcome::Failed},
                             // The card was reached before the service went: not made again.
                             LostCase{"LostBeforeTheFirstWrite", true, 4, RunOutcome::Failed},
                             LostCase{"LostDuringAWrite", true, 7, RunOutcome::PartlyInitialized}),
                         [](const testing::TestParamInfo<LostCase>& info) {
                             return info.param.name;
                         });

}  // namespace
