// Fault switches of the card and its answers to commands the program never sends right:
// malformed, unknown or out of place.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "CardTestSupport.h"

namespace tokensim::test {
namespace {

// Lc must equal the number of name bytes that follow: 08 here for eight bytes, 0A and 09 in the
// two commands below. Whoever changes a name has to change Lc with it, or the card answers 6700
// instead of selecting. No Le byte follows, so a good selection answers with 9000 alone.
const std::string kRsad = "00A4040008FA5A554452534144";
const std::string kDataau = "00A404000AFA5A5544444154416175";
const std::string kDs2v0 = "00A4040009FA5A55444453327630";

struct FaultCase {
    const char* name;
    Model model;
    CardFaults faults;
    // Commands sent first, in this order, to bring the card into the state the case needs. Each
    // must answer 9000. An empty list tests the card as it starts.
    std::vector<std::string> before;
    std::string command;
    // The whole answer in hex.
    std::string answer;
};

// GoogleTest finds this overload by the parameter's namespace and prints the case name in failure
// messages instead of a dump of the struct's bytes.
void PrintTo(const FaultCase& param, std::ostream* out) {
    *out << param.name;
}

class CardFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(CardFaultTest, FaultShowsInTheAnswer) {
    // The setup is filled by position: model, faults, password, counters, serial. The two empty
    // optionals keep the counters and serial number of the model's profile, which the expected
    // counter bytes below rely on.
    CardOs card = MakeCard(CardSetup{GetParam().model, GetParam().faults, std::string(kPassword),
                                     std::nullopt, std::nullopt});
    for (const auto& command : GetParam().before) {
        // A failed preparation ends the case here, so the comparison below never judges a card in
        // the wrong state.
        ASSERT_EQ(Sw(Send(card, command)), "9000");
    }
    EXPECT_EQ(Hex(Send(card, GetParam().command)), GetParam().answer);
}

// Builds a fault set inside an expression, so that it can stand in the parameter list below. It
// starts from the default CardFaults, and the setter changes just the switches it names. The
// parameter is a plain function pointer, so a lambda passed here must not capture anything.
CardFaults Faults(void (*set)(CardFaults&)) {
    CardFaults faults;
    set(faults);
    return faults;
}

// Most faults stand beside a case that shows the contrast: the same probe is answered with 33 or
// refused, and one lacking application leaves another selectable. The counter read asks for 4
// bytes. A whole answer is 05000200 and 9000, a short one 0500 and still 9000, so only the length
// tells them apart. The names become test names and must be unique, with letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Faults, CardFaultTest,
    ::testing::Values(
        FaultCase{"ProbeAnswered", Model::kKt521, {}, {}, "80F2000501", "339000"},
        FaultCase{"ProbeRefused",
                  Model::kKt521,
                  Faults([](CardFaults& f) { f.refuseProbe = true; }),
                  {},
                  "80F2000501",
                  "6D00"},
        FaultCase{"LackingApplication",
                  Model::kKt521,
                  Faults([](CardFaults& f) { f.lackingApps = {"DATAau"}; }),
                  {},
                  kDataau,
                  "6A82"},
        FaultCase{"OtherApplicationsStay",
                  Model::kKt521,
                  Faults([](CardFaults& f) { f.lackingApps = {"DATAau"}; }),
                  {},
                  kRsad,
                  "9000"},
        FaultCase{"Kt522LackingItsApplication",
                  Model::kKt522,
                  Faults([](CardFaults& f) { f.lackingApps = {"DS2v0"}; }),
                  {},
                  kDs2v0,
                  "6A82"},
        FaultCase{"CounterReadWhole", Model::kKt521, {}, {kRsad}, "00B0820204", "050002009000"},
        FaultCase{"CounterReadShort",
                  Model::kKt521,
                  Faults([](CardFaults& f) { f.shortCounter = true; }),
                  {kRsad},
                  "00B0820204",
                  "05009000"},
        FaultCase{"Kt522CounterReadShort",
                  Model::kKt522,
                  Faults([](CardFaults& f) { f.shortCounter = true; }),
                  {kDs2v0},
                  "00B0820204",
                  "05009000"}),
    [](const auto& info) { return std::string(info.param.name); });

// The counters are in a file of RSAD and the label is in the record of SG4145, so without these
// applications both accessors must return an empty optional rather than a default value.
TEST(CardFaultTest, LackingApplicationTakesItsCountersAndLabelAlong) {
    CardSetup setup;
    setup.faults.lackingApps = {"RSAD", "SG4145"};
    const CardOs card = MakeCard(setup);
    EXPECT_FALSE(card.Counters().has_value());
    EXPECT_FALSE(card.Label().has_value());
}

// One command and its expected answer. The starting state is the same for the whole table, so
// there is no list of preparing commands as in FaultCase.
struct OddCommand {
    const char* name;
    std::string command;
    // The whole answer in hex.
    std::string answer;
};

void PrintTo(const OddCommand& param, std::ostream* out) {
    *out << param.name;
}

class OddCommandTest : public ::testing::TestWithParam<OddCommand> {};

// On a KT-521 card with RSAD selected and no file yet.
TEST_P(OddCommandTest, AnsweredWithTheFittingStatusWord) {
    CardOs card = MakeCard(Model::kKt521);
    // Selecting RSAD makes the file with short id 2 reachable but leaves no file current. The
    // table needs both: ReadPastTheEnd reads that file, while ReadWithoutCurrentFile must fail
    // with 6986.
    ASSERT_EQ(Sw(Send(card, kRsad)), "9000");
    EXPECT_EQ(Hex(Send(card, GetParam().command)), GetParam().answer);
    // Holds for the whole table: a command refused for its form, its rights or its target must not
    // leave an entry in the write log.
    EXPECT_TRUE(card.Writes().empty());
}

// The length cases count bytes against Lc. With Lc 02, one data byte is too few, and after two
// data bytes one Le byte may follow but not two. In READ, P1 82 names short id 2, 80 gives id
// zero, and A2 sets a bit that must be clear. Reading 4 bytes at offset 06 returns the last two
// and 6282, so the file ends at 8 and offset 09 gives 6B00. In 6C08 the second byte is the length
// to ask for.
INSTANTIATE_TEST_SUITE_P(
    Commands, OddCommandTest,
    ::testing::Values(OddCommand{"Empty", "", "6700"}, OddCommand{"OneByte", "00", "6700"},
                      OddCommand{"HeaderCut", "00A400", "6700"},
                      OddCommand{"FewerDataThanLc", "00A40000023F", "6700"},
                      OddCommand{"MoreBytesThanLcAndLe", "00A40000023F000000", "6700"},
                      OddCommand{"ExtendedLength", "00A400000000023F00", "6700"},
                      OddCommand{"SelectWithoutData", "00A40000", "6D00"},
                      OddCommand{"UnknownInstruction", "00CA000000", "6D00"},
                      OddCommand{"UnknownClass", "A0A40000023F00", "6E00"},
                      OddCommand{"ProprietaryClassForSelect", "80A40000023F00", "6E00"},
                      OddCommand{"InterindustryClassForSerial", "00F6000008", "6E00"},
                      OddCommand{"SelectP1", "00A40800023F00", "6A86"},
                      OddCommand{"SelectP2", "00A40004023F00", "6A86"},
                      OddCommand{"SelectFidOfThreeBytes", "00A40000033F0000", "6700"},
                      OddCommand{"SelectMissingFile", "00A40000021234", "6A82"},
                      OddCommand{"SelectMissingApplication", "00A4040003FA0000", "6A82"},
                      OddCommand{"ReadWithoutCurrentFile", "00B0000004", "6986"},
                      OddCommand{"ReadMissingShortId", "00B0830004", "6A82"},
                      OddCommand{"ReadShortIdZero", "00B0800004", "6A86"},
                      OddCommand{"ReadShortIdBadBits", "00B0A20004", "6A86"},
                      OddCommand{"ReadBeyondTheEnd", "00B0820904", "6B00"},
                      OddCommand{"ReadPastTheEnd", "00B0820604",
                                 "0000"
                                 "6282"},
                      OddCommand{"UpdateWithoutPassword", "00D682020401020304", "6982"},
                      OddCommand{"VerifyShortBlock", "002000050431313131", "6700"},
                      OddCommand{"VerifyUnknownKey", "00200007083131313131313131", "6A88"},
                      OddCommand{"VerifyAdministrativeKey", "00200011083131313131313131", "6986"},
                      OddCommand{"VerifyP1", "00200105083131313131313131", "6A86"},
                      OddCommand{"ChangeP1",
                                 "8024020510"
                                 "00000000000000000000000000000000",
                                 "6A86"},
                      OddCommand{"ChangeShortData",
                                 "8024000508"
                                 "0000000000000000",
                                 "6700"},
                      OddCommand{"TryCounterUnknownKey", "80F2000701", "6A88"},
                      OddCommand{"KeyWriteP1", "80F400050A0577FFFFFFFFFFFFFFFF", "6A86"},
                      OddCommand{"KeyWriteUnknownKey", "80F401070A0577FFFFFFFFFFFFFFFF", "6A88"},
                      OddCommand{"SerialLeTooShort", "80F6000004", "6C08"},
                      OddCommand{"SyncWrongLength", "808000000201020000", "6700"},
                      OddCommand{"RecordWrongP1P2",
                                 "8048000108"
                                 "0100000000000000",
                                 "6A86"},
                      OddCommand{"RecordWrongLength", "804800000401000000", "6700"},
                      OddCommand{"RecordWithoutPassword",
                                 "8048000008"
                                 "0100000000000000",
                                 "6982"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CardCommandSetTest, SerialChallengeAndSyncDeliverTheirBytes) {
    CardOs card = MakeCard(Model::kKt522);
    EXPECT_EQ(Hex(Send(card, "80F6000008")), "05220000000123459000");
    CardSetup given;
    // A serial number from the setup must replace the one in the profile, and come back with its
    // bytes in the same order.
    given.serial = H("0A1B2C3D4E5F6071");
    CardOs other = MakeCard(given);
    EXPECT_EQ(Hex(Send(other, "80F6000008")), "0A1B2C3D4E5F60719000");
    const Bytes first = Send(card, "0084000008");
    const Bytes second = Send(card, "0084000008");
    EXPECT_EQ(Sw(first), "9000");
    // Eight challenge bytes and two of status word. The content is random to the test, so just its
    // length and its change between two calls are checked.
    EXPECT_EQ(first.size(), 10u);
    EXPECT_NE(first, second) << "a challenge is fresh each time";
    const Bytes sync = Send(card, "80800000040102030400");
    EXPECT_EQ(Sw(sync), "9000");
    // Four data bytes and the status word. Their values are left open here.
    EXPECT_EQ(sync.size(), 6u);
}

// Both commands select FF01. The first ends after its data and gets the bare status word, the
// second adds Le 00 and gets the template as well. Its length 15 is 21 in decimal: 4 bytes for tag
// 80, 10 for tag 86, 3 for tag 82 and 4 for tag 83, each with its tag and length byte.
TEST(CardCommandSetTest, SelectAnswersControlParametersOnlyWhenAsked) {
    CardOs card = MakeCard(Model::kKt521);
    EXPECT_EQ(Hex(Send(card, "00A4000002FF01")), "9000");
    EXPECT_EQ(Hex(Send(card, "00A4000002FF0100")),
              "6215800200108608004000000000000082010183"
              "02FF01"
              "9000");
}

// Random commands, mostly of the instructions the card knows, with random lengths: every one
// gets a status word and nothing is read or written outside the card's buffers (the
// sanitizer build checks the latter).
TEST(CardCommandSetTest, RandomCommandsAlwaysGetAStatusWord) {
    const std::vector<std::uint8_t> instructions = {0xA4, 0xB0, 0xD6, 0x20, 0x24, 0x84, 0x80,
                                                    0xF2, 0xF4, 0xF6, 0x46, 0x48, 0x56, 0x58};
    for (const Model model : {Model::kKt521, Model::kKt522}) {
        CardOs card = MakeCard(model);
        // The generator is seeded anew with a fixed value for each model, so both models get the
        // same commands and a failing run can be repeated.
        std::mt19937 random(521);
        std::uniform_int_distribution<int> byte(0, 255);
        // The longest short command has 261 bytes: 4 of header, Lc, 255 of data and Le. Lengths up
        // to 270 therefore also cover commands that are too long.
        std::uniform_int_distribution<std::size_t> length(0, 270);
        std::uniform_int_distribution<std::size_t> pick(0, instructions.size() - 1);
        // Rights and selections open more of the card to the commands that follow.
        Send(card, "80484D4608" + std::string(kPasswordHex));
        // The scripts use the password command above on a KT-521 card and this one on a KT-522
        // card. Each model gets both here, so the answers are not checked.
        Send(card, "80564D4A08" + std::string(kPasswordHex));
        for (int i = 0; i < 20000; ++i) {
            Bytes command(length(random));
            for (auto& b : command) {
                b = static_cast<std::uint8_t>(byte(random));
            }
            // Shorter commands stay fully random, since there is no complete header to fill in.
            // They test the card's check of the minimum length.
            if (command.size() >= 4) {
                command[0] = (i % 2 == 0) ? 0x00 : 0x80;
                command[1] = instructions[pick(random)];
                // Lc that fits the length half of the time.
                if (command.size() >= 6 && i % 4 < 2) {
                    // Turns 0 and 1 of every four come here, one with class 00 and one with 80, so
                    // both classes get fitting lengths. A command of 20 bytes gets Lc 0F and has
                    // no Le. Above 260 bytes the cast wraps, as with 270, where 265 becomes 09,
                    // and Lc does not fit after all.
                    command[4] = static_cast<std::uint8_t>(command.size() - 5);
                }
            }
            const Bytes answer = card.Process(command);
            ASSERT_GE(answer.size(), 2u);
            // At most 256 data bytes, the most a short Le can ask for, and the two bytes of the
            // status word.
            ASSERT_LE(answer.size(), 258u);
        }
    }
}

}  // namespace
}  // namespace tokensim::test
