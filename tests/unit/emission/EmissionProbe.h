#pragma once
// Test access to an initialization object's staged values and pauses, and
// helpers that run its script on the scripted PC/SC service. Commands that carry
// codes, keys or the card password are compared without printing their bytes:
// a failure names the step and shows only the command header.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FakePCSC.h"
#include "VtEmis521Card.h"

namespace emistest {

using Bytes = std::vector<uint8_t>;

inline constexpr char kReader[] = "Reader";
// A dummy password; it is never printed all the same.
inline constexpr char kDummyPassword[] = "24681357";

// "00 A4 3F" as bytes.
Bytes Hex(const std::string& text);
Bytes Concat(std::initializer_list<Bytes> parts);
Bytes Text(const std::string& text);
// `block` followed by zero bytes up to `size`.
Bytes Padded(Bytes block, std::size_t size);

// A KT-521 answer-to-reset whose byte 14 (the feature byte) is `features`.
Bytes Kt521Atr(uint8_t features);

// Where a pause happened: after how many commands, and how long.
struct PauseMark {
    std::size_t afterCommands;
    int milliseconds;
    bool operator==(const PauseMark&) const = default;
};

template <typename Base>
class Probe : public Base {
  public:
    explicit Probe(FakePCSC& fake) : Base(fake), fake_(fake) {}

    using Base::CardCrk;
    using Base::CardCrkKfpc;
    using Base::CardPin;
    using Base::CardPinKfpc;
    using Base::CardPswPin;
    using Base::CardPswPuk;
    using Base::CardPuk;
    using Base::CardPukKfpc;
    using Base::CountedCommandWiped;
    using Base::DataPresent;
    using Base::DstuPresent;
    using Base::PgCounter;
    using Base::TotalPgCmds;
    using Base::UserRegNo;
    using Base::UserText;

    std::vector<PauseMark> pauses;

  protected:
    void Pause(int milliseconds) override {
        pauses.push_back({fake_.CountOf(PcscCall::Transmit), milliseconds});
    }

  private:
    FakePCSC& fake_;
};

using Kt521 = Probe<TVtEmis507Rdr>;
using Kt522 = Probe<TVtEmis522Rdr>;

// One command the script is to send, and the card's answer to it.
struct Step {
    std::string name;
    Bytes command;
    Bytes answer = {0x90, 0x00};
    LONG result = SCARD_S_SUCCESS;
};

Step Answering(Step step, Bytes answer);
Step Failing(Step step, LONG result);

// Queues the answers of `steps`, in order.
void QueueAnswers(FakePCSC& fake, const std::vector<Step>& steps);
// Checks that exactly the commands of `steps` were sent, in order.
void ExpectSent(const FakePCSC& fake, const std::vector<Step>& steps);

// The values the run stages, and the code blocks they must become.
struct Staging {
    std::string name;
    std::string pin;
    uint8_t pinTries;
    std::string puk;  // administrative-key mode: empty
    uint8_t pukTries;
    std::optional<TVtEmis507Rdr::KeyBlock> adminKey;
    std::string label;

    Bytes pinBlock;
    Bytes pukBlock;
    Bytes labelSent;  // the 32 label bytes the card receives
};

const Staging& UserMode();
const Staging& AdminMode();

// Stages as the initialization run does, and sets the dummy password.
void Stage(TVtEmis507Rdr& card, const Staging& staging);

// Names the reader and connects with `atr` through ConnectMyCard, then forgets
// the calls made so far.
void ConnectMyCard(FakePCSC& fake, TVtEmis507Rdr& card, const Bytes& atr);

struct RunResult {
    std::optional<std::string> error;  // the ECardError text
    std::vector<int> percents;
};

// Runs Emis, collecting the percentages reported and the ECardError raised.
RunResult RunEmis(TVtEmis507Rdr& card);

// Fails for each staged secret (the PIN's and the unblock code's blocks, the
// key, the card password) that `memory` holds, naming only which.
void ExpectNoSecretIn(const Bytes& memory, const Staging& staging);

}  // namespace emistest
