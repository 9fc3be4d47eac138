// Steps the two initialization scripts share: the card password, the counter
// update and the writing of the staged keys.

#include <algorithm>
#include <array>

#include "CardErrors.h"
#include "CardFormat.h"
#include "EmisCommands.h"
#include "VtEmis521Card.h"

CardPassword TVtEmis507Rdr::TakeCardPassword() {
    if (!Password) {
        throw ECardError("The administrative card password is not set (" +
                         std::string(kCardPasswordVariable) + " must hold 8 digits)");
    }
    CardPassword password = *Password;
    Password.reset();
    return password;
}

bool TVtEmis507Rdr::IncrementCardCounters(CardBuffer& work) {
    if (!CardCommand(emis::kReadCounters, work)) {
        return false;
    }
    std::array<uint8_t, 4> counters{};
    if (work[0] != counters.size()) {
        // Writing back anything else would put bytes of our own making into the
        // card's counters.
        throw ECardError("Unexpected answer from the card to the counter read");
    }
    std::copy_n(work.begin() + 1, counters.size(), counters.begin());
    for (std::size_t low = 0; low < counters.size(); low += 2) {
        const auto value = static_cast<uint16_t>((counters[low] | (counters[low + 1] << 8)) + 1);
        counters[low] = static_cast<uint8_t>(value);
        counters[low + 1] = static_cast<uint8_t>(value >> 8);
    }
    CardBuffer update{};
    CommandBuilder(update)
        .Bytes(emis::kUpdateCountersHead.data(), emis::kUpdateCountersHead.size())
        .Bytes(counters.data(), counters.size());
    return WritingCommand(update, work);
}

void TVtEmis507Rdr::WriteStagedKeys(uint8_t adminKeyKid) {
    UpdateKey(kKidPin, CardPin.data(), kCodeBlockSize, CardPinKfpc);
    UpdateKey(kKidPuk, CardPuk.data(), kCodeBlockSize, CardPukKfpc);
    UpdateKey(adminKeyKid, CardCrk.data(), CardCrk.size(), CardCrkKfpc);
}
