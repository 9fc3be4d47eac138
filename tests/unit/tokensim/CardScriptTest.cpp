// Both token models driven through the initialization scripts the program sends, command by
// command, and what the card holds afterwards. Codes are compared without being printed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CardTestSupport.h"

namespace tokensim::test {
namespace {

const std::string kMf = "00A40000023F00";
const std::string kRsad = "00A4040008FA5A554452534144";
const std::string kSg4145 = "00A404000AFA5A5544534734313435";
const std::string kDataau = "00A404000AFA5A5544444154416175";
const std::string kDs2v0 = "00A4040009FA5A55444453327630";
// Record bodies by length. The RSAD record is these 8 bytes alone, the SG4145 record puts them
// before the 32 label bytes, and DATAau takes the 4 bytes below.
const std::string kRecord8 = "0100000000000000";
const std::string kRecord4 = "01000000";

// The codes being staged: PIN "4321" (7 tries), unblock code "76543210" (3 tries), an
// administrative key of 16 x AB (14 tries).
const std::string kPin = "34333231FFFFFFFF";
// The number of tries stands in both hex digits: 7 tries are 77, 3 are 33 and 14 are EE. A correct
// PIN check in the script leaves 77 unchanged.
const std::string kPinTries = "77";
const std::string kPuk = "3736353433323130";
const std::string kPukTries = "33";
const std::string kAdminKey = "ABABABABABABABABABABABABABABABAB";
const std::string kAdminKeyTries = "EE";

// The count is in bytes, not digits: 32 times "00" gives 64 hex digits. A count of zero gives an
// empty string.
std::string Repeat(const std::string& hexByte, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += hexByte;
    }
    return text;
}

// A label of Cyrillic and ASCII text, 25 UTF-8 bytes, filled with 00 up to 32.
Bytes LabelBytes() {
    const std::string text = "\xD0\x9F\xD1\x96\xD0\xB4\xD0\xBF\xD0\xB8\xD1\x81 KT \"x\"\\y";
    Bytes bytes(text.begin(), text.end());
    // The text has six letters of two bytes and nine ASCII characters, 21 bytes in all, so eleven
    // zero bytes are added. The label field in the record commands has a fixed size, and their Lc
    // relies on the 32.
    bytes.resize(32, 0x00);
    return bytes;
}

struct Step {
    // Says which step failed without showing the command, which may carry a code.
    std::string name;
    std::string command;
    // The whole answer in hex: data, then status word.
    std::string answer;
};

// Builds the command that writes one key, with the key id in P2. The data are the byte 05, the try
// counter and the key itself.
std::string KeyWrite(const std::string& kid, const std::string& tries, const std::string& key) {
    // The key is given in hex, so half its digits are its bytes, and 2 more count the 05 and the
    // try counter. A PIN of 16 digits gives 8 + 2 = 0A, the administrative key 16 + 2 = 12, and
    // the zero key 32 + 2 = 22.
    const auto length = static_cast<std::uint8_t>(key.size() / 2 + 2);
    return "80F401" + kid + Hex(length) + "05" + tries + key;
}

// The answer to the probe decides where the password is given and the keys are written: in the
// master file when it is accepted, in RSAD when it is refused. The three record writes before the
// password must fail with 6982, which shows that the later successes come from the password.
std::vector<Step> Kt521Script(bool probeAccepted) {
    const std::string label = Hex(LabelBytes());
    std::vector<Step> steps = {
        {"1 select MF", kMf, "9000"},
        {"2 select FF01", "00A4000002FF01", "9000"},
        {"3 probe", "80F2000501", probeAccepted ? "339000" : "6D00"},
        {"4 select RSAD", kRsad, "9000"},
        {"5 RSAD record before the password", "8048000008" + kRecord8, "6982"},
        {"6 select SG4145", kSg4145, "9000"},
        {"7 SG4145 record before the password", "8046000028" + kRecord8 + Repeat("5F", 32), "6982"},
        {"8 select DATAau", kDataau, "9000"},
        {"9 DATAau record before the password", "8046000004" + kRecord4, "6982"},
        {"10 select MF", kMf, "9000"},
    };
    // Both paths write the same three keys, each after its own password step, because the card
    // wants the password first.
    const std::vector<Step> keys = {
        {"write PIN", KeyWrite("05", kPinTries, kPin), "9000"},
        {"write unblock code", KeyWrite("06", kPukTries, kPuk), "9000"},
        {"write administrative key", KeyWrite("11", kAdminKeyTries, kAdminKey), "9000"},
    };
    if (probeAccepted) {
        steps.push_back({"11 password in MF", "80484D4608" + std::string(kPasswordHex), "9000"});
        steps.insert(steps.end(), keys.begin(), keys.end());
    }
    steps.push_back({"15 select RSAD", kRsad, "9000"});
    if (!probeAccepted) {
        steps.push_back({"16 password in RSAD", "8046000008" + std::string(kPasswordHex), "9000"});
        steps.insert(steps.end(), keys.begin(), keys.end());
    }
    // RSAD is selected at this point on both paths. Verifying the new PIN shows that the key write
    // took effect. The counter answer is fixed, so the card must be set up with 3412FFFF. The
    // write after it changes 34 to 35 and FFFF to 0000.
    const std::vector<Step> tail = {
        {"20 zero key 09", KeyWrite("09", "00", Repeat("00", 32)), "9000"},
        {"21 RSAD record", "8048000008" + kRecord8, "9000"},
        {"22 verify the new PIN", "0020000508" + kPin, "9000"},
        {"23 read the counters", "00B0820204", "3412FFFF9000"},
        {"24 write the counters", "00D682020435120000", "9000"},
    };
    steps.insert(steps.end(), tail.begin(), tail.end());
    // A refused probe ends the script in RSAD, so SG4145 and DATAau get no records and the card
    // keeps its old label.
    if (probeAccepted) {
        const std::vector<Step> applications = {
            {"25 select SG4145", kSg4145, "9000"},
            {"26 zero key 09 again", KeyWrite("09", "00", Repeat("00", 32)), "9000"},
            {"27 label", "8046000028" + kRecord8 + label, "9000"},
            {"28 select DATAau", kDataau, "9000"},
            {"29 DATAau record", "8046000004" + kRecord4, "9000"},
        };
        steps.insert(steps.end(), applications.begin(), applications.end());
    }
    return steps;
}

// The counters come before the keys here, the reverse of the KT-521 script, and the administrative
// key has id 08 instead of 11. The card must start with counters FFFF0000. Read with the low byte
// first, the written value is one higher: 0000FFFF becomes 00010000. The label record has Lc 22,
// which is 2 leading bytes and 32 of label.
std::vector<Step> Kt522Script() {
    return {
        {"1 select MF", kMf, "9000"},
        {"2 select DS2v0", kDs2v0, "9000"},
        {"3 select 0017 with its control information", "00A4000002001700",
         "6215800200208608404000000000000082010183020017"
         "9000"},
        {"4 password", "80564D4A08" + std::string(kPasswordHex), "9000"},
        {"5 read the counters", "00B0820204", "FFFF00009000"},
        {"6 write the counters", "00D682020400000100", "9000"},
        {"7 write PIN", KeyWrite("05", kPinTries, kPin), "9000"},
        {"8 write unblock code", KeyWrite("06", kPukTries, kPuk), "9000"},
        {"9 write administrative key", KeyWrite("08", kAdminKeyTries, kAdminKey), "9000"},
        {"10 label",
         "8058000022"
         "0000" +
             Hex(LabelBytes()),
         "9000"},
        {"11 select MF", kMf, "9000"},
        {"12 select MF again", kMf, "9000"},
    };
}

// Sends the steps and returns the commands as sent.
std::vector<Bytes> SendSteps(CardOs& card, const std::vector<Step>& steps) {
    std::vector<Bytes> sent;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        sent.push_back(H(step.command));
        // A wrong answer is reported but does not stop the script, so the returned list always has
        // one entry for each step and later checks can index it.
        EXPECT_EQ(Hex(card.Process(sent.back())), step.answer);
    }
    return sent;
}

// Looks a key up in the card's contents and compares its value and try counter with the expected
// hex.
void ExpectKey(const CardOs& card, std::uint8_t kid, const std::string& value,
               const std::string& tries) {
    SCOPED_TRACE("key " + Hex(kid));
    const auto key = card.Contents().keys.find(kid);
    // Leaves this helper when the key is missing, because the lines below would dereference the
    // end iterator. The calling test goes on with its next check.
    ASSERT_NE(key, card.Contents().keys.end());
    // Comparing inside EXPECT_TRUE gives GoogleTest just a bool, where EXPECT_EQ would print both
    // key values on failure.
    EXPECT_TRUE(key->second.value == H(value)) << "the key holds other bytes";
    EXPECT_EQ(Hex(key->second.tryCounter), tries);
}

// Each write names its APDU by number, and that APDU is the command sent at that position.
std::vector<std::string> WriteTargets(const CardOs& card, const std::vector<Bytes>& sent) {
    std::vector<std::string> targets;
    for (const auto& write : card.Writes()) {
        EXPECT_GE(write.apdu, 1u);
        EXPECT_LE(write.apdu, sent.size());
        // APDU numbers start at 1, hence the index minus one. The range is tested again because
        // the EXPECT lines above do not stop the loop, and a number of 0 or beyond the list would
        // read outside it.
        if (write.apdu >= 1 && write.apdu <= sent.size()) {
            EXPECT_TRUE(write.command == sent[write.apdu - 1])
                << write.target << " names another command";
        }
        targets.push_back(write.target);
    }
    return targets;
}

struct Kt521Path {
    const char* name;
    bool refuseProbe;
    // The expected targets in the order of writing. A target written twice is listed twice.
    std::vector<std::string> writes;
    // The label the card ends with: the new one, or still the one it had.
    bool labelWritten;
};

void PrintTo(const Kt521Path& path, std::ostream* out) {
    *out << path.name;
}

class Kt521ScriptTest : public ::testing::TestWithParam<Kt521Path> {};

TEST_P(Kt521ScriptTest, ScriptLeavesTheStagedCodesCountersAndLabel) {
    const auto& path = GetParam();
    CardSetup setup;
    setup.faults.refuseProbe = path.refuseProbe;
    // These are the bytes the script expects when it reads the counters, so the two must be
    // changed together.
    setup.counters = H("3412FFFF");
    CardOs card = MakeCard(setup);

    // The script asks whether the probe is accepted, the path whether it is refused, hence the
    // negation.
    const auto sent = SendSteps(card, Kt521Script(!path.refuseProbe));

    ExpectKey(card, 0x05, kPin, kPinTries);
    ExpectKey(card, 0x06, kPuk, kPukTries);
    ExpectKey(card, 0x11, kAdminKey, kAdminKeyTries);
    ExpectKey(card, 0x09, Repeat("00", 32), "00");
    EXPECT_EQ(Hex(card.Counters().value()), "35120000");
    // A fresh card of the same model supplies the label from the profile, so the test needs no
    // copy of that text.
    const Bytes previousLabel = MakeCard(Model::kKt521).Label().value();
    EXPECT_EQ(Hex(card.Label().value()), Hex(path.labelWritten ? LabelBytes() : previousLabel));
    EXPECT_EQ(WriteTargets(card, sent), path.writes);
    // Refused commands count too, which keeps the APDU numbers in the write log equal to positions
    // in the script.
    EXPECT_EQ(card.ApdusProcessed(), sent.size());
}

// The lists hold accepted writes alone: the record commands refused with 6982 at the start appear
// in neither. The accepted path has key 09 twice, once from RSAD and once from SG4145. The refused
// path ends with the counter file and keeps the old label.
INSTANTIATE_TEST_SUITE_P(BothProbePaths, Kt521ScriptTest,
                         ::testing::Values(Kt521Path{"ProbeAccepted",
                                                     false,
                                                     {"key 05", "key 06", "key 11", "key 09",
                                                      "record RSAD", "file RSAD/0002", "key 09",
                                                      "record SG4145", "record DATAau"},
                                                     true},
                                           Kt521Path{"ProbeRefused",
                                                     true,
                                                     {"key 05", "key 06", "key 11", "key 09",
                                                      "record RSAD", "file RSAD/0002"},
                                                     false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Kt522ScriptTest, ScriptLeavesTheStagedCodesCountersAndLabel) {
    CardSetup setup;
    setup.model = Model::kKt522;
    setup.counters = H("FFFF0000");
    CardOs card = MakeCard(setup);

    const auto sent = SendSteps(card, Kt522Script());

    ExpectKey(card, 0x05, kPin, kPinTries);
    ExpectKey(card, 0x06, kPuk, kPukTries);
    ExpectKey(card, 0x08, kAdminKey, kAdminKeyTries);
    EXPECT_EQ(Hex(card.Counters().value()), "00000100");
    EXPECT_EQ(Hex(card.Label().value()), Hex(LabelBytes()));
    // The counter file comes first because the script updates it before writing any key.
    EXPECT_EQ(WriteTargets(card, sent),
              (std::vector<std::string>{"file DS2v0/0002", "key 05", "key 06", "key 08",
                                        "record DS2v0"}));
    EXPECT_EQ(card.CurrentSession().df, 0u) << "the script ends in the master file";
}

TEST(Kt522ScriptTest, DebugCardAnswersTheSelectionWithoutTheMarker) {
    CardSetup setup;
    setup.model = Model::kKt522;
    setup.faults.debugCard = true;
    CardOs card = MakeCard(setup);
    // File 0017 is selected after DS2v0, as in the full script.
    Send(card, kDs2v0);

    const Bytes answer = Send(card, "00A4000002001700");

    EXPECT_EQ(Sw(answer), "9000");
    // On a normal card the script expects tag 86 with length 08 and a value that begins 4040. The
    // debug card must begin it with 0000 and still answer 9000.
    EXPECT_EQ(Hex(answer).find("86084040"), std::string::npos) << Hex(answer);
    EXPECT_NE(Hex(answer).find("86080000"), std::string::npos) << "open access conditions";
}

}  // namespace
}  // namespace tokensim::test
