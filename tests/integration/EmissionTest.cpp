// The initialization scripts on the real PC/SC stack: pcscd with the virtual reader driver and
// the token simulator playing KT-521 and KT-522 carriers. Each run is driven as the main
// window drives it (stage, connect, transaction, script), and then judged by what the
// simulated card holds afterwards. Card state carries codes and keys, so it is compared
// without printing it.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Bench.h"
#include "VtEmis521Card.h"

namespace {

using bench::CountersPlusOne;
using bench::KeyEntry;
using bench::StringField;
using Bytes = std::vector<std::uint8_t>;

// A dummy deployment password, handed to the card and to the run alike.
constexpr char kPassword[] = "31415926";
const char* const kReader = bench::kReaderA0.name;

std::string Hex(const Bytes& bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", byte);
        text += digits;
    }
    return text;
}

Bytes Text(const std::string& text) {
    return {text.begin(), text.end()};
}

Bytes Padded(Bytes bytes, std::size_t size, std::uint8_t fill) {
    bytes.resize(size, fill);
    return bytes;
}

// What the operator entered, as the run stages it.
struct Entries {
    std::string pin;
    std::uint8_t pinTries;
    std::string puk;
    std::optional<TVtEmis507Rdr::KeyBlock> adminKey;
    std::string label;
};

const Entries kUserEntries{"2580", 0x99, "73914682", std::nullopt, "Signing token, room 12"};
const Entries kAdminEntries{"86429753", 0x55, "",
                            TVtEmis507Rdr::KeyBlock{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                                                    0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF},
                            "ПідписнийКлюч16л"};

struct RunOutcome {
    std::optional<std::string> error;
    std::vector<int> percents;
};

// One initialization run in the order the main window makes it.
RunOutcome Initialize(TVtEmis507Rdr& card, const Entries& entries) {
    RunOutcome outcome;
    card.OnProgress = [&outcome](int percent) {
        outcome.percents.push_back(percent);
        return true;
    };
    card.SetName(kReader);
    card.SetExclusive(false);
    card.SetUserInfo(1, entries.label);
    card.SetPIN(entries.pin, entries.pinTries);
    card.SetPUK(entries.puk, entries.adminKey ? 0x00 : 0x33);
    if (entries.adminKey) {
        card.SetPUK("", 0x00);
        card.SetCRKey(*entries.adminKey, 0xEE);
    }
    const std::optional<CardPassword> password = CardPasswordFromEnvironment();
    if (password) {
        card.SetCardPassword(*password);
    }
    try {
        card.ConnectMyCard();
        card.BeginExclusive();
        try {
            card.Emis();
        } catch (...) {
            card.EndExclusive();
            throw;
        }
        card.EndExclusive();
    } catch (const ECardError& error) {
        outcome.error = error.what();
    }
    return outcome;
}

class EmissionBench : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { setenv(kCardPasswordVariable, kPassword, 1); }

    void Insert(const std::string& model, std::vector<std::string> faults = {}) {
        faults.insert(faults.end(), {"--card-password", kPassword});
        sim_ = std::make_unique<bench::TokenSim>(
            bench::TokenSim::Options{bench::kReaderA0.port, model, true, faults});
        ASSERT_TRUE(bench::WaitForCard(kReader, true));
        before_ = sim_->State();
    }

    QJsonObject State() { return sim_->State(); }

    // The card now holds the staged codes, key and label, and counted one more use.
    void ExpectInitialized(const Entries& entries, const char* adminKeyId) {
        const QJsonObject state = State();
        const QJsonObject pin = KeyEntry(state, "05");
        EXPECT_TRUE(StringField(pin, "value") == Hex(Padded(Text(entries.pin), 8, 0xFF)))
            << "key 05 does not hold the new PIN";
        EXPECT_EQ(StringField(pin, "tryCounter"), Hex({entries.pinTries}));

        const QJsonObject puk = KeyEntry(state, "06");
        EXPECT_TRUE(StringField(puk, "value") == Hex(Padded(Text(entries.puk), 8, 0xFF)))
            << "key 06 does not hold the staged unblock code";
        EXPECT_EQ(StringField(puk, "tryCounter"), entries.adminKey ? "00" : "33");

        const QJsonObject adminKey = KeyEntry(state, adminKeyId);
        const Bytes adminBytes = entries.adminKey
                                     ? Bytes(entries.adminKey->begin(), entries.adminKey->end())
                                     : Bytes(16, 0x00);
        EXPECT_TRUE(StringField(adminKey, "value") == Hex(adminBytes))
            << "key " << adminKeyId << " does not hold the staged administrative key";
        EXPECT_EQ(StringField(adminKey, "tryCounter"), entries.adminKey ? "EE" : "00");

        const QJsonObject label = state.value("label").toObject();
        EXPECT_EQ(StringField(label, "hex"), Hex(Padded(Text(entries.label), 32, 0x00)));
        EXPECT_EQ(StringField(label, "text"), entries.label);

        EXPECT_EQ(StringField(state, "counters"),
                  CountersPlusOne(StringField(before_, "counters")));

        // The new PIN opens the card for another client.
        TVeltraCard other;
        other.SetName(kReader);
        ConnectAtr atr{};
        int atrLen = 0;
        ASSERT_TRUE(other.Connect(atr, atrLen)) << other.ErrorStr();
        const Bytes pinBytes = Text(entries.pin);
        EXPECT_TRUE(other.CheckPin(0x05, pinBytes.data(), static_cast<int>(pinBytes.size()), 0xFF))
            << other.ErrorStr();
    }

    bench::Pcscd pcscd_{bench::ConfigDir(bench::kReadersOne)};
    std::unique_ptr<bench::TokenSim> sim_;
    QJsonObject before_;
};

TEST_F(EmissionBench, Kt521AcceptingTheProbeIsInitializedInItsMasterFile) {
    Insert("kt521");
    TVtEmis507Rdr card;
    const RunOutcome run = Initialize(card, kUserEntries);

    ASSERT_EQ(run.error, std::nullopt);
    EXPECT_EQ(run.percents.size(), 24u);
    EXPECT_EQ(run.percents.back(), 100);
    ExpectInitialized(kUserEntries, "11");
    EXPECT_EQ(StringField(KeyEntry(State(), "09"), "value"), std::string(64, '0'));
    EXPECT_EQ(StringField(KeyEntry(State(), "09"), "tryCounter"), "00");
}

TEST_F(EmissionBench, Kt521RefusingTheProbeIsInitializedInsideRsad) {
    Insert("kt521", {"--refuse-probe"});
    TVtEmis507Rdr card;
    const RunOutcome run = Initialize(card, kAdminEntries);

    ASSERT_EQ(run.error, std::nullopt);
    EXPECT_EQ(run.percents.size(), 19u);
    EXPECT_EQ(run.percents.back(), 82);
    // The label goes to SG4145 only after an accepted probe: the card keeps its old one.
    const QJsonObject state = State();
    EXPECT_EQ(state.value("label"), before_.value("label"));
    const QJsonObject pin = KeyEntry(state, "05");
    EXPECT_TRUE(StringField(pin, "value") == Hex(Padded(Text(kAdminEntries.pin), 8, 0xFF)))
        << "key 05 does not hold the new PIN";
    EXPECT_EQ(StringField(pin, "tryCounter"), "55");
    EXPECT_TRUE(StringField(KeyEntry(state, "11"), "value") ==
                Hex(Bytes(kAdminEntries.adminKey->begin(), kAdminEntries.adminKey->end())))
        << "key 11 does not hold the staged administrative key";
    EXPECT_EQ(StringField(KeyEntry(state, "09"), "value"), std::string(64, '0'));
    EXPECT_EQ(StringField(state, "counters"), CountersPlusOne(StringField(before_, "counters")));
}

TEST_F(EmissionBench, Kt522IsInitialized) {
    Insert("kt522");
    TVtEmis522Rdr card;
    const RunOutcome run = Initialize(card, kAdminEntries);

    ASSERT_EQ(run.error, std::nullopt);
    EXPECT_EQ(run.percents, (std::vector<int>{8, 16, 25, 33, 41, 50, 58, 66, 75, 83, 91, 100}));
    ExpectInitialized(kAdminEntries, "08");
}

TEST_F(EmissionBench, DebugKt522IsRefusedAndLeftUnwritten) {
    Insert("kt522", {"--debug-card"});
    TVtEmis522Rdr card;
    const RunOutcome run = Initialize(card, kUserEntries);

    EXPECT_EQ(run.error, "Debug Card!");
    EXPECT_EQ(run.percents, (std::vector<int>{8, 16, 25}));
    QJsonObject state = State();
    EXPECT_EQ(state.value("apdus").toInt(), 3);
    EXPECT_TRUE(state.value("writes").toArray().isEmpty()) << "the card was written";
    // Everything but the session (the selections moved it) is as it was.
    state.remove("apdus");
    state.remove("session");
    QJsonObject before = before_;
    before.remove("apdus");
    before.remove("session");
    EXPECT_TRUE(state == before) << "the card's contents changed";
}

// The card leaves after answering k commands: the run fails, and only what those k commands
// wrote is on the card.
struct VanishCase {
    const char* name;
    const char* model;
    int answered;
    // The writes among the first `answered` commands, by target.
    std::vector<std::string> writes;
};

void PrintTo(const VanishCase& c, std::ostream* os) {
    *os << c.name;
}

class EmissionVanishTest : public EmissionBench,
                           public ::testing::WithParamInterface<VanishCase> {};

TEST_P(EmissionVanishTest, FailsTheRunWithOnlyTheCommandsAnsweredApplied) {
    const VanishCase& c = GetParam();
    Insert(c.model, {"--vanish-after", std::to_string(c.answered)});
    std::unique_ptr<TVtEmis507Rdr> card = std::string(c.model) == "kt521"
                                              ? std::make_unique<TVtEmis507Rdr>()
                                              : std::make_unique<TVtEmis522Rdr>();
    const RunOutcome run = Initialize(*card, kUserEntries);

    EXPECT_TRUE(run.error.has_value());
    const QJsonObject state = State();
    EXPECT_EQ(state.value("apdus").toInt(), c.answered);
    std::vector<std::string> writes;
    for (const QJsonValue write : state.value("writes").toArray()) {
        EXPECT_LE(write.toObject().value("apdu").toInt(), c.answered);
        writes.push_back(StringField(write.toObject(), "target"));
    }
    EXPECT_EQ(writes, c.writes);
}

// Before the password the card refuses the preparation's record writes, so the first write
// that lands is the PIN (KT-521) or the counters (KT-522).
INSTANTIATE_TEST_SUITE_P(
    Models, EmissionVanishTest,
    ::testing::Values(VanishCase{"Kt521AfterThePin", "kt521", 12, {"key 05"}},
                      VanishCase{"Kt521AfterTheCounters",
                                 "kt521",
                                 20,
                                 {"key 05", "key 06", "key 11", "key 09", "record RSAD",
                                  "file RSAD/0002"}},
                      VanishCase{"Kt522AfterTheCounters", "kt522", 6, {"file DS2v0/0002"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
