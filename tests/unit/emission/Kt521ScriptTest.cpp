// The KT-521 script on the scripted PC/SC service: the whole transcript of each
// path through it, the progress it reports, and how failures end it or not.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "EmissionProbe.h"
#include "KeySteps.h"
#ifdef KTINIT_FRESH_STACK
#include "FreshStack.h"
#endif
#include "PlatformText.h"

namespace {

using namespace emistest;

// Builds the expected command sequences for the KT-521 carrier from shared constant steps and
// checks card.Emis() against them. A path is joined from a preparation, a core with the password,
// keys and counters, and tails that depend on the ATR feature bits. The script tests stage and
// connect a card, queue the answers of their steps, run the script and compare what was sent with
// those same steps. The failure tests alter a full run by position, so reordering a list also
// changes which command they hit.
const Step kSelectMf{"select MF", Hex("00 A4 00 00 02 3F 00")};
const Step kSelectFf01{"select FF01", Hex("00 A4 00 00 02 FF 01")};
const Step kProbeAccepted{"probe", Hex("80 F2 00 05 01"), Hex("77 90 00")};
const Step kProbeRefused = Answering(kProbeAccepted, Hex("6D 00"));
const Step kSelectRsad{"select RSAD", Hex("00 A4 04 00 08 FA 5A 55 44 52 53 41 44")};
const Step kRecord8{"eight-byte record", Hex("80 48 00 00 08 01 00 00 00 00 00 00 00")};
const Step kSelectSg4145{"select SG4145", Hex("00 A4 04 00 0A FA 5A 55 44 53 47 34 31 34 35")};
// The length byte 28 is 40: an eight-byte head of 01 and zeros, then 32 filler bytes. Label()
// keeps this layout with the staged text, which must therefore be 32 bytes long.
const Step kLabelTemplate{"label template",
                          Concat({Hex("80 46 00 00 28 01 00 00 00 00 00 00 00"), Bytes(32, 0x5F)})};
const Step kSelectDataAu{"select DATAau", Hex("00 A4 04 00 0A FA 5A 55 44 44 41 54 41 61 75")};
const Step kRecord4{"four-byte record", Hex("80 46 00 00 04 01 00 00 00")};
const Step kZeroKey09{"zero key 09", Concat({Hex("80 F4 01 09 22 05 00"), Bytes(32, 0x00)})};
const Step kReadCounters{"read counters", Hex("00 B0 82 02 04"), Hex("34 12 FF FF 90 00")};
// Two 16-bit counters, low byte first, each raised by one on its own: 34 12 is 0x1234 and becomes
// 35 12, while FF FF wraps to 00 00.
const Step kUpdateCounters{"update counters", Hex("00 D6 82 02 04 35 12 00 00")};

// Positions count here: ProbeRefusedPath() replaces entry 2, and the failure tests alter entries
// 0, 7 and 8. The closing selection makes the master file current for the password that follows in
// AcceptedCore().
const std::vector<Step> kPreparation{kSelectMf, kSelectFf01,   kProbeAccepted, kSelectRsad,
                                     kRecord8,  kSelectSg4145, kLabelTemplate, kSelectDataAu,
                                     kRecord4,  kSelectMf};

// Names key 05, the one WritePin() writes, so it has to come after that write. The length 08
// requires an eight-byte PIN block.
Step Verify(const Staging& s) {
    return {"verify PIN", Concat({Hex("00 20 00 05 08"), s.pinBlock})};
}

Step Label(const Staging& s) {
    return {"label", Concat({Hex("80 46 00 00 28 01 00 00 00 00 00 00 00"), s.labelSent})};
}

std::vector<Step> Join(std::initializer_list<std::vector<Step>> parts) {
    std::vector<Step> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The probe accepted: the password and the keys go to the master file.
std::vector<Step> AcceptedCore(const Staging& s) {
    return {PasswordCommand("password in MF", Hex("80 48 4D 46 08")),
            WritePin(s),
            WritePuk(s),
            WriteAdminKey(s, 0x11),
            kSelectRsad,
            kZeroKey09,
            kRecord8,
            Verify(s),
            kReadCounters,
            kUpdateCounters};
}

std::vector<Step> Sg4145Steps(const Staging& s) {
    return {kSelectSg4145, kZeroKey09, Label(s)};
}

const std::vector<Step> kDataAuSteps{kSelectDataAu, kRecord4};

// RSAD is selected before the password here, so the password and keys go there and no second
// selection precedes the zero key. Nothing follows the counter update, even for a carrier with
// both feature bits set.
std::vector<Step> ProbeRefusedPath(const Staging& s) {
    std::vector<Step> steps = kPreparation;
    steps[2] = kProbeRefused;
    return Join({steps,
                 {kSelectRsad, PasswordCommand("password in RSAD", Hex("80 46 00 00 08")),
                  WritePin(s), WritePuk(s), WriteAdminKey(s, 0x11), kZeroKey09, kRecord8, Verify(s),
                  kReadCounters, kUpdateCounters}});
}

// What a 23-command total reports for the first, second ... counted command.
const std::vector<int> kPercentsOf23{4,  8,  13, 17, 21, 26, 30, 34, 39, 43, 47, 52,
                                     56, 60, 65, 69, 73, 78, 82, 86, 91, 95, 100};

// Takes the leading table entries and pads with 100 past the end: 24 counted commands give the 23
// table values and one more 100.
std::vector<int> FirstPercents(std::size_t counted) {
    std::vector<int> percents(kPercentsOf23.begin(),
                              kPercentsOf23.begin() + std::min(counted, kPercentsOf23.size()));
    percents.resize(counted, 100);
    return percents;
}

struct PathCase {
    const char* name;
    const Staging& staging;
    // Once the probe is accepted, bit 01 adds the SG4145 steps and bit 04 the DATAau steps; the
    // value 10 adds neither.
    uint8_t atrFeatures;
    std::vector<Step> steps;
    std::size_t counted;  // every command but the VERIFY
    int lastPercent;
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

// The count is the number of steps less the VERIFY. DataPresentOnly has 10 + 10 + 2 = 22 steps, so
// 21 are counted, and 21 * 100 / 23 cut to a whole number is 91.
std::vector<PathCase> PathCases() {
    const Staging& user = UserMode();
    const Staging& admin = AdminMode();
    return {
        {"ProbeRefusedBothFlags", admin, 0x07, ProbeRefusedPath(admin), 19, 82},
        {"NeitherFlag", user, 0x10, Join({kPreparation, AcceptedCore(user)}), 19, 82},
        {"DataPresentOnly", user, 0x04, Join({kPreparation, AcceptedCore(user), kDataAuSteps}), 21,
         91},
        {"DstuPresentOnly", admin, 0x01,
         Join({kPreparation, AcceptedCore(admin), Sg4145Steps(admin)}), 22, 95},
        {"BothFlags", user, 0x07,
         Join({kPreparation, AcceptedCore(user), Sg4145Steps(user), kDataAuSteps}), 24, 100},
    };
}

class Kt521PathTest : public ::testing::TestWithParam<PathCase> {
  protected:
    // A carrier of the path's features, staged and connected, the path's
    // answers queued.
    void SetUp() override {
        Stage(card, GetParam().staging);
        ConnectMyCard(fake, card, Kt521Atr(GetParam().atrFeatures));
        QueueAnswers(fake, GetParam().steps);
    }

    FakePCSC fake;
    Kt521 card{fake};
};

TEST_P(Kt521PathTest, SendsThePathsCommandsAndReportsItsProgress) {
    const PathCase& c = GetParam();
    const RunResult run = RunEmis(card);

    EXPECT_EQ(run.error, std::nullopt);
    ExpectSent(fake, c.steps);
    EXPECT_EQ(run.percents, FirstPercents(c.counted));
    ASSERT_FALSE(run.percents.empty());
    EXPECT_EQ(run.percents.back(), c.lastPercent);
    // The run tolerates failures in its preparation, so this checks that raising errors is on
    // again when it ends.
    EXPECT_TRUE(card.RaiseError());
}

#ifdef KTINIT_FRESH_STACK
// The commands that carry the card password, the PIN, the unblock code or the
// key are wiped once sent: none is left on the script's stack.
TEST_P(Kt521PathTest, LeavesNoSecretOnItsStack) {
    const PathCase& c = GetParam();
    const Bytes stack = freshstack::StackAfter([this] { card.Emis(); });

    // Shows that the secrets were really sent; a run that stopped early could leave a stack
    // without them and pass for the wrong reason.
    ExpectSent(fake, c.steps);
    ExpectNoSecretIn(stack, c.staging);
}

// Each key write is wiped once sent, whatever it carries: a code's 8-byte
// block, a 16-byte key, the longest key one command takes.
TEST(KeyWriteTest, LeavesNoKeyOnItsStack) {
    for (const int length : {8, 16, TVtEmis507Rdr::kMaxKeyLength}) {
        SCOPED_TRACE(length);
        FakePCSC fake;
        Kt521 card(fake);
        ConnectMyCard(fake, card, Kt521Atr(0x07));
        Bytes key(static_cast<std::size_t>(length));
        for (std::size_t i = 0; i < key.size(); ++i) {
            // As 37 is odd, no byte value repeats within 256 positions, so a match on the stack is
            // very unlikely to be chance.
            key[i] = static_cast<uint8_t>(0xC3 ^ (i * 37 + 11));
        }

        const Bytes stack =
            freshstack::StackAfter([&] { card.UpdateKey(kKidPin, key.data(), length, 0x77); });

        EXPECT_EQ(fake.CountOf(PcscCall::Transmit), 1u);
        EXPECT_FALSE(freshstack::Holds(stack, key)) << "the key is left";
    }
}
#endif

INSTANTIATE_TEST_SUITE_P(Paths, Kt521PathTest, ::testing::ValuesIn(PathCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Failures --------------------------------------------------------------------

std::vector<Step> FullRun() {
    const Staging& s = UserMode();
    // Gives 25 steps, indexed from 0: preparation 0 to 9, core 10 to 19 with VERIFY at 17, SG4145
    // 20 to 22, DATAau 23 and 24. The failure tests rely on these positions.
    return Join({kPreparation, AcceptedCore(s), Sg4145Steps(s), kDataAuSteps});
}

TEST(Kt521FailureTest, FailuresOfThePreparationAndOfTheKey09WipesDoNotStopTheRun) {
    FakePCSC fake;
    Kt521 card(fake);
    Stage(card, UserMode());
    ConnectMyCard(fake, card, Kt521Atr(0x07));
    std::vector<Step> steps = FullRun();
    steps[0] = Answering(steps[0], Hex("6A 82"));  // select MF
    steps[7] = Answering(steps[7], Hex("6A 82"));  // no DATAau application
    steps[8] = Failing(steps[8], SCARD_W_REMOVED_CARD);
    steps[15] = Answering(steps[15], Hex("69 85"));  // zero key 09 in the master file
    steps[21] = Answering(steps[21], Hex("6A 88"));  // zero key 09 in SG4145
    ASSERT_EQ(steps[15].name, "zero key 09");
    ASSERT_EQ(steps[21].name, "zero key 09");
    QueueAnswers(fake, steps);

    const RunResult run = RunEmis(card);

    EXPECT_EQ(run.error, std::nullopt);
    ExpectSent(fake, steps);
    // The failed wipes raised inside the count: counted, but not reported.
    std::vector<int> percents = FirstPercents(24);
    // Step 21 is the 22nd command but the 21st counted, as VERIFY came before it; step 15 is the
    // 16th counted. This drops 91 and then 69. The higher index goes first so that the lower one
    // is not shifted.
    percents.erase(percents.begin() + 20);  // 21st counted (the VERIFY is not)
    percents.erase(percents.begin() + 15);
    EXPECT_EQ(run.percents, percents);
}

struct FailureCase {
    const char* name;
    std::size_t failingCommand;  // 0-based in FullRun()
    Bytes answer;                // empty: the PC/SC call fails
    LONG result;
    std::string error;
    std::size_t reports;  // percentages reported before the failure
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class Kt521RaisingStepTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Kt521RaisingStepTest, EndsTheRunAtTheFailingCommand) {
    const FailureCase& c = GetParam();
    FakePCSC fake;
    Kt521 card(fake);
    Stage(card, UserMode());
    ConnectMyCard(fake, card, Kt521Atr(0x07));
    std::vector<Step> steps = FullRun();
    // Cuts the transcript right after the failing command, so a script that went on sending would
    // no longer match it.
    steps.resize(c.failingCommand + 1);
    steps.back() =
        c.answer.empty() ? Failing(steps.back(), c.result) : Answering(steps.back(), c.answer);
    QueueAnswers(fake, steps);

    const RunResult run = RunEmis(card);

    EXPECT_EQ(run.error, c.error);
    ExpectSent(fake, steps);
    EXPECT_EQ(run.percents, FirstPercents(c.reports));
    EXPECT_TRUE(card.RaiseError());
}

// The reports equal the failing position while no VERIFY lies before it. LabelRefused fails at 22
// with the VERIFY at 17 behind it, hence 21. In 63 C2 the low digit of the second byte is the
// number of tries left, the 2 in the expected text.
INSTANTIATE_TEST_SUITE_P(
    Steps, Kt521RaisingStepTest,
    ::testing::Values(
        FailureCase{"PasswordRefused", 10, Hex("69 82"), SCARD_S_SUCCESS, "Card Error 6982", 10},
        // The channel's text, not this model's own one for 6A 82.
        FailureCase{"NoRsadApplication", 14, Hex("6A 82"), SCARD_S_SUCCESS, "Card Error 6A82", 14},
        FailureCase{"CardRemovedAtAKeyWrite",
                    12,
                    {},
                    SCARD_W_REMOVED_CARD,
                    PlatformText(static_cast<uint32_t>(SCARD_W_REMOVED_CARD), "Card was removed."),
                    12},
        FailureCase{"PinDoesNotVerify", 17, Hex("63 C2"), SCARD_S_SUCCESS,
                    "Invalid password. Attempts left - 2", 17},
        FailureCase{"LabelRefused", 22, Hex("6A 80"), SCARD_S_SUCCESS, "Card Error 6A80", 21}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
