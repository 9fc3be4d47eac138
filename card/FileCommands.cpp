// File and key commands of TVeltraCard: serial number, challenge, the
// synchronisation exchange, selection, transparent files in chunks and the try
// counter of a key.

#include <algorithm>
#include <cstdint>

#include "CardErrors.h"
#include "VeltraCard.h"

namespace {

// Access conditions reported when the card does not state them.
constexpr int kDefaultAccess = 0x0505;
// The tag together with its length byte, so only a size field of exactly two bytes matches.
constexpr uint8_t kTagSize[] = {0x80, 0x02};
constexpr uint8_t kTagAccess = 0x86;
// File identifiers 1 to 31 fit the short form of READ and UPDATE BINARY, which
// addresses offsets up to 255 only.
constexpr uint16_t kMaxShortFid = 31;
constexpr int64_t kMaxShortFidOffset = 255;
constexpr uint8_t kShortFidFlag = 0x80;

// The answer data in a buffer after an exchange: positions 1 to buf[0].
int DataCount(const CardBuffer& buf) {
    return buf[0];
}

const uint8_t* Data(const CardBuffer& buf) {
    return buf.data() + 1;
}

}  // namespace

// For an exchange that succeeded but brought too little data. CardCommand has not thrown in that
// case, so RaiseError is honoured here. Without an exception the result is false, which lets
// callers return this call directly.
bool TVeltraCard::FailShortAnswer() {
    LastEr = kErrShortAnswer;
    if (FRaiseError) {
        throw ECardError(TVeltraCard::ErrorStr());
    }
    return false;
}

// The answer goes through a local buffer and is copied only once all 8 bytes are known to be
// there, so Uid8 keeps its old content on failure. Bytes beyond the eighth are ignored.
bool TVeltraCard::GetSerial(std::array<uint8_t, 8>& Uid8) {
    CardBuffer buf{};
    CommandBuilder(buf).Byte(0x80).Byte(0xF6).Byte(0x00).Byte(0x00).Byte(Uid8.size());
    if (!CardCommand(buf, buf)) {
        return false;
    }
    if (DataCount(buf) < static_cast<int>(Uid8.size())) {
        return FailShortAnswer();
    }
    std::copy_n(Data(buf), Uid8.size(), Uid8.begin());
    return true;
}

bool TVeltraCard::GetChallenge(std::array<uint8_t, 8>& Buf8) {
    CardBuffer buf{};
    CommandBuilder(buf).Byte(0x00).Byte(0x84).Byte(0x00).Byte(0x00).Byte(Buf8.size());
    if (!CardCommand(buf, buf)) {
        return false;
    }
    if (DataCount(buf) < static_cast<int>(Buf8.size())) {
        return FailShortAnswer();
    }
    std::copy_n(Data(buf), Buf8.size(), Buf8.begin());
    return true;
}

bool TVeltraCard::ExchangeSync(const std::array<uint8_t, 4>& rnd4) {
    // ScXSync holds the caller's 4 bytes at positions 4 to 7 and the card's 4 at 0 to 3. The
    // caller's half is stored before the exchange, so after a failure it is new while the card's
    // half is still the earlier one.
    std::copy(rnd4.begin(), rnd4.end(), ScXSync.begin() + 4);
    CardBuffer buf{};
    CommandBuilder(buf)
        .Byte(0x80)
        .Byte(0x80)
        .Byte(0x00)
        .Byte(0x00)
        .Byte(rnd4.size())
        .Bytes(rnd4.data(), rnd4.size())
        .Byte(0x00);
    // Straight to the exchange: no resend after a reset, and no exception
    // whatever RaiseError says.
    if (!TransmitApdu(buf, buf)) {
        return false;
    }
    if (DataCount(buf) < 4) {
        LastEr = kErrShortAnswer;
        return false;
    }
    std::copy_n(Data(buf), 4, ScXSync.begin());
    return true;
}

// Size and acRW get their defaults first and the parsed values only at the end, so a short answer
// leaves 0 and 0505. For the data 6F 08 80 02 01 00 86 02 05 05 the tag is found at index 2, the
// size is 01 00 = 256, and 86 at index 6 gives access 0505.
bool TVeltraCard::SelectEFGetAC(uint16_t FID, int& Size, int& acRW) {
    Size = 0;
    acRW = kDefaultAccess;
    CardBuffer buf{};
    CommandBuilder(buf)
        .Byte(0x00)
        .Byte(0xA4)
        .Byte(0x00)
        .Byte(0x00)
        .Byte(0x02)
        .Byte(FID >> 8)
        .Byte(FID & 0xFF)
        .Byte(0x00);
    if (!CardCommand(buf, buf)) {
        return false;
    }
    // The tag is searched for anywhere in the data, whatever surrounds it.
    const uint8_t* data = Data(buf);
    const int count = DataCount(buf);
    const uint8_t* end = data + count;
    const uint8_t* tag = std::search(data, end, std::begin(kTagSize), std::end(kTagSize));
    // An answer without a size field still counts as a successful selection, with Size 0 and the
    // default access.
    if (tag == end) {
        return true;
    }
    int at = static_cast<int>(tag - data) + 2;
    if (count - at < 2) {
        return FailShortAnswer();
    }
    const int size = data[at] * 256 + data[at + 1];
    at += 2;
    int access = kDefaultAccess;
    // 86 L a1 a2; the length byte is not looked at.
    if (at < count && data[at] == kTagAccess) {
        if (count - at < 4) {
            return FailShortAnswer();
        }
        access = data[at + 2] * 256 + data[at + 3];
    }
    Size = size;
    acRW = access;
    return true;
}

bool TVeltraCard::SelectEF(uint16_t FID, int& Size) {
    int acRW = 0;
    return SelectEFGetAC(FID, Size, acRW);
}

// Bad arguments return false without an exception, even with RaiseError set, and nothing is sent.
// Zero length is accepted, with or without a name pointer.
bool TVeltraCard::SelectApp(const char16_t* AppName, int AppNameLength) {
    if (AppNameLength < 0 || AppNameLength > kMaxAppNameLength ||
        (AppName == nullptr && AppNameLength > 0)) {
        LastEr = kErrInvalidParameter;
        return false;
    }
    CardBuffer buf{};
    CommandBuilder command(buf);
    command.Byte(0x00).Byte(0xA4).Byte(0x04).Byte(0x00).Byte(AppNameLength);
    for (int i = 0; i < AppNameLength; ++i) {
        // Only the low byte of each UTF-16 unit is sent, so names that differ only in the high
        // bytes select the same application.
        command.Byte(static_cast<uint8_t>(AppName[i] & 0xFF));
    }
    command.Byte(0x00);
    return CardCommand(buf, buf);
}

// With a file identifier, P1 carries the flag and the identifier, so 5 gives 85 and the offset
// must fit P2 alone. With 0, P1 is the high offset byte: offset 1234 hex gives 12, and the caller
// puts 34 in P2.
uint8_t TVeltraCard::TransferP1(uint16_t FID, int64_t offset) {
    if (FID != 0) {
        return static_cast<uint8_t>(kShortFidFlag + FID);
    }
    return static_cast<uint8_t>((offset >> 8) & 0xFF);
}

// Selects the file when the short form cannot address it, then sets FID to 0 so that the chunks
// use the current file with a two-byte offset. Identifier 5 at offset 255 needs no selection, at
// 256 it does; identifier 32 always does.
bool TVeltraCard::SelectForTransfer(uint16_t& FID, int fpos) {
    if ((FID != 0 && fpos > kMaxShortFidOffset) || FID > kMaxShortFid) {
        int size = 0;
        if (!SelectEF(FID, size)) {
            return false;
        }
        FID = 0;
    }
    return true;
}

// Shared loop of reading and writing. With MaxIfsSize 100, FID 5, fpos 10 and len 250, the chunks
// are 100, 100 and 50 bytes at offsets 10, 110 and 210; the first has P1 85, the others P1 00. A
// len of 0 sends no chunk, but the file may still be selected.
bool TVeltraCard::TransferInChunks(
    uint16_t FID, int fpos, bool haveBuf, int len,
    const std::function<bool(uint8_t p1, int64_t offset, int done, int n)>& chunk) {
    if (!haveBuf && len > 0) {
        LastEr = kErrInvalidParameter;
        return false;
    }
    CheckIfsSize();
    if (!SelectForTransfer(FID, fpos)) {
        return false;
    }
    int64_t offset = fpos;
    for (int done = 0; len - done > 0;) {
        const int n = std::min(len - done, MaxIfsSize);
        if (!chunk(TransferP1(FID, offset), offset, done, n)) {
            return false;
        }
        // Later chunks address the file that is now current.
        FID = 0;
        offset += n;
        done += n;
    }
    return true;
}

// Each chunk is copied to Buf as it arrives, so a failure part way leaves the earlier chunks in
// place and the rest of Buf untouched.
bool TVeltraCard::ReadBinary(uint16_t FID, int fpos, uint8_t* Buf, int len) {
    return TransferInChunks(
        FID, fpos, Buf != nullptr, len, [&](uint8_t p1, int64_t offset, int done, int n) {
            CardBuffer buf{};
            CommandBuilder(buf).Byte(0x00).Byte(0xB0).Byte(p1).Byte(offset & 0xFF).Byte(n);
            if (!CardCommand(buf, buf)) {
                return false;
            }
            if (DataCount(buf) < n) {
                return FailShortAnswer();
            }
            std::copy_n(Data(buf), n, Buf + done);
            return true;
        });
}

// A failure part way does not take back the chunks already sent, so the file may then hold a mix
// of new and old data.
bool TVeltraCard::WriteBinary(uint16_t FID, const uint8_t* Buf, int fpos, int len) {
    return TransferInChunks(FID, fpos, Buf != nullptr, len,
                            [&](uint8_t p1, int64_t offset, int done, int n) {
                                CardBuffer buf{};
                                CommandBuilder(buf)
                                    .Byte(0x00)
                                    .Byte(0xD6)
                                    .Byte(p1)
                                    .Byte(offset & 0xFF)
                                    .Byte(n)
                                    .Bytes(Buf + done, n);
                                return CardCommand(buf, buf);
                            });
}

// Kfpc stays -1 on failure, which no counter byte can equal. On success it is the raw byte, not
// split into its halves: 33 hex is returned as 51.
bool TVeltraCard::GetKeyKfpc(uint8_t Kid, int& Kfpc) {
    Kfpc = -1;
    CardBuffer buf{};
    CommandBuilder(buf).Byte(0x80).Byte(0xF2).Byte(0x00).Byte(Kid).Byte(0x01);
    if (!CardCommand(buf, buf)) {
        return false;
    }
    if (DataCount(buf) < 1) {
        return FailShortAnswer();
    }
    Kfpc = Data(buf)[0];
    return true;
}
