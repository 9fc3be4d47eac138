// The command set of the card layer against card answers of the fuzzer's
// choosing. The input is a sequence of operations, each an operation byte and
// its arguments, followed by the answers its commands receive (see FuzzPCSC.h
// for the answer records). Whatever comes back, no buffer is left, no
// exception but ECardError escapes, and every result stays in its range.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CardErrors.h"
#include "CardFormat.h"
#include "FuzzPCSC.h"
#include "VeltraCard.h"

namespace {

// Bounds the loop below, so a long input stops after 64 operations even when bytes remain.
constexpr std::size_t kMaxOperations = 64;
// Longest transfer an operation asks for; several chunks at any block size.
constexpr uint16_t kMaxTransfer = 1024;
// ReadCode draws lengths from 0 to 12, so empty codes occur as well as codes longer than the 8
// bytes a code block takes.
constexpr uint8_t kMaxCodeLength = 12;

// Reads a transfer's file, offset and length from the input.
struct Transfer {
    uint16_t fid;
    int position;
    int length;
};

// The position may be any 16-bit value, while the length wraps at 1025: a word of 1024 stays 1024,
// 1025 becomes 0 and 2000 becomes 975.
Transfer ReadTransfer(FuzzInput& input) {
    Transfer t{};
    t.fid = input.Word();
    t.position = input.Word();
    t.length = input.Word() % (kMaxTransfer + 1);
    return t;
}

// The length byte is taken modulo 13, so 12 asks for 12 bytes and 13 for none. Callers pass on the
// size of the returned vector, not the length byte.
std::vector<uint8_t> ReadCode(FuzzInput& input) {
    return input.Bytes(input.Byte() % (kMaxCodeLength + 1));
}

// Called after each operation, failed or not, so the card must have a text for the state without
// an error too.
void CheckErrorText(const TVeltraCard& card) {
    const std::string text = card.ErrorStr();
    FuzzCheck(!text.empty(), "an error without a text");
}

// The operation byte is taken modulo 18; 17, and so also 35, reaches the default case and connects
// again. The card lives on between calls, so settings and errors left by one operation meet the
// next. An ECardError leaves the switch at once and skips the checks behind the call.
void RunOperation(TVeltraCard& card, FuzzInput& input) {
    switch (input.Byte() % 18) {
        case 0: {
            std::array<uint8_t, 8> serial{};
            card.GetSerial(serial);
            break;
        }
        case 1: {
            std::array<uint8_t, 8> challenge{};
            card.GetChallenge(challenge);
            break;
        }
        case 2: {
            std::array<uint8_t, 4> rnd{};
            for (uint8_t& b : rnd) {
                b = input.Byte();
            }
            card.ExchangeSync(rnd);
            break;
        }
        case 3: {
            // Both start outside the accepted range, so a selection that returns without setting
            // them fails the checks, whether it succeeded or not.
            int size = -1;
            int access = -1;
            const bool ok = card.SelectEFGetAC(input.Word(), size, access);
            FuzzCheck(size >= 0 && size <= 0xFFFF, "file size out of range");
            FuzzCheck(access >= 0 && access <= 0xFFFF, "access conditions out of range");
            if (!ok) {
                FuzzCheck(size == 0 && access == 0x0505, "a failed selection reports a file");
            }
            break;
        }
        case 4: {
            // Lengths run from 0 to 255, and each character is filled from one byte, so no code
            // unit above 0xFF is tried.
            const int length = input.Byte();
            std::vector<char16_t> name(static_cast<std::size_t>(length));
            for (char16_t& c : name) {
                c = input.Byte();
            }
            const bool ok = card.SelectApp(name.data(), length);
            // Only a name over the limit has a fixed outcome; for a shorter one the card's answers
            // decide, so its result is not checked.
            if (length > TVeltraCard::kMaxAppNameLength) {
                FuzzCheck(!ok && card.ErrorCode() == kErrInvalidParameter,
                          "an application name too long was sent");
            }
            break;
        }
        case 5: {
            const Transfer t = ReadTransfer(input);
            // Exactly the length asked for, so a write past it is caught.
            std::vector<uint8_t> buffer(static_cast<std::size_t>(t.length));
            // For a length of 0 the vector is empty and data() may be null, so the call must cope
            // with that as well.
            card.ReadBinary(t.fid, t.position, buffer.data(), t.length);
            break;
        }
        case 6: {
            const Transfer t = ReadTransfer(input);
            // The content is a constant fill; the input steers only the file, the position and the
            // length.
            std::vector<uint8_t> buffer(static_cast<std::size_t>(t.length), 0x5A);
            card.WriteBinary(t.fid, buffer.data(), t.position, t.length);
            break;
        }
        case 7: {
            const uint8_t kid = input.Byte();
            const std::vector<uint8_t> pin = ReadCode(input);
            card.CheckPin(kid, pin.data(), static_cast<int>(pin.size()), 0xFF);
            break;
        }
        case 8: {
            // Drawn as a word, so key numbers above 255 reach ChangePin, unlike the single byte
            // used for CheckPin and UnblockPin.
            const uint32_t kid = input.Word();
            // Separate statements fix the order in which the two codes are read; as call arguments
            // their order would be unspecified, and one input could mean different runs.
            const std::vector<uint8_t> oldPin = ReadCode(input);
            const std::vector<uint8_t> newPin = ReadCode(input);
            card.ChangePin(kid, oldPin.data(), static_cast<int>(oldPin.size()), newPin.data(),
                           static_cast<int>(newPin.size()), 0xFF);
            break;
        }
        case 9: {
            const uint8_t kid = input.Byte();
            const std::vector<uint8_t> puk = ReadCode(input);
            const std::vector<uint8_t> newPin = ReadCode(input);
            card.UnblockPin(kid, puk.data(), static_cast<int>(puk.size()), newPin.data(),
                            static_cast<int>(newPin.size()), 0x00);
            break;
        }
        case 10: {
            // -2 is neither a valid counter nor the -1 required on failure, so a value left
            // untouched is caught either way.
            int kfpc = -2;
            const bool ok = card.GetKeyKfpc(input.Byte(), kfpc);
            FuzzCheck(ok ? (kfpc >= 0 && kfpc <= 255) : kfpc == -1, "try counter out of range");
            break;
        }
        case 11:
            card.SetBaudRate(input.Byte() % 6);
            break;
        case 12:
            // Begin and end are drawn independently, so repeated begins, ends without a begin and
            // a block still open at the end of the run all occur.
            card.BeginExclusive();
            break;
        case 13:
            card.EndExclusive();
            break;
        case 14:
            // Flips the setting for the operations that follow, so commands are met in both modes
            // of error reporting.
            card.SetRaiseError(!card.RaiseError());
            break;
        case 15:
            card.CardStillConnected();
            break;
        case 16: {
            const int32_t version = card.GetIfdVersion();
            (void)version;
            break;
        }
        default: {
            ConnectAtr atr{};
            int atrLength = -1;
            if (card.Connect(atr, atrLength)) {
                FuzzCheck(atrLength >= 0 && atrLength <= kMaxConnectAtr, "ATR length beyond area");
            }
            break;
        }
    }
}

}  // namespace

// The card's answers and the operations' arguments come from the same input, so how much one
// command consumes shifts what the next one reads. Locals are destroyed in reverse order: the card
// goes before the api it uses, and the api before the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    // The ATR Status reports; up to 80 bytes, more than the connection area.
    std::vector<uint8_t> atr = input.Bytes(input.Byte() % 81);
    FuzzPCSC api(input, std::move(atr));

    TVeltraCard card(api);
    card.SetName(FuzzPCSC::kReader);
    ConnectAtr connectAtr{};
    int atrLength = 0;
    // This first connection lies outside the try block, so an ECardError thrown here would escape
    // and end the run as a failure.
    FuzzCheck(card.Connect(connectAtr, atrLength), "connection refused");
    FuzzCheck(atrLength >= 0 && atrLength <= kMaxConnectAtr, "ATR length beyond area");

    for (std::size_t i = 0; i < kMaxOperations && !input.Empty(); ++i) {
        try {
            RunOperation(card, input);
        } catch (const ECardError& e) {
            // Compared before another command can replace the stored error.
            FuzzCheck(e.Message() == card.TVeltraCard::ErrorStr(),
                      "a raised error differs from the object's error text");
        }
        CheckErrorText(card);
        // Reached after a plain return and after a caught error alike. For example, 0x6982 gives
        // 0x69 and passes, while 0x9000 gives 0x90 and is reported.
        if (card.ErrorCode() == kErrCardStatus) {
            FuzzCheck((card.CardStatus() >> 8) != kSw1Success,
                      "a status word 90xx counted as failure");
        }
    }
    return 0;
}
