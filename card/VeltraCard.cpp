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

// A list size beyond this is not a reader list but a broken answer; fetching
// it would only exhaust memory.
constexpr DWORD kMaxReaderListBytes = 1u << 20;

constexpr uint8_t kEmptyPattern[1] = {0};

uint32_t Code(LONG rc) {
    return static_cast<uint32_t>(rc);
}

bool Has(DWORD eventState, DWORD bit) {
    return (eventState & bit) != 0;
}

// A context of user scope; 0 when it cannot be established, and the object
// is created all the same.
SCARDCONTEXT UserContext(pcsc::WinPCSC& api) {
    SCARDCONTEXT context = 0;
    if (api.EstablishContext(SCARD_SCOPE_USER, &context) != SCARD_S_SUCCESS) {
        context = 0;
    }
    return context;
}

}  // namespace

TVeltraCard::TVeltraCard(pcsc::WinPCSC& pcscApi) : api(pcscApi), hCtx(UserContext(api)) {}

TVeltraCard::TVeltraCard(std::unique_ptr<TVeltraCard> uc, pcsc::WinPCSC& pcscApi)
    : api(uc != nullptr ? uc->api : pcscApi) {
    if (uc == nullptr) {
        hCtx = UserContext(api);
        return;
    }
    FName = uc->FName;
    FProtocol = uc->FProtocol;
    MaxIfsSize = uc->MaxIfsSize;
    FExclusive = uc->FExclusive;
    FRaiseError = uc->FRaiseError;
    hCtx = uc->hCtx;
    hCard = uc->hCard;
    ScXSync = uc->ScXSync;
    // The handles now belong to this object: the old one must close nothing.
    uc->hCard = 0;
    uc->hCtx = 0;
    uc.reset();
}

std::unique_ptr<TVeltraCard> TVeltraCard::CreateByCard(std::unique_ptr<TVeltraCard> uc,
                                                       pcsc::WinPCSC& pcscApi) {
    return std::make_unique<TVeltraCard>(std::move(uc), pcscApi);
}

TVeltraCard::~TVeltraCard() {
    if (hCard != 0) {
        Disconnect();
    }
    if (hCtx != 0) {
        api.ReleaseContext(hCtx);
    }
}

void TVeltraCard::SetName(const std::string& Value) {
    if (!FName.empty()) {
        Disconnect();
    }
    FName = Value;
}

LONG TVeltraCard::QueryState(const std::string& reader, SCARD_READERSTATE& state) {
    state = SCARD_READERSTATE{};
    state.szReader = reader.c_str();
    state.pvUserData = nullptr;
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    state.dwEventState = 0;
    state.cbAtr = 0;
    return api.GetStatusChange(hCtx, 0, &state, 1);
}

std::string TVeltraCard::FetchReaderList() {
    DWORD size = 0;
    if (api.ListReaders(hCtx, nullptr, nullptr, &size) != SCARD_S_SUCCESS) {
        return {};
    }
    if (size == 0 || size > kMaxReaderListBytes) {
        return {};
    }
    // Zero-filled, so a buffer the service did not fill lists no reader.
    std::vector<char> buffer(size, '\0');
    DWORD filled = size;
    api.ListReaders(hCtx, nullptr, buffer.data(), &filled);
    return std::string(buffer.data(), buffer.size());
}

std::string TVeltraCard::EnumReaders(bool withcard, int Id) {
    if (Id == 0) {
        return "<None>";
    }
    int count = 0;
    for (const std::string& name : SplitReaderList(FetchReaderList())) {
        LONG rc = SCARD_S_SUCCESS;
        DWORD eventState = 0;
        if (withcard) {
            SCARD_READERSTATE state;
            rc = QueryState(name, state);
            eventState = state.dwEventState;
            // A service that went away in the middle is not held against the
            // reader: it keeps its place in the count.
            if (rc == SCARD_E_NO_SERVICE) {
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
    for (const std::string& name : SplitReaderList(FetchReaderList())) {
        SCARD_READERSTATE state;
        if (QueryState(name, state) != SCARD_S_SUCCESS ||
            !Has(state.dwEventState, SCARD_STATE_PRESENT)) {
            continue;
        }
        // An ATR length beyond the record's own array cannot be compared byte
        // by byte, so it only passes an empty pattern.
        const bool comparable = n == 0 || state.cbAtr <= sizeof(state.rgbAtr);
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
    SCARD_READERSTATE state;
    if (QueryState(Nm, state) != SCARD_S_SUCCESS || !Has(state.dwEventState, SCARD_STATE_PRESENT)) {
        return false;
    }
    atrSize = static_cast<int>(std::min<DWORD>(state.cbAtr, INT_MAX));
    static_assert(kMaxQueryAtr <= sizeof(state.rgbAtr));
    if (state.cbAtr <= static_cast<DWORD>(kMaxQueryAtr) && atr != nullptr) {
        std::memcpy(atr, state.rgbAtr, state.cbAtr);
    }
    return true;
}

bool TVeltraCard::CardReady() {
    if (FName.empty()) {
        return false;
    }
    SCARD_READERSTATE state;
    LastEr = Code(QueryState(FName, state));
    // Without a service nobody can claim the card is gone; the connection
    // attempt that follows reports the real failure.
    if (LastEr == Code(SCARD_E_NO_SERVICE)) {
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
    SCARD_READERSTATE state;
    LastEr = Code(QueryState(FName, state));
    return LastEr == 0 && !Has(state.dwEventState, SCARD_STATE_UNKNOWN);
}
