// The initialization object: staging, key writing, progress counting, this
// model's error texts and the connection to the carrier.

#include "VtEmis521Card.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "CardErrors.h"
#include "CardFormat.h"
#include "ScopedWipe.h"
#include "Wipe.h"

namespace {

// The longest text ErrorStr gives.
constexpr std::size_t kMaxErrorText = 255;
// The ATR byte (TS counted as byte 0) whose bits announce the optional
// applications of a KT-521 carrier.
constexpr int kFeatureByte = 14;
constexpr uint8_t kDstuBit = 0x01;
constexpr uint8_t kDataBit = 0x04;

// `code` as a code block (cut or filled with the staged fill) at the start of
// `block`.
void StageCode(const std::string& code, TVtEmis507Rdr::KeyBlock& block) {
    SecureWipe(block);
    std::fill_n(block.begin(), kCodeBlockSize, kStagedCodeFill);
    std::copy_n(code.begin(), std::min(code.size(), kCodeBlockSize), block.begin());
}

// Replaces a string holding a secret, wiping the old contents first so that
// no copy is left behind when the new one needs fresh storage.
void ReplaceSecret(std::string& target, const std::string& value) {
    SecureWipe(target);
    target = value;
}

// Codes with which the service refuses a command before handing it to a card:
// the card had left the reader, or the reader itself had gone (a USB token is
// a reader). A card that leaves during the exchange gives another answer (no
// bytes, or the transaction failed), and that command may have been carried
// out.
bool NeverReachedACard(uint32_t code) {
    return code == PcscCode(SCARD_W_REMOVED_CARD) || code == PcscCode(SCARD_E_NO_SMARTCARD) ||
           code == PcscCode(SCARD_E_READER_UNAVAILABLE) ||
           code == PcscCode(SCARD_E_UNKNOWN_READER) || code == PcscCode(SCARD_E_INVALID_HANDLE);
}

}  // namespace

TVtEmis507Rdr::TVtEmis507Rdr(pcsc::WinPCSC& api) : TVeltraCard(api) {}

TVtEmis507Rdr::TVtEmis507Rdr(pcsc::WinPCSC& api, SCARDCONTEXT heldContext)
    : TVeltraCard(api, heldContext) {}

TVtEmis507Rdr::~TVtEmis507Rdr() {
    SecureWipe(CardPin);
    SecureWipe(CardPuk);
    SecureWipe(CardCrk);
    SecureWipe(UserText);
    SecureWipe(CardPswPin);
    SecureWipe(CardPswPuk);
    CardPinKfpc = CardPukKfpc = CardCrkKfpc = 0;
    Password.reset();
}

// --- Staging ---------------------------------------------------------------------

bool TVtEmis507Rdr::SetPIN(const std::string& pin, uint8_t kfpc) {
    ReplaceSecret(CardPswPin, pin);
    StageCode(pin, CardPin);
    CardPinKfpc = kfpc;
    return true;
}

bool TVtEmis507Rdr::SetPUK(const std::string& pin, uint8_t kfpc) {
    ReplaceSecret(CardPswPuk, pin);
    StageCode(pin, CardPuk);
    CardPukKfpc = kfpc;
    return true;
}

bool TVtEmis507Rdr::SetCRKey(const KeyBlock& key16, uint8_t kfpc) {
    CardCrk = key16;
    CardCrkKfpc = kfpc;
    return true;
}

bool TVtEmis507Rdr::SetUserInfo(int32_t RegNo, const std::string& UserInfo) {
    UserRegNo = RegNo;
    // Labels are UTF-8 throughout, so they go to the card as given. A label
    // longer than the block is cut at its last byte, even inside a character.
    UserText.fill(0);
    std::copy_n(UserInfo.begin(), std::min(UserInfo.size(), UserText.size()), UserText.begin());
    return true;
}

void TVtEmis507Rdr::SetCardPassword(const CardPassword& password) {
    Password = password;
}

// --- Card work -------------------------------------------------------------------

bool TVtEmis507Rdr::UpdateKey(uint8_t Kid, const uint8_t* Buf, int len, uint8_t Kfpc) {
    if (len < 0 || len > kMaxKeyLength || (len > 0 && Buf == nullptr)) {
        throw std::invalid_argument("key length out of range");
    }
    CardBuffer buf{};
    CommandBuilder(buf)
        .Byte(0x80)
        .Byte(0xF4)
        .Byte(0x01)
        .Byte(Kid)
        .Byte(static_cast<uint8_t>(len + 2))
        .Byte(0x05)
        .Byte(Kfpc)
        .Bytes(Buf, static_cast<std::size_t>(len));
    ScopedWipe wipe(buf.data(), buf.size());
    return WritingCommand(buf, buf);
}

bool TVtEmis507Rdr::CardCommand(const CardBuffer& InBuf, CardBuffer& OutBuf) {
    if (PgCounter < TotalPgCmds) {
        ++PgCounter;
    }
    bool ok = false;
    {
        // A writing command is settled once its answer is in, raising or not,
        // before progress is reported.
        struct Settle {
            TVtEmis507Rdr& card;
            ~Settle() { card.SettleWrite(); }
        } settle{*this};
        ok = TVeltraCard::CardCommand(InBuf, OutBuf);
    }
    // Without a total there is no percentage to report.
    if (OnProgress && TotalPgCmds > 0) {
        OnProgress(PgCounter * 100 / TotalPgCmds);
    }
    return ok;
}

bool TVtEmis507Rdr::CountedCommandWiped(CardBuffer& buf) {
    ScopedWipe wipe(buf.data(), buf.size());
    return CardCommand(buf, buf);
}

bool TVtEmis507Rdr::WritingCommand(const CardBuffer& InBuf, CardBuffer& OutBuf) {
    // Without a connection the command reaches no card.
    FWriteInFlight = CardHandle() != 0;
    return CardCommand(InBuf, OutBuf);
}

void TVtEmis507Rdr::SettleWrite() {
    const bool answered = CardStatus() != kNoCardStatus;
    // An answer that got lost may hide a write. It cannot when the service
    // refused the command before any card saw it, or when the exchange before
    // had already ended without an answer (the card or the link had gone); and
    // an answer that says nothing was done clears the command too.
    const bool unreached = NeverReachedACard(ErrorCode()) || (!answered && FLinkLost);
    if (FWriteInFlight && !RefusedWithoutEffect(CardStatus()) && !unreached) {
        FWritingCommandSent = true;
    }
    FWriteInFlight = false;
    FLinkLost = ErrorCode() != 0 && !answered;
}

std::string TVtEmis507Rdr::ErrorStr() const {
    const uint32_t code = ErrorCode();
    const uint16_t status = CardStatus();
    if (code == PcscCode(SCARD_W_UNRESPONSIVE_CARD)) {
        return "Карта не отвечает";
    }
    if (code == PcscCode(SCARD_W_REMOVED_CARD)) {
        return "Карта не подключена";
    }
    if (code == kErrShortAnswer) {
        return "Обрыв соединения с устройством";
    }
    if (code == kErrCardStatus && status == kSwBlocked) {
        return "Карта блокирована";
    }
    if (code == kErrCardStatus && status == kSwNotFound) {
        return "Неизвестный тип карты";
    }
    std::string text = TVeltraCard::ErrorStr();
    if (text.size() > kMaxErrorText) {
        text.resize(kMaxErrorText);
    }
    return text;
}

bool TVtEmis507Rdr::ConnectMyCard() {
    PgCounter = 0;
    TotalPgCmds = kTotalCommands;
    CurrentFid = 0;

    ConnectAtr atr{};
    int atrLen = 0;
    if (Connect(atr, atrLen)) {
        // An ATR too short to hold the feature byte announces no application.
        const uint8_t features = atrLen > kFeatureByte ? atr[kFeatureByte] : 0;
        DstuPresent = (features & kDstuBit) != 0;
        DataPresent = (features & kDataBit) != 0;
        return true;
    }
    if (RaiseError()) {
        throw ECardError(ErrorStr());
    }
    return false;
}

void TVtEmis507Rdr::Pause(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// --- KT-522 ------------------------------------------------------------------------

bool TVtEmis522Rdr::ConnectMyCard() {
    const bool ok = TVtEmis507Rdr::ConnectMyCard();
    TotalPgCmds = kTotalCommands;
    return ok;
}
