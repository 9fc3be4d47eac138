// Whether a run has handed the carrier a command that changes it: once it has,
// a failure can no longer mean that the carrier is as it was. Each script path
// is cut at every command, the cut command's answer lost on the way back.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "EmissionProbe.h"

namespace {

using namespace emistest;

enum class Model { Kt521, Kt522 };

struct ScriptPath {
    const char* name;
    Model model;
    bool probeAccepted;
    // 1-based position of the first command that changes the carrier.
    std::size_t firstWriting;
};

void PrintTo(const ScriptPath& path, std::ostream* os) {
    *os << path.name;
}

// The answer a healthy carrier gives to the command at 1-based `position`.
Bytes HealthyAnswer(const ScriptPath& path, std::size_t position) {
    const std::size_t counterRead = path.model == Model::Kt522 ? 5 : 19;
    if (position == counterRead) {
        return Hex("00 00 00 00 90 00");
    }
    if (position == 3) {
        if (path.model == Model::Kt522) {
            return Hex("86 08 40 40 90 00");  // a production carrier
        }
        return path.probeAccepted ? Hex("77 90 00") : Hex("6D 00");
    }
    return Hex("90 00");
}

struct Outcome {
    std::size_t sent = 0;      // commands handed over
    bool writingSent = false;  // what the object says at the end
    // What it said after each counted command (VERIFY is not counted).
    std::vector<bool> afterEach;
    bool failed = false;
};

// Runs the script on a carrier that answers healthily, except that the answer
// to command `lost` (0: none) never comes back (the card left during that
// exchange), and that from command `refusedFrom` (0: never) on every command
// is answered with `refusal`, or refused by the service with `refusedResult`.
Outcome RunLosing(const ScriptPath& path, std::size_t lost, std::size_t refusedFrom = 0,
                  const Bytes& refusal = {}, LONG refusedResult = SCARD_S_SUCCESS) {
    FakePCSC fake;
    std::unique_ptr<TVtEmis507Rdr> card;
    if (path.model == Model::Kt522) {
        card = std::make_unique<Kt522>(fake);
    } else {
        card = std::make_unique<Kt521>(fake);
    }
    Stage(*card, UserMode());
    ConnectMyCard(fake, *card, Kt521Atr(0x07));
    EXPECT_FALSE(card->WritingCommandSent()) << "connecting writes nothing";
    constexpr std::size_t kLongestPath = 25;
    for (std::size_t position = 1; position <= kLongestPath; ++position) {
        if (position == lost) {
            fake.QueueTransmit(SCARD_S_SUCCESS, {});
        } else if (refusedFrom != 0 && position >= refusedFrom) {
            fake.QueueTransmit(refusedResult, refusal);
        } else {
            fake.QueueTransmit(SCARD_S_SUCCESS, HealthyAnswer(path, position));
        }
    }
    Outcome outcome;
    card->OnProgress = [&](int) {
        outcome.afterEach.push_back(card->WritingCommandSent());
        return true;
    };
    try {
        card->Emis();
    } catch (const ECardError&) {
        outcome.failed = true;
    }
    outcome.sent = fake.CountOf(PcscCall::Transmit);
    outcome.writingSent = card->WritingCommandSent();
    return outcome;
}

class WritingCommandTest : public ::testing::TestWithParam<ScriptPath> {};

TEST_P(WritingCommandTest, CountsAWritingCommandOnceHandedOverEvenWhenItsAnswerIsLost) {
    const ScriptPath& path = GetParam();
    const Outcome whole = RunLosing(path, 0);
    ASSERT_FALSE(whole.failed);
    const auto firstOn = std::find(whole.afterEach.begin(), whole.afterEach.end(), true);
    EXPECT_EQ(static_cast<std::size_t>(firstOn - whole.afterEach.begin()) + 1, path.firstWriting);
    EXPECT_TRUE(whole.writingSent);

    for (std::size_t lost = 1; lost <= whole.sent; ++lost) {
        SCOPED_TRACE("answer to command " + std::to_string(lost) + " lost");
        const Outcome cut = RunLosing(path, lost);
        EXPECT_EQ(cut.writingSent, cut.sent >= path.firstWriting);
    }
}

// The writing commands: the preparation's three record writes (5, the label
// template 7, 9), every key write, the record after the keys, the counter
// update (UPDATE BINARY) and the label; on KT-522 the counter update, the
// three keys and the label. SELECT, the probe, the password commands, VERIFY
// and READ BINARY change nothing on the carrier. The KT-521 preparation
// ignores failures, so on that model its records always go out.
// A card that refuses a command with a status word saying it did nothing
// (SW1 64, or 67 to 6F: wrong length, security status, wrong parameters,
// unknown instruction) has not changed the carrier: such writes are not
// counted. A warning or a memory failure (62, 63, 65) may come after a write.
TEST_P(WritingCommandTest, CountsNoWriteTheCardSaysItDidNotCarryOut) {
    const ScriptPath& path = GetParam();
    const Outcome whole = RunLosing(path, 0);
    // A card that has left the reader, or a reader that has gone, takes no
    // command: the service refuses it before any card sees it. A link that
    // fails with no answer may have carried the command it failed on, but not
    // the ones after it.
    enum Effect { NothingDone, MayBeDone, OnlyTheFirstMayBeDone };
    const struct {
        const char* answer;
        Effect effect;
        LONG result = SCARD_S_SUCCESS;
    } answers[] = {{"69 82", NothingDone},
                   {"6A 82", NothingDone},
                   {"67 00", NothingDone},
                   {"6D 00", NothingDone},
                   {"6F 00", NothingDone},
                   {"64 00", NothingDone},
                   {"65 81", MayBeDone},
                   {"63 C2", MayBeDone},
                   {"62 83", MayBeDone},
                   {"", NothingDone, SCARD_W_REMOVED_CARD},
                   {"", NothingDone, SCARD_E_READER_UNAVAILABLE},
                   {"", OnlyTheFirstMayBeDone, SCARD_E_NOT_TRANSACTED},
                   {"", OnlyTheFirstMayBeDone, SCARD_F_COMM_ERROR}};
    for (const auto& answer : answers) {
        for (std::size_t from = 1; from <= whole.sent; ++from) {
            SCOPED_TRACE(std::string(answer.answer) + " result " + std::to_string(answer.result) +
                         " from command " + std::to_string(from));
            const Outcome refused = RunLosing(path, 0, from, Hex(answer.answer), answer.result);
            const bool healthyWriteFirst = from > path.firstWriting;
            bool refusedWriteCounts = false;
            if (answer.effect == MayBeDone) {
                refusedWriteCounts = refused.sent >= path.firstWriting;
            } else if (answer.effect == OnlyTheFirstMayBeDone) {
                refusedWriteCounts = from == path.firstWriting;
            }
            EXPECT_EQ(refused.writingSent, healthyWriteFirst || refusedWriteCounts);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, WritingCommandTest,
                         ::testing::Values(ScriptPath{"Kt521ProbeAccepted", Model::Kt521, true, 5},
                                           ScriptPath{"Kt521ProbeRefused", Model::Kt521, false, 5},
                                           ScriptPath{"Kt522", Model::Kt522, true, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WritingCommandWithoutConnection, CountsNothingThatReachesNoCard) {
    FakePCSC fake;
    Kt521 card(fake);
    Stage(card, UserMode());
    card.SetName(kReader);
    fake.QueueConnect(SCARD_E_NO_SMARTCARD);
    ASSERT_FALSE(card.ConnectMyCard());
    // Every command now fails on the handle that was never handed out.
    const RunResult run = RunEmis(card);
    EXPECT_TRUE(run.error.has_value());
    EXPECT_GT(fake.CountOf(PcscCall::Transmit), 5u) << "the preparation's records were tried";
    EXPECT_FALSE(card.WritingCommandSent());
}

}  // namespace
