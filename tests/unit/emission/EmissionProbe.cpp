/*
 * Builds byte sequences, stages an initialization object, runs its script on the scripted PC/SC
 * service and judges what was sent and what stayed in memory. A test applies a Staging with Stage,
 * connects with ConnectMyCard, queues the answers of its steps and calls RunEmis; ExpectSent then
 * compares the recorded transmits with the steps. ConnectMyCard clears the record, so it has to
 * come before the commands under test. The two Staging objects are function-local statics, built
 * on first use and shared by their callers.
 */
#include "EmissionProbe.h"

#include <algorithm>
#include <sstream>

#include "CardErrors.h"
#include "PcscCallRecord.h"

namespace emistest {

Bytes Hex(const std::string& text) {
    std::istringstream in(text);
    Bytes bytes;
    std::string pair;
    // Bytes are split at white space only: "3B 98" gives two bytes, while "3B98" would be read as
    // one number and cut to 0x98.
    while (in >> pair) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
    }
    return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

Bytes Text(const std::string& text) {
    return {text.begin(), text.end()};
}

Bytes Padded(Bytes block, std::size_t size) {
    block.resize(size, 0x00);
    return block;
}

Bytes Kt521Atr(uint8_t features) {
    Bytes atr = Hex("3B 98 1F 81 31 FE 43 30 5A 55 44 00 00 00 07 F6");
    atr[14] = features;
    return atr;
}

Step Answering(Step step, Bytes answer) {
    step.answer = std::move(answer);
    return step;
}

Step Failing(Step step, LONG result) {
    step.result = result;
    // A Step starts with the answer 90 00, so it has to be emptied here or the failed transmit
    // would be queued with a success status.
    step.answer.clear();
    return step;
}

void QueueAnswers(FakePCSC& fake, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        fake.QueueTransmit(step.result, step.answer);
    }
}

namespace {

// CLA INS P1 P2 P3: never a secret.
std::string Header(const Bytes& command) {
    return HexBytes(command.data(), std::min<std::size_t>(command.size(), 5));
}

}  // namespace

void ExpectSent(const FakePCSC& fake, const std::vector<Step>& steps) {
    const std::vector<PcscCallRecord> sent = fake.Calls(PcscCall::Transmit);
    const std::size_t common = std::min(sent.size(), steps.size());
    for (std::size_t i = 0; i < common; ++i) {
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both byte vectors, secrets
        // included, on a failure.
        EXPECT_TRUE(sent[i].sent == steps[i].command)
            << "command " << i + 1 << " (" << steps[i].name << ") differs: sent "
            << sent[i].sent.size() << " bytes with header " << Header(sent[i].sent) << ", expected "
            << steps[i].command.size() << " bytes with header " << Header(steps[i].command);
    }
    for (std::size_t i = common; i < steps.size(); ++i) {
        ADD_FAILURE() << "command " << i + 1 << " (" << steps[i].name << ") was not sent";
    }
    for (std::size_t i = common; i < sent.size(); ++i) {
        ADD_FAILURE() << "unexpected command " << i + 1 << " with header " << Header(sent[i].sent);
    }
}

const Staging& UserMode() {
    static const Staging staging{
        "UserMode",
        "1234",
        0x77,
        "87654321",
        0x33,
        std::nullopt,
        "KT521 Signature Device",
        Hex("31 32 33 34 FF FF FF FF"),
        Text("87654321"),
        Padded(Text("KT521 Signature Device"), 32),
    };
    return staging;
}

const Staging& AdminMode() {
    static const Staging staging{
        "AdminMode",
        "1357924680",
        0xAA,
        "",
        0x00,
        TVtEmis507Rdr::KeyBlock{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A,
                                0x1B, 0x1C, 0x1D, 0x1E, 0x1F},
        "АБВГДЕЖЗИЙКЛМНОП",
        Text("13579246"),
        Hex("FF FF FF FF FF FF FF FF"),
        Text("АБВГДЕЖЗИЙКЛМНОП"),
    };
    return staging;
}

void Stage(TVtEmis507Rdr& card, const Staging& staging) {
    card.SetUserInfo(1, staging.label);
    card.SetPIN(staging.pin, staging.pinTries);
    card.SetPUK(staging.puk, staging.pukTries);
    // With an administrative key the unblock code set above is replaced by an empty one with zero
    // tries.
    if (staging.adminKey) {
        card.SetPUK("", 0x00);
        card.SetCRKey(*staging.adminKey, 0xEE);
    }
    card.SetCardPassword(*CardPassword::FromText(kDummyPassword));
}

void ConnectMyCard(FakePCSC& fake, TVtEmis507Rdr& card, const Bytes& atr) {
    card.SetName(kReader);
    fake.QueueStatus(SCARD_S_SUCCESS, SCARD_PRESENT, SCARD_PROTOCOL_T1, atr);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(card.ConnectMyCard());
    fake.ClearCalls();
}

RunResult RunEmis(TVtEmis507Rdr& card) {
    RunResult run;
    card.OnProgress = [&run](int percent) {
        run.percents.push_back(percent);
        return true;
    };
    try {
        card.Emis();
    } catch (const ECardError& error) {
        run.error = error.what();
    }
    // The callback refers to the local `run`, so it is removed before that object goes out of
    // scope.
    card.OnProgress = nullptr;
    return run;
}

void ExpectNoSecretIn(const Bytes& memory, const Staging& staging) {
    const auto holds = [&memory](const Bytes& secret) {
        return std::search(memory.begin(), memory.end(), secret.begin(), secret.end()) !=
               memory.end();
    };
    EXPECT_FALSE(holds(staging.pinBlock)) << "the PIN's block is left";
    if (staging.adminKey) {
        EXPECT_FALSE(holds(Bytes(staging.adminKey->begin(), staging.adminKey->end())))
            << "the administrative key is left";
    } else {
        // Checked only without an administrative key: in AdminMode this block is eight FF bytes,
        // which is plain filling and no secret.
        EXPECT_FALSE(holds(staging.pukBlock)) << "the unblock code's block is left";
    }
    EXPECT_FALSE(holds(Text(kDummyPassword))) << "the card password is left";
}

}  // namespace emistest
