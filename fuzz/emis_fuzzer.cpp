// Whole initialization runs of both models, as the main window drives them,
// against a card whose every answer the fuzzer chooses. The input starts with
// the model (bit 0 of byte 0: KT-521 or KT-522) and the ATR's feature byte
// (byte 1), then the staged PIN, unblock code and label, each a length byte
// and that many bytes (0 to 255: empty, within and far beyond the limits,
// any byte values); the rest are the results and answers the run meets (see
// FuzzPCSC.h). A run may end in ECardError and nothing else; progress climbs
// within 0 to 100 and no error text carries a staged code.

#include <algorithm>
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

// A staged value: a length byte, then that many bytes of the input.
std::string Staged(FuzzInput& input) {
    const std::vector<uint8_t> bytes = input.Bytes(input.Byte());
    return {bytes.begin(), bytes.end()};
}

// Whether `code` could be found in an error text only by leaking: the texts
// are UTF-8, which never holds the bytes F8 to FF, so a code holding one
// cannot turn up there by chance. Only the 8 bytes a code block takes reach
// the card object.
bool Traceable(const std::string& code) {
    const std::string sent = code.substr(0, 8);
    return std::any_of(sent.begin(), sent.end(),
                       [](char c) { return static_cast<uint8_t>(c) >= 0xF8; });
}

void CheckSecretFree(const std::string& text, const std::string& pin, const std::string& puk) {
    FuzzCheck(!Traceable(pin) || text.find(pin.substr(0, 8)) == std::string::npos,
              "an error text holds the PIN");
    FuzzCheck(!Traceable(puk) || text.find(puk.substr(0, 8)) == std::string::npos,
              "an error text holds the unblock code");
    FuzzCheck(text.find(kCardPassword) == std::string::npos,
              "an error text holds the card password");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    const bool kt522 = (input.Byte() & 1) != 0;
    const std::vector<uint8_t> atr = Atr(input.Byte());
    const std::string pin = Staged(input);
    const std::string puk = Staged(input);
    const std::string label = Staged(input);
    FuzzPCSC api(input, atr);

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
    rdr->SetUserInfo(1, label);
    rdr->SetPIN(pin, 0x33);
    rdr->SetPUK(puk, 0x55);
    rdr->SetCRKey(kKey, 0x0F);
    rdr->SetCardPassword(CardPassword::FromText(kCardPassword).value());

    try {
        rdr->ConnectMyCard();
        rdr->BeginExclusive();
        rdr->Emis();
        rdr->EndExclusive();
    } catch (const ECardError& e) {
        CheckSecretFree(e.Message(), pin, puk);
    }
    CheckSecretFree(rdr->ErrorStr(), pin, puk);
    return 0;
}
