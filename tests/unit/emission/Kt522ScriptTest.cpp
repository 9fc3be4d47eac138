// The KT-522 script on the scripted PC/SC service: its transcript, progress and
// pauses, the refusal of debug carriers, and how failures end it.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "EmissionProbe.h"
#include "KeySteps.h"
#ifdef KTINIT_FRESH_STACK
#include "FreshStack.h"
#endif

namespace {

using namespace emistest;

// Checks the KT-522 script against one fixed run of twelve commands: selections, password,
// counters, three keys, label and two closing selections. The tests stage and connect a card
// through ConnectedKt522, queue the answers of the steps they expect, run Emis() and compare the
// commands sent, the progress and the recorded pauses. Variants replace answers by position and
// cut the list where the run should end, so the order in FullRun() binds them as well.
const Step kSelectMf{"select MF", Hex("00 A4 00 00 02 3F 00")};
const Step kSelectDs2v0{"select DS2v0", Hex("00 A4 04 00 09 FA 5A 55 44 44 53 32 76 30")};
// A production carrier: the control information of file 0017 holds the
// security attribute 86 08 40 40 ...
const Step kSelect0017{"select 0017", Hex("00 A4 00 00 02 00 17 00"),
                       Hex("62 0E 80 02 00 20 86 08 40 40 00 00 00 00 00 00 90 00")};
const Step kPassword = PasswordCommand("password", Hex("80 56 4D 4A 08"));
const Step kReadCounters{"read counters", Hex("00 B0 82 02 04"), Hex("FF FF 00 00 90 00")};
// The first counter wraps from FF FF to 00 00 and the second goes from 0 to 1, sent low byte first
// as 01 00.
const Step kUpdateCounters{"update counters", Hex("00 D6 82 02 04 00 00 01 00")};

// Length 22 is 34: two zero bytes and a 32-byte label.
Step Label(const Staging& s) {
    return {"label", Concat({Hex("80 58 00 00 22 00 00"), s.labelSent})};
}

// The tests address these steps by index: 1 and 2 carry the marker cases, and 0, 1, 3, 7 and 11
// the failures. The carrier check at 2 comes before the password, so a refused carrier is never
// written to.
std::vector<Step> FullRun(const Staging& s) {
    return {kSelectMf,   kSelectDs2v0,  kSelect0017,
            kPassword,   kReadCounters, kUpdateCounters,
            WritePin(s), WritePuk(s),   WriteAdminKey(s, 0x08),
            Label(s),    kSelectMf,     kSelectMf};
}

// Position times 100 over 12, cut to a whole number: the fifth command gives 500 / 12 = 41. There
// is no VERIFY here, so the twelve commands are all counted.
const std::vector<int> kPercentsOf12{8, 16, 25, 33, 41, 50, 58, 66, 75, 83, 91, 100};
// After the password, after the counters, after the keys.
const std::vector<PauseMark> kPauses{{4, 200}, {6, 200}, {9, 200}};

struct ConnectedKt522 {
    ConnectedKt522() : card(fake) {}
    void Connect(const Staging& staging) {
        Stage(card, staging);
        ConnectMyCard(fake, card, Hex("3B 9A 96 00 92 01 50 52 4F 44 55 43 54"));
    }
    // Declared before card, which is constructed from it, and so also destroyed after it.
    FakePCSC fake;
    Kt522 card;
};

class Kt522FullRunTest : public ::testing::TestWithParam<const Staging*> {};

TEST_P(Kt522FullRunTest, WritesEverythingWithPausesBetweenTheStages) {
    const Staging& staging = *GetParam();
    ConnectedKt522 s;
    s.Connect(staging);
    const std::vector<Step> steps = FullRun(staging);
    QueueAnswers(s.fake, steps);

    const RunResult run = RunEmis(s.card);

    EXPECT_EQ(run.error, std::nullopt);
    ExpectSent(s.fake, steps);
    EXPECT_EQ(run.percents, kPercentsOf12);
    EXPECT_EQ(s.card.pauses, kPauses);
    EXPECT_TRUE(s.card.RaiseError());
}

INSTANTIATE_TEST_SUITE_P(Stagings, Kt522FullRunTest, ::testing::Values(&UserMode(), &AdminMode()),
                         [](const auto& info) { return info.param->name; });

#ifdef KTINIT_FRESH_STACK
// The commands that carry the card password, the PIN, the unblock code or the
// key are wiped once sent: none is left on the script's stack.
TEST_P(Kt522FullRunTest, LeavesNoSecretOnItsStack) {
    const Staging& staging = *GetParam();
    ConnectedKt522 s;
    s.Connect(staging);
    QueueAnswers(s.fake, FullRun(staging));

    const Bytes stack = freshstack::StackAfter([&s] { s.card.Emis(); });

    ExpectSent(s.fake, FullRun(staging));
    ExpectNoSecretIn(stack, staging);
}
#endif

// --- The debug-carrier test ------------------------------------------------------

struct MarkerCase {
    const char* name;
    Bytes applicationAnswer;  // to the selection of DS2v0
    Bytes fileAnswer;         // to the selection of 0017
    bool production;
};

void PrintTo(const MarkerCase& c, std::ostream* os) {
    *os << c.name;
}

class Kt522MarkerTest : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(Kt522MarkerTest, RefusesACarrierWithoutTheMarkerBeforeWritingAnything) {
    const MarkerCase& c = GetParam();
    ConnectedKt522 s;
    s.Connect(UserMode());
    std::vector<Step> steps = FullRun(UserMode());
    steps[1] = Answering(steps[1], c.applicationAnswer);
    steps[2] = Answering(steps[2], c.fileAnswer);
    if (!c.production) {
        // A refused carrier must see only the three selections; a password sent after them would
        // break the match.
        steps.resize(3);
    }
    QueueAnswers(s.fake, steps);

    const RunResult run = RunEmis(s.card);

    ExpectSent(s.fake, steps);
    if (c.production) {
        EXPECT_EQ(run.error, std::nullopt);
    } else {
        EXPECT_EQ(run.error, "Debug Card!");
        // The selection of 0017 is itself reported, as 25, before its answer leads to the refusal.
        EXPECT_EQ(run.percents, (std::vector<int>{8, 16, 25}));
        EXPECT_TRUE(s.card.pauses.empty());
    }
}

// The marker is 86 08 40 40 in the data of the 0017 answer. In MarkerOnlyInAnEarlierAnswer, 90 00
// overwrites just the first two bytes of the longer answer before it, leaving the marker right
// behind the status word, so a search must stop at the received length. In
// MarkerAsTheLastDataBytes it starts at offset 4 of eight data bytes, the last place where it
// fits.
INSTANTIATE_TEST_SUITE_P(
    Answers, Kt522MarkerTest,
    ::testing::Values(MarkerCase{"NoMarker", Hex("90 00"), Hex("62 06 80 02 00 20 86 02 90 00"),
                                 false},
                      MarkerCase{"EmptyAnswer", Hex("90 00"), Hex("90 00"), false},
                      // Bytes of an earlier answer still in the buffer behind this one's status
                      // word are no part of it.
                      MarkerCase{"MarkerOnlyInAnEarlierAnswer", Hex("00 00 86 08 40 40 90 00"),
                                 Hex("90 00"), false},
                      MarkerCase{"MarkerFirst", Hex("90 00"), Hex("86 08 40 40 01 02 90 00"), true},
                      MarkerCase{"MarkerAsTheLastDataBytes", Hex("90 00"),
                                 Hex("62 06 01 02 86 08 40 40 90 00"), true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Failures --------------------------------------------------------------------

struct FailureCase {
    const char* name;
    std::size_t failingCommand;  // 0-based in FullRun()
    Bytes answer;
    std::optional<std::string> error;  // nullopt: the run goes on to the end
    std::size_t pauses;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class Kt522FailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Kt522FailureTest, OnlyTheFirstSelectionMayFail) {
    const FailureCase& c = GetParam();
    ConnectedKt522 s;
    s.Connect(UserMode());
    std::vector<Step> steps = FullRun(UserMode());
    steps[c.failingCommand] = Answering(steps[c.failingCommand], c.answer);
    // Without an expected error the list stays whole, so the test also demands that the remaining
    // commands are sent.
    if (c.error) {
        steps.resize(c.failingCommand + 1);
    }
    QueueAnswers(s.fake, steps);

    const RunResult run = RunEmis(s.card);

    EXPECT_EQ(run.error, c.error);
    ExpectSent(s.fake, steps);
    EXPECT_EQ(s.card.pauses.size(), c.pauses);
}

// A pause falls only after its stage has succeeded: the refused password gives 0, and the refused
// unblock code, the eighth command, comes after the pauses at 4 and 6, so 2. The last case shows
// that a failed closing selection still ends the run with an error, although the label is already
// written.
INSTANTIATE_TEST_SUITE_P(
    Steps, Kt522FailureTest,
    ::testing::Values(FailureCase{"MasterFileNotSelected", 0, Hex("6A 82"), std::nullopt, 3},
                      FailureCase{"NoDs2v0Application", 1, Hex("6A 82"), "Card Error 6A82", 0},
                      FailureCase{"PasswordRefused", 3, Hex("69 82"), "Card Error 6982", 0},
                      FailureCase{"UnblockCodeWriteRefused", 7, Hex("69 85"), "Card Error 6985", 2},
                      FailureCase{"LastSelectionFails", 11, Hex("6F 00"), "Card Error 6F00", 3}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
