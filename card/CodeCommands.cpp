// PIN commands of TVeltraCard: verify, change and unblock. The code bytes leave
// the command buffer as soon as the command is done, whatever its outcome.

#include <algorithm>
#include <cstdint>

#include "CardFormat.h"
#include "ScopedWipe.h"
#include "VeltraCard.h"

namespace {

// The block form of a code: its first bytes, at most a block's worth, filled
// up with `pad`.
void AppendCodeBlock(CommandBuilder& command, const uint8_t* code, int length, uint8_t pad) {
    const std::size_t n =
        code != nullptr && length > 0 ? std::min<std::size_t>(length, kCodeBlockSize) : 0;
    command.Bytes(code, n).Fill(pad, kCodeBlockSize - n);
}

}  // namespace

bool TVeltraCard::CardCommandWiped(CardBuffer& buf) {
    ScopedWipe wipe(buf.data(), buf.size());
    return CardCommand(buf, buf);
}

bool TVeltraCard::CheckPin(uint8_t Kid, const uint8_t* Pin, int PinLen, uint8_t PadBy) {
    CardBuffer buf{};
    CommandBuilder command(buf);
    command.Byte(0x00).Byte(0x20).Byte(0x00).Byte(Kid).Byte(kCodeBlockSize);
    AppendCodeBlock(command, Pin, PinLen, PadBy);
    return CardCommandWiped(buf);
}

bool TVeltraCard::ChangePin(uint32_t Kid, const uint8_t* OldPin, int OldPinLen,
                            const uint8_t* NewPin, int NewPinLen, uint8_t PadBy) {
    CardBuffer buf{};
    CommandBuilder command(buf);
    command.Byte(0x80).Byte(0x24).Byte((Kid >> 8) & 0xFF).Byte(Kid & 0xFF).Byte(2 * kCodeBlockSize);
    AppendCodeBlock(command, OldPin, OldPinLen, PadBy);
    AppendCodeBlock(command, NewPin, NewPinLen, PadBy);
    return CardCommandWiped(buf);
}

bool TVeltraCard::UnblockPin(uint8_t Kid, const uint8_t* Puk, int PukLen, const uint8_t* NewPin,
                             int NewPinLen, uint8_t PadBy) {
    // P1 01 tells the card that the first block is the unblock code.
    return ChangePin(Kid + 256u, Puk, PukLen, NewPin, NewPinLen, PadBy);
}
