// The initialization script of KT-521 carriers.
//
// A carrier that answers the key try-counter probe takes the password command
// and the key writes in the master file; one that refuses it takes them inside
// the RSAD application. The optional applications (SG4145, DATAau) get their
// final commands only on the first kind, and only when the ATR announces them.
// Nothing sent is ever undone: a failure leaves the carrier as far as the
// script got.

#include <array>
#include <exception>
#include <initializer_list>

#include "CardFormat.h"
#include "EmisCommands.h"
#include "VtEmis521Card.h"

namespace {

using emis::Apdu;

constexpr std::array<uint8_t, 8> kRsadAid{0xFA, 'Z', 'U', 'D', 'R', 'S', 'A', 'D'};
constexpr std::array<uint8_t, 10> kSg4145Aid{0xFA, 'Z', 'U', 'D', 'S', 'G', '4', '1', '4', '5'};
constexpr std::array<uint8_t, 10> kDataAuAid{0xFA, 'Z', 'U', 'D', 'D', 'A', 'T', 'A', 'a', 'u'};

constexpr std::array<uint8_t, 8> kEightByteRecord{0x01, 0, 0, 0, 0, 0, 0, 0};
constexpr std::array<uint8_t, 4> kFourByteRecord{0x01, 0, 0, 0};
constexpr std::array<uint8_t, 32> kZeroKey{};
constexpr uint8_t kLabelFill = 0x5F;

// 80 46 00 00 28: the eight-byte record followed by a 32-byte label.
CardBuffer LabelCommand(const uint8_t* label) {
    CardBuffer buffer{};
    CommandBuilder command(buffer);
    command.Byte(0x80).Byte(0x46).Byte(0x00).Byte(0x00).Byte(0x28);
    command.Bytes(kEightByteRecord.data(), kEightByteRecord.size());
    if (label != nullptr) {
        command.Bytes(label, emis::kLabelBytesSent);
    } else {
        command.Fill(kLabelFill, emis::kLabelBytesSent);
    }
    return buffer;
}

}  // namespace

bool TVtEmis507Rdr::Emis() {
    const CardPassword password = TakeCardPassword();
    CardBuffer work{};

    const auto send = [&](const CardBuffer& command) { return CardCommand(command, work); };
    const auto write = [&](const CardBuffer& command) { return WritingCommand(command, work); };
    const auto sendPassword = [&](std::initializer_list<uint8_t> head) {
        CardBuffer command = Apdu(head, password.Bytes());
        CountedCommandWiped(command);
    };
    // Key 09 may be missing or locked on a carrier; its wipe is best effort.
    const auto zeroKey09 = [&] {
        try {
            UpdateKey(kKidZeroed521, kZeroKey.data(), kZeroKey.size(), 0x00);
        } catch (const std::exception&) {
        }
    };

    // Preparation: failures here tell nothing about the carrier that matters.
    SetRaiseError(false);
    send(emis::kSelectMasterFile);
    send(Apdu({0x00, 0xA4, 0x00, 0x00, 0x02, 0xFF, 0x01}));
    const bool probeOk = send(Apdu({0x80, 0xF2, 0x00, 0x05, 0x01}));
    send(Apdu({0x00, 0xA4, 0x04, 0x00, 0x08}, kRsadAid));
    write(Apdu({0x80, 0x48, 0x00, 0x00, 0x08}, kEightByteRecord));
    send(Apdu({0x00, 0xA4, 0x04, 0x00, 0x0A}, kSg4145Aid));
    write(LabelCommand(nullptr));
    send(Apdu({0x00, 0xA4, 0x04, 0x00, 0x0A}, kDataAuAid));
    write(Apdu({0x80, 0x46, 0x00, 0x00, 0x04}, kFourByteRecord));
    send(emis::kSelectMasterFile);

    // From here the first failure ends the run.
    SetRaiseError(true);
    if (probeOk) {
        sendPassword({0x80, 0x48, 'M', 'F', 0x08});
        WriteStagedKeys(kKidAdminKey521);
    }
    send(Apdu({0x00, 0xA4, 0x04, 0x00, 0x08}, kRsadAid));
    if (!probeOk) {
        sendPassword({0x80, 0x46, 0x00, 0x00, 0x08});
        WriteStagedKeys(kKidAdminKey521);
    }
    zeroKey09();
    write(Apdu({0x80, 0x48, 0x00, 0x00, 0x08}, kEightByteRecord));
    CheckPin(kKidPin, CardPin.data(), kCodeBlockSize, kStagedCodeFill);
    IncrementCardCounters(work);

    if (probeOk && DstuPresent) {
        send(Apdu({0x00, 0xA4, 0x04, 0x00, 0x0A}, kSg4145Aid));
        zeroKey09();
        write(LabelCommand(UserText.data()));
    }
    if (probeOk && DataPresent) {
        send(Apdu({0x00, 0xA4, 0x04, 0x00, 0x0A}, kDataAuAid));
        write(Apdu({0x80, 0x46, 0x00, 0x00, 0x04}, kFourByteRecord));
    }
    return true;
}
