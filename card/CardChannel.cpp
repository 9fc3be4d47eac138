// The card channel of TVeltraCard: connection, transactions and the exchange of
// one command with the card.

#include <algorithm>
#include <array>

#include "CardErrors.h"
#include "CardFormat.h"
#include "ScopedWipe.h"
#include "VeltraCard.h"

namespace {

constexpr DWORD kAnyProtocol = SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1;
// Most answer bytes (status word included) one exchange takes.
constexpr DWORD kMaxAnswer = 254;
// Count byte and CLA INS P1 P2 P3 of a command, restored into the response
// buffer before a resend.
constexpr std::size_t kSavedCommandHead = 6;

// Whether the card state of a status query has no card in the reader.
// WinSCard answers one value of an enumeration, pcsc-lite a set of bits.
bool StateHasNoCard(DWORD state) {
#ifdef _WIN32
    return state == SCARD_ABSENT;
#else
    return (state & SCARD_ABSENT) != 0;
#endif
}

}  // namespace

bool TVeltraCard::Connect(ConnectAtr& Atr, int& AtrLen) {
    AtrLen = 0;
    if (FName.empty()) {
        return false;
    }
    const DWORD shareMode = FExclusive ? SCARD_SHARE_EXCLUSIVE : SCARD_SHARE_SHARED;
    if (hCard.Held()) {
        Disconnect();
    }
    TrDeep = 0;

    SCARDHANDLE card = 0;
    DWORD protocol = static_cast<DWORD>(FProtocol);
    LastEr =
        PcscCode(api.Connect(context, FName.c_str(), shareMode, kAnyProtocol, &card, &protocol));
    if (LastEr != 0) {
        return false;
    }
    hCard = pcsc::Connection(api, card);
    FProtocol = static_cast<int32_t>(protocol);

    DWORD nameLen = 0;
    DWORD state = 0;
    DWORD atrLen = Atr.size();
    LastEr = PcscCode(
        api.Status(hCard.Get(), nullptr, &nameLen, &state, &protocol, Atr.data(), &atrLen));
    if (LastEr == 0) {
        FProtocol = static_cast<int32_t>(protocol);
        // A service that claims a longer ATR than the area took is not trusted
        // beyond the area.
        AtrLen = static_cast<int>(std::min<DWORD>(atrLen, Atr.size()));
    }
    return LastEr == 0;
}

bool TVeltraCard::Disconnect() {
    if (TrDeep > 0) {
        EndExclusive();
    }
    hCard.Close(FExclusive ? SCARD_UNPOWER_CARD : SCARD_LEAVE_CARD);
    return true;
}

LONG TVeltraCard::ReconnectAfterReset() {
    // Shared whatever Exclusive says: the card was reset under a shared
    // connection, and the transaction gives the exclusion.
    DWORD protocol = static_cast<DWORD>(FProtocol);
    const LONG result =
        api.Reconnect(hCard.Get(), SCARD_SHARE_SHARED, kAnyProtocol, SCARD_LEAVE_CARD, &protocol);
    FProtocol = static_cast<int32_t>(protocol);
    return result;
}

bool TVeltraCard::BeginExclusive() {
    LastEr = PcscCode(api.BeginTransaction(hCard.Get()));
    while (LastEr == PcscCode(SCARD_W_RESET_CARD)) {
        LastEr = PcscCode(ReconnectAfterReset());
        if (LastEr == 0) {
            LastEr = PcscCode(api.BeginTransaction(hCard.Get()));
        }
    }
    FirstTrCmd = true;
    if (LastEr != 0) {
        return false;
    }
    ++TrDeep;
    return true;
}

bool TVeltraCard::EndExclusive() {
    if (api.EndTransaction(hCard.Get(), SCARD_LEAVE_CARD) == SCARD_S_SUCCESS) {
        --TrDeep;
    }
    return true;
}

bool TVeltraCard::TransmitApdu(const CardBuffer& InBuf, CardBuffer& OutBuf) {
    // cbPciLength is the size of the platform's own record: 8 bytes with the
    // 32-bit fields of WinSCard, 16 with the unsigned long fields of pcsc-lite.
    SCARD_IO_REQUEST pci{};
    pci.dwProtocol = static_cast<decltype(pci.dwProtocol)>(FProtocol);
    pci.cbPciLength = sizeof(SCARD_IO_REQUEST);

    // The answer lands apart from the command, so one buffer can serve as both
    // and a failed exchange leaves the caller's buffer as it was.
    std::array<uint8_t, kMaxAnswer> answer{};
    ScopedWipe wipeAnswer(answer.data(), answer.size());
    DWORD received = kMaxAnswer;
    FCardSW12 = kNoCardStatus;

    LastEr = PcscCode(api.Transmit(hCard.Get(), &pci, InBuf.data() + 1, InBuf[0], nullptr,
                                   answer.data(), &received));
    if (LastEr != 0) {
        return false;
    }
    // A length beyond the room offered is not an answer that can be trusted.
    if (received < 2 || received > kMaxAnswer) {
        LastEr = kErrShortAnswer;
        return false;
    }
    std::copy_n(answer.begin(), received, OutBuf.begin() + 1);
    OutBuf[0] = static_cast<uint8_t>(received - 2);
    FCardSW12 = static_cast<uint16_t>((answer[received - 2] << 8) | answer[received - 1]);
    if ((FCardSW12 >> 8) != kSw1Success) {
        LastEr = kErrCardStatus;
        return false;
    }
    return true;
}

bool TVeltraCard::CardCommand(const CardBuffer& InBuf, CardBuffer& OutBuf) {
    ProtectionFlags(InBuf);
    std::array<uint8_t, kSavedCommandHead> head{};
    std::copy_n(InBuf.begin(), head.size(), head.begin());

    bool ok = TransmitApdu(InBuf, OutBuf);
    // A reset met by the first command of a transaction happened before the
    // transaction began, so nothing of it is lost by a resend. Later in the
    // transaction a reset has undone what earlier commands set up (selected
    // file, verified code): resending would act on a card in another state.
    if (!ok && FirstTrCmd && LastEr == PcscCode(SCARD_W_RESET_CARD)) {
        LastEr = PcscCode(ReconnectAfterReset());
        std::copy(head.begin(), head.end(), OutBuf.begin());
        if (LastEr == 0) {
            ok = TransmitApdu(InBuf, OutBuf);
        }
    }
    FirstTrCmd = false;
    if (!ok && FRaiseError) {
        throw ECardError(TVeltraCard::ErrorStr());
    }
    return ok;
}

bool TVeltraCard::CardStillConnected() {
    if (!hCard.Held()) {
        return false;
    }
    DWORD nameLen = 0;
    DWORD state = 0;
    DWORD protocol = 0;
    std::array<uint8_t, kMaxConnectAtr> atr{};
    DWORD atrLen = atr.size();
    LastEr = PcscCode(
        api.Status(hCard.Get(), nullptr, &nameLen, &state, &protocol, atr.data(), &atrLen));
    return LastEr == 0;
}

bool TVeltraCard::ConnectedCardAtr(ConnectAtr& Atr, int& AtrLen) {
    AtrLen = 0;
    if (!hCard.Held()) {
        return false;
    }
    DWORD nameLen = 0;
    DWORD state = 0;
    DWORD protocol = 0;
    DWORD atrLen = Atr.size();
    LastEr = PcscCode(
        api.Status(hCard.Get(), nullptr, &nameLen, &state, &protocol, Atr.data(), &atrLen));
    if (LastEr != 0) {
        return false;
    }
    if (StateHasNoCard(state)) {
        LastEr = PcscCode(SCARD_E_NO_SMARTCARD);
        return false;
    }
    AtrLen = static_cast<int>(std::min<DWORD>(atrLen, Atr.size()));
    return true;
}

bool TVeltraCard::ProtectionFlags(const CardBuffer&) {
    return false;
}

void TVeltraCard::ComputeMac(CardBuffer&) {
    throw EAbstractError("No mac");
}

void TVeltraCard::EncryptData(CardBuffer&) {
    throw EAbstractError("No enc");
}

void TVeltraCard::DecryptData(CardBuffer&) {
    throw EAbstractError("No dec");
}
