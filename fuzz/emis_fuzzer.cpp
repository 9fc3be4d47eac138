// Whole initialization runs of both models, as the main window drives them,
// against a card whose every answer the fuzzer chooses. The input starts with
// the model (bit 0 of byte 0: KT-521 or KT-522) and the ATR's feature byte
// (byte 1); the rest are the results and answers the run meets (see
// FuzzPCSC.h). A run may end in ECardError and nothing else; progress climbs
// within 0 to 100 and no error text carries a staged code.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CardErrors.h"
#include "CardPassword.h"
#include "FuzzPCSC.h"
#include "VtEmis521Card.h"

namespace {

// Codes that cannot turn up in an error text by chance (no hex digits only).
const std::string kPin = "pQ7xZkWm";
const std::string kPuk = "uR3wVyJt";
constexpr char kCardPassword[] = "80417263";
constexpr TVtEmis507Rdr::KeyBlock kKey = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                                          0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

// The KT-521 reference ATR with the feature byte at position 14.
std::vector<uint8_t> Atr(uint8_t features) {
    return {0x3B, 0x98, 0x1F, 0x81, 0x31, 0xFE, 0x43,     0x30,
            0x5A, 0x55, 0x44, 0x00, 0x00, 0x00, features, 0xF6};
}

// The model's script without its pauses between stages.
template <typename Model>
class Unpaused : public Model {
  public:
    using Model::Model;

  protected:
    void Pause(int) override {}
};

void CheckSecretFree(const std::string& text) {
    FuzzCheck(text.find(kPin) == std::string::npos, "an error text holds the PIN");
    FuzzCheck(text.find(kPuk) == std::string::npos, "an error text holds the unblock code");
    FuzzCheck(text.find(kCardPassword) == std::string::npos,
              "an error text holds the card password");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    const bool kt522 = (input.Byte() & 1) != 0;
    FuzzPCSC api(input, Atr(input.Byte()));

    std::unique_ptr<TVtEmis507Rdr> rdr;
    if (kt522) {
        rdr = std::make_unique<Unpaused<TVtEmis522Rdr>>(api);
    } else {
        rdr = std::make_unique<Unpaused<TVtEmis507Rdr>>(api);
    }
    int lastPercent = 0;
    rdr->OnProgress = [&lastPercent](int percent) {
        FuzzCheck(percent >= lastPercent && percent <= 100, "progress out of order or range");
        lastPercent = percent;
        return true;
    };
    rdr->SetName(FuzzPCSC::kReader);
    rdr->SetExclusive(false);
    rdr->SetUserInfo(1, "Fuzz label");
    rdr->SetPIN(kPin, 0x33);
    rdr->SetPUK(kPuk, 0x55);
    rdr->SetCRKey(kKey, 0x0F);
    rdr->SetCardPassword(CardPassword::FromText(kCardPassword).value());

    try {
        rdr->ConnectMyCard();
        rdr->BeginExclusive();
        rdr->Emis();
        rdr->EndExclusive();
    } catch (const ECardError& e) {
        CheckSecretFree(e.Message());
    }
    CheckSecretFree(rdr->ErrorStr());
    return 0;
}
