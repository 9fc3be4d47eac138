// VERIFY, CHANGE and UNBLOCK of codes, the key try counter and key writing.
#include <algorithm>

#include "CardOs.h"
#include "Hex.h"

namespace tokensim {

namespace {

constexpr std::size_t kCodeBlockSize = 8;
constexpr std::uint8_t kChange = 0x00;
constexpr std::uint8_t kUnblock = 0x01;
constexpr std::uint8_t kKeyWrite = 0x01;
// First data byte of a key write: the key's format.
constexpr std::uint8_t kKeyFormat = 0x05;
constexpr std::size_t kKeyWriteHeader = 2;

// Copies the limit into the low half: 31 becomes 33. A limit of 0 leaves the byte alone, since
// copying it would block the key after a correct code.
void RestoreTries(Key& key) {
    if (key.TryLimit() != 0) {
        key.tryCounter = static_cast<std::uint8_t>(key.TryLimit() << 4 | key.TryLimit());
    }
}

// Size alone separates codes from longer keys, so 16- and 32-byte keys cannot be verified or
// changed as a PIN.
bool IsCode(const Key& key) {
    return key.value.size() == kCodeBlockSize;
}

}  // namespace

std::uint16_t CardOs::CheckCode(Key& key, std::span<const std::uint8_t> block) {
    // A blocked key refuses even the right code, and the test also keeps the subtraction below
    // from going under zero.
    if (key.Blocked()) {
        return sw::kBlocked;
    }
    if (std::ranges::equal(key.value, block)) {
        RestoreTries(key);
        return sw::kOk;
    }
    // From 33, three wrong codes give 32, 31 and 30. The third still answers with the tries-left
    // status, now 0; the fourth attempt gets kBlocked.
    key.tryCounter = static_cast<std::uint8_t>(key.TryLimit() << 4 | (key.TriesLeft() - 1));
    return static_cast<std::uint16_t>(sw::kTriesLeftBase | key.TriesLeft());
}

Bytes CardOs::Verify(const CommandApdu& apdu) {
    if (apdu.p1 != 0x00) {
        return Response(sw::kWrongP1P2);
    }
    if (apdu.Lc() != kCodeBlockSize) {
        return Response(sw::kWrongLength);
    }
    auto& keys = profile_.contents.keys;
    const auto key = keys.find(apdu.p2);
    if (key == keys.end()) {
        return Response(sw::kKeyNotFound);
    }
    if (!IsCode(key->second)) {
        return Response(sw::kNotAllowed);
    }
    // Any other status, kBlocked included, removes an earlier verification of this code, so the
    // session reflects the latest attempt.
    const std::uint16_t status = CheckCode(key->second, *apdu.data);
    if (status == sw::kOk) {
        session_.verified.insert(apdu.p2);
    } else {
        session_.verified.erase(apdu.p2);
    }
    return Response(status);
}

// The 16 data bytes are two blocks: first the code that authorises the change, then the new code.
// A change is authorised by the PIN itself, an unblock by the separate code that unblockCodeOf
// assigns to it. Tries are counted on whichever key is checked.
Bytes CardOs::ChangeOrUnblock(const CommandApdu& apdu) {
    if (apdu.p1 != kChange && apdu.p1 != kUnblock) {
        return Response(sw::kWrongP1P2);
    }
    if (apdu.Lc() != 2 * kCodeBlockSize) {
        return Response(sw::kWrongLength);
    }
    const auto presented = apdu.data->first(kCodeBlockSize);
    const auto newCode = apdu.data->subspan(kCodeBlockSize);
    auto& keys = profile_.contents.keys;
    const auto pin = keys.find(apdu.p2);
    if (pin == keys.end()) {
        return Response(sw::kKeyNotFound);
    }
    if (!IsCode(pin->second)) {
        return Response(sw::kNotAllowed);
    }
    Key* checked = &pin->second;
    // Unblocking 05 checks code 06, so it works while 05 is blocked, and a wrong attempt uses up a
    // try of 06. A PIN without an assigned code cannot be unblocked.
    if (apdu.p1 == kUnblock) {
        const auto codeId = profile_.unblockCodeOf.find(apdu.p2);
        const auto code =
            codeId == profile_.unblockCodeOf.end() ? keys.end() : keys.find(codeId->second);
        if (code == keys.end()) {
            return Response(sw::kKeyNotFound);
        }
        checked = &code->second;
    }
    const std::uint16_t status = CheckCode(*checked, presented);
    if (status != sw::kOk) {
        return Response(status);
    }
    // The new block is exactly 8 bytes by the length check, so the key still counts as a code
    // afterwards.
    pin->second.value.assign(newCode.begin(), newCode.end());
    // Needed for unblocking, where CheckCode restored only the unblock code: a PIN at 30 returns
    // to 33.
    RestoreTries(pin->second);
    // The earlier verification was for the old code, so the new one must be verified before the
    // PIN counts as verified.
    session_.verified.erase(apdu.p2);
    RecordWrite("pin " + Hex(apdu.p2) + (apdu.p1 == kUnblock ? " unblocked" : " changed"));
    return Response(sw::kOk);
}

// Needs no password or code, and reading does not use up a try. The byte carries both limit and
// remaining tries, such as 32 after one wrong code out of three.
Bytes CardOs::KeyTryCounter(const CommandApdu& apdu) {
    if (apdu.p1 != 0x00) {
        return Response(sw::kWrongP1P2);
    }
    const auto& keys = profile_.contents.keys;
    const auto key = keys.find(apdu.p2);
    if (key == keys.end()) {
        return Response(sw::kKeyNotFound);
    }
    const std::uint8_t tryCounter = key->second.tryCounter;
    return Response(std::span(&tryCounter, 1), sw::kOk);
}

Bytes CardOs::UpdateKey(const CommandApdu& apdu) {
    if (apdu.p1 != kKeyWrite) {
        return Response(sw::kWrongP1P2);
    }
    auto& keys = profile_.contents.keys;
    const auto key = keys.find(apdu.p2);
    if (key == keys.end()) {
        return Response(sw::kKeyNotFound);
    }
    if (!session_.administrative) {
        return Response(sw::kSecurityNotSatisfied);
    }
    const auto& data = *apdu.data;
    // The data is format, try counter and value, so an 8-byte code takes 10 bytes and a 16-byte
    // key 18. The size is tested first so that data[0] exists. Keys keep their length, and new
    // ones cannot be created here.
    if (data.size() != kKeyWriteHeader + key->second.value.size() || data[0] != kKeyFormat) {
        return Response(sw::kWrongData);
    }
    // Limit and remaining tries are taken as sent, so this can unblock a key, or block it when the
    // low half is 0.
    key->second.tryCounter = data[1];
    key->second.value.assign(data.begin() + kKeyWriteHeader, data.end());
    session_.verified.erase(apdu.p2);
    RecordWrite("key " + Hex(apdu.p2));
    return Response(sw::kOk);
}

}  // namespace tokensim
