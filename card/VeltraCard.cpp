#include "VeltraCard.h"

#include "ReaderList.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Longest ATR pattern FindReaderByATR compares; longer masks are cut to it.
constexpr int kMaxAtrPattern = 36;

constexpr uint8_t kEmptyPattern[1] = {0};

uint32_t Code(LONG rc) {
    return static_cast<uint32_t>(rc);
}

bool Has(DWORD eventState, DWORD bit) {
    return (eventState & bit) != 0;
}

}  // namespace

// A context that cannot be established leaves none held, and the object is
// created all the same: its queries then fail at the service.
TVeltraCard::TVeltraCard(pcsc::WinPCSC& pcscApi) : api(pcscApi) {
    hCtx.Establish(SCARD_SCOPE_USER);
    context = hCtx.Get();
}

TVeltraCard::TVeltraCard(pcsc::WinPCSC& pcscApi, SCARDCONTEXT heldContext)
    : api(pcscApi), context(heldContext) {}

TVeltraCard::TVeltraCard(std::unique_ptr<TVeltraCard> uc, pcsc::WinPCSC& pcscApi)
    : api(uc != nullptr ? uc->api : pcscApi) {
    if (uc == nullptr) {
        hCtx.Establish(SCARD_SCOPE_USER);
        context = hCtx.Get();
        return;
    }
    FName = uc->FName;
    FProtocol = uc->FProtocol;
    MaxIfsSize = uc->MaxIfsSize;
    FExclusive = uc->FExclusive;
    FRaiseError = uc->FRaiseError;
    // The handles now belong to this object: the old one has nothing left to
    // close or release.
    hCtx = std::move(uc->hCtx);
    context = uc->context;
    hCard = std::move(uc->hCard);
    ScXSync = uc->ScXSync;
    uc.reset();
}

std::unique_ptr<TVeltraCard> TVeltraCard::CreateByCard(std::unique_ptr<TVeltraCard> uc,
                                                       pcsc::WinPCSC& pcscApi) {
    return std::make_unique<TVeltraCard>(std::move(uc), pcscApi);
}

// Disconnect ends an open transaction and picks the disposition; releasing
// the context is left to the member that holds it.
TVeltraCard::~TVeltraCard() {
    if (hCard.Held()) {
        Disconnect();
    }
}

void TVeltraCard::SetName(const std::string& Value) {
    if (!FName.empty()) {
        Disconnect();
    }
    FName = Value;
}

LONG TVeltraCard::QueryState(const std::string& reader, pcsc::ReaderState& state) {
    state = pcsc::ReaderState{};
    state.szReader = reader.c_str();
    state.pvUserData = nullptr;
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    state.dwEventState = 0;
    state.cbAtr = 0;
    return api.GetStatusChange(context, 0, &state, 1);
}

std::vector<std::string> TVeltraCard::ReaderNames() {
    return FetchReaderList(api, context).names.value_or(std::vector<std::string>{});
}

std::string TVeltraCard::EnumReaders(bool withcard, int Id) {
    if (Id == 0) {
        return "<None>";
    }
    int count = 0;
    for (const std::string& name : ReaderNames()) {
        LONG rc = SCARD_S_SUCCESS;
        DWORD eventState = 0;
        if (withcard) {
            pcsc::ReaderState state;
            rc = QueryState(name, state);
            eventState = state.dwEventState;
            // A service that went away in the middle (or, on Windows,
            // stopped with its last reader) is not held against the reader:
            // it keeps its place in the count.
            if (rc == SCARD_E_NO_SERVICE || rc == SCARD_E_SERVICE_STOPPED) {
                rc = SCARD_S_SUCCESS;
            }
        }
        const bool qualifies = rc == SCARD_S_SUCCESS && !Has(eventState, SCARD_STATE_UNKNOWN) &&
                               !(withcard && Has(eventState, SCARD_STATE_EMPTY));
        if (qualifies && ++count == Id) {
            return name;
        }
    }
    return {};
}

std::string TVeltraCard::FindReaderByATR(int id, const uint8_t* atr, const uint8_t* atrMask) {
    const int n = atrMask != nullptr ? std::min<int>(atrMask[0], kMaxAtrPattern) : 0;
    std::array<uint8_t, kMaxAtrPattern> pattern{};
    std::array<uint8_t, kMaxAtrPattern> mask{};
    std::copy_n(atrMask != nullptr ? atrMask + 1 : kEmptyPattern, n, mask.begin());
    // Pattern bytes missing from a pattern shorter than the mask count as 0:
    // nothing behind the pattern's own length is read.
    const int patternLen = atr != nullptr ? std::min<int>(atr[0], n) : 0;
    std::copy_n(atr != nullptr ? atr + 1 : kEmptyPattern, patternLen, pattern.begin());

    int count = 0;
    for (const std::string& name : ReaderNames()) {
        pcsc::ReaderState state;
        if (QueryState(name, state) != SCARD_S_SUCCESS ||
            !Has(state.dwEventState, SCARD_STATE_PRESENT)) {
            continue;
        }
        // An ATR length beyond the record's own array cannot be compared byte
        // by byte, so it only passes an empty pattern.
        const bool comparable = n == 0 || state.cbAtr <= kStateRecordAtr;
        if (comparable && AtrMatches(state.rgbAtr, state.cbAtr, pattern.data(), mask.data(), n) &&
            ++count == id) {
            return name;
        }
    }
    return {};
}

bool TVeltraCard::AtrMatches(const uint8_t* cardAtr, DWORD cardAtrLen, const uint8_t* pattern,
                             const uint8_t* mask, int n) {
    if (n <= 0) {
        return true;
    }
    if (cardAtrLen != static_cast<DWORD>(n)) {
        return false;
    }
    for (int k = 0; k < n; ++k) {
        if ((cardAtr[k] & mask[k]) != pattern[k]) {
            return false;
        }
    }
    return true;
}

std::string TVeltraCard::FindAnyReader(bool WithCard) {
    if (WithCard) {
        return FindReaderByATR(1, kEmptyPattern, kEmptyPattern);
    }
    return EnumReaders(true, 1);
}

bool TVeltraCard::GetReaderState(const std::string& Nm, uint8_t* atr, int& atrSize) {
    atrSize = 0;
    pcsc::ReaderState state;
    if (QueryState(Nm, state) != SCARD_S_SUCCESS || !Has(state.dwEventState, SCARD_STATE_PRESENT)) {
        return false;
    }
    atrSize = static_cast<int>(std::min<DWORD>(state.cbAtr, INT_MAX));
    if (state.cbAtr <= static_cast<DWORD>(kMaxQueryAtr) && atr != nullptr) {
        std::memcpy(atr, state.rgbAtr, state.cbAtr);
    }
    return true;
}

bool TVeltraCard::CardReady() {
    if (FName.empty()) {
        return false;
    }
    pcsc::ReaderState state;
    LastEr = Code(QueryState(FName, state));
    // Without a service nobody can claim the card is gone; the connection
    // attempt that follows reports the real failure.
    if (LastEr == Code(SCARD_E_NO_SERVICE) || LastEr == Code(SCARD_E_SERVICE_STOPPED)) {
        LastEr = 0;
        return true;
    }
    return LastEr == 0 && !Has(state.dwEventState, SCARD_STATE_UNKNOWN) &&
           Has(state.dwEventState, SCARD_STATE_PRESENT);
}

bool TVeltraCard::IsActive() {
    if (FName.empty()) {
        return false;
    }
    pcsc::ReaderState state;
    LastEr = Code(QueryState(FName, state));
    return LastEr == 0 && !Has(state.dwEventState, SCARD_STATE_UNKNOWN);
}
