#pragma once
// TVeltraCard: the card access class. Each object owns one PC/SC context
// (established at construction, released at destruction) and at most one card
// connection. Reader queries are snapshots: no call waits for a change.

#include <array>
#include <cstdint>
#include <string>

#include "WinPCSC.h"

// Largest ATR a reader-state query hands to callers; longer ones report only
// their length.
inline constexpr int kMaxQueryAtr = 32;

class TVeltraCard {
  public:
    explicit TVeltraCard(pcsc::WinPCSC& api = pcsc::RealPCSC());
    virtual ~TVeltraCard();
    TVeltraCard(const TVeltraCard&) = delete;
    TVeltraCard& operator=(const TVeltraCard&) = delete;

    // Name of the Id-th qualifying reader (1-based); "<None>" for Id 0, empty
    // when there is no such reader. With `withcard`, only readers holding a card
    // qualify.
    std::string EnumReaders(bool withcard, int Id);
    // Name of the id-th reader whose card is present and whose ATR matches the
    // pattern `atr` under `atrMask` (both length-prefixed, count byte first).
    // The mask's count, at most 36, sets the length compared; pattern bytes
    // beyond the pattern's own count are taken as 0 and never read.
    std::string FindReaderByATR(int id, const uint8_t* atr, const uint8_t* atrMask);
    std::string FindAnyReader(bool WithCard);
    // State of reader `Nm`: true when a card is present. `atr` must hold at
    // least kMaxQueryAtr bytes; an ATR longer than that reports its length only.
    bool GetReaderState(const std::string& Nm, uint8_t* atr, int& atrSize);
    bool CardReady();
    bool IsActive();

    const std::string& Name() const { return FName; }
    void SetName(const std::string& Value);
    uint32_t ErrorCode() const { return LastEr; }

    // Pattern test of FindReaderByATR: `n` pattern and mask bytes.
    static bool AtrMatches(const uint8_t* cardAtr, DWORD cardAtrLen, const uint8_t* pattern,
                           const uint8_t* mask, int n);

  protected:
    pcsc::WinPCSC& api;
    SCARDCONTEXT hCtx = 0;
    SCARDHANDLE hCard = 0;
    uint32_t LastEr = 0;
    uint16_t FCardSW12 = 0;

  private:
    std::string FName;
    int32_t FProtocol = 0;
    bool FExclusive = false;
    bool FRaiseError = false;
    int MaxIfsSize = 0;
    int TrDeep = 0;
    bool FirstTrCmd = false;

    // One state query with time-out 0 on `reader`; `state` is cleared first.
    LONG QueryState(const std::string& reader, SCARD_READERSTATE& state);
    // The reader multi-string, or an empty one when the list cannot be fetched.
    std::string FetchReaderList();
    void CloseConnection();
};
