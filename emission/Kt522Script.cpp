// The initialization script of KT-522 carriers. A debug carrier, whose file
// 0017 lacks the security attribute that production carriers have, is refused
// before anything is written. The card needs time between the password, the
// counter update, the key writes and the label: the script pauses between them.

#include <algorithm>
#include <array>

#include "CardErrors.h"
#include "EmisCommands.h"
#include "VtEmis521Card.h"

namespace {

using emis::Apdu;

constexpr std::array<uint8_t, 9> kDs2v0Aid{0xFA, 'Z', 'U', 'D', 'D', 'S', '2', 'v', '0'};
// Opens the security attribute (tag 86, length 8) of production carriers.
constexpr std::array<uint8_t, 4> kProductionMarker{0x86, 0x08, 0x40, 0x40};

// Whether the answer data in `work` (its status word excluded) hold the marker.
bool HasProductionMarker(const CardBuffer& work) {
    const auto data = work.begin() + 1;
    const auto end = data + work[0];
    return std::search(data, end, kProductionMarker.begin(), kProductionMarker.end()) != end;
}

}  // namespace

bool TVtEmis522Rdr::Emis() {
    const CardPassword password = TakeCardPassword();
    CardBuffer work{};
    const auto send = [&](const CardBuffer& command) { return CardCommand(command, work); };

    SetRaiseError(false);
    send(emis::kSelectMasterFile);
    SetRaiseError(true);
    send(Apdu({0x00, 0xA4, 0x04, 0x00, 0x09}, kDs2v0Aid));
    send(Apdu({0x00, 0xA4, 0x00, 0x00, 0x02, 0x00, 0x17, 0x00}));
    if (!HasProductionMarker(work)) {
        throw ECardError("Debug Card!");
    }

    CardBuffer passwordCommand = Apdu({0x80, 0x56, 'M', 'J', 0x08}, password.Bytes());
    CountedCommandWiped(passwordCommand);
    Pause(kStagePauseMs);

    IncrementCardCounters(work);
    Pause(kStagePauseMs);

    WriteStagedKeys(kKidAdminKey522);
    Pause(kStagePauseMs);

    CardBuffer label{};
    CommandBuilder(label)
        .Byte(0x80)
        .Byte(0x58)
        .Byte(0x00)
        .Byte(0x00)
        .Byte(0x22)
        .Byte(0x00)
        .Byte(0x00)
        .Bytes(UserText.data(), emis::kLabelBytesSent);
    WritingCommand(label, work);
    send(emis::kSelectMasterFile);
    send(emis::kSelectMasterFile);
    return true;
}
