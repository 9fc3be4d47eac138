#pragma once
// TVeltraCard: the card access class. Each object works on one PC/SC context,
// its own (established at construction, released at destruction) or one its
// caller holds, and holds at most one card connection. Reader queries are
// snapshots: no call waits for a change.
//
// Card operations return a Boolean and leave ErrorCode and CardStatus on the
// object; ErrorStr gives their text. No PC/SC failure raises by itself: only
// CardCommand raises ECardError, and only while RaiseError is set.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CardBuffer.h"
#include "CardErrors.h"
#include "CardFormat.h"
#include "PcscHandles.h"
#include "WinPCSC.h"

// The ATR area Connect fills.
using ConnectAtr = std::array<uint8_t, kMaxConnectAtr>;

class TVeltraCard {
  public:
    explicit TVeltraCard(pcsc::WinPCSC& api = pcsc::RealPCSC());
    // Works on `heldContext`, a context of `api` its caller established and
    // keeps until this object is gone: none is established or released here,
    // which spares a run the service's two round trips for a context of its own.
    TVeltraCard(pcsc::WinPCSC& api, SCARDCONTEXT heldContext);
    // Takes over the context, the connection and the settings of `uc` and
    // destroys it, which then has nothing left to close. Without `uc` this is
    // the constructor above on `api`; with it, `api` is ignored and the new
    // object uses the interface of `uc`, whose handles it now holds.
    explicit TVeltraCard(std::unique_ptr<TVeltraCard> uc, pcsc::WinPCSC& api = pcsc::RealPCSC());
    static std::unique_ptr<TVeltraCard> CreateByCard(std::unique_ptr<TVeltraCard> uc,
                                                     pcsc::WinPCSC& api = pcsc::RealPCSC());
    virtual ~TVeltraCard();
    TVeltraCard(const TVeltraCard&) = delete;
    TVeltraCard& operator=(const TVeltraCard&) = delete;

    // --- Readers ---------------------------------------------------------------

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

    // Pattern test of FindReaderByATR: `n` pattern and mask bytes.
    static bool AtrMatches(const uint8_t* cardAtr, DWORD cardAtrLen, const uint8_t* pattern,
                           const uint8_t* mask, int n);

    // --- Properties ------------------------------------------------------------

    const std::string& Name() const { return FName; }
    // Closes the connection first whenever a name was set, even the same one.
    void SetName(const std::string& Value);
    // Active protocol (SCARD_PROTOCOL_T0 or _T1), 0 before the first connection.
    int32_t Protocol() const { return FProtocol; }
    // Exclusive share mode on Connect, and the card unpowered on Disconnect.
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool value) { FExclusive = value; }
    bool RaiseError() const { return FRaiseError; }
    void SetRaiseError(bool value) { FRaiseError = value; }
    uint32_t ErrorCode() const { return LastEr; }
    // SW1 in the high byte, SW2 in the low byte; kNoCardStatus when nothing
    // usable came back.
    uint16_t CardStatus() const { return FCardSW12; }
    SCARDHANDLE CardHandle() const { return hCard.Get(); }

    // --- Channel ---------------------------------------------------------------

    // Connects to the card in reader Name and delivers its ATR (AtrLen bytes).
    // False with ErrorCode unchanged when no name is set. A status query that
    // fails after the connection succeeded leaves the connection open.
    bool Connect(ConnectAtr& Atr, int& AtrLen);
    // Ends one transaction level if any and closes the connection. Always true;
    // ErrorCode is not changed.
    bool Disconnect();
    // Begins a PC/SC transaction. A card reset by another application is
    // answered by reconnecting (shared) and trying again.
    bool BeginExclusive();
    // Ends one transaction level. Always true; ErrorCode is not changed.
    bool EndExclusive();
    // Sends the command in `InBuf` and leaves the answer in `OutBuf` (which may
    // be the same buffer). True when the card answered with SW1 90. The first
    // command after BeginExclusive is resent once when the card was reset
    // meanwhile. A failure raises ECardError with the base ErrorStr text while
    // RaiseError is set.
    bool CardCommand(const CardBuffer& InBuf, CardBuffer& OutBuf);
    bool CardStillConnected();
    // The card of the open connection as the service sees it now, with the ATR
    // it reports (AtrLen bytes); the protocol is left as it is. False when not
    // connected (ErrorCode unchanged), when the query fails (ErrorCode its
    // code: SCARD_W_REMOVED_CARD once the card has left, even when another was
    // inserted since), and when the state it gives has no card in the reader
    // (ErrorCode SCARD_E_NO_SMARTCARD).
    bool ConnectedCardAtr(ConnectAtr& Atr, int& AtrLen);
    // One reader control call on the connection.
    bool IoControl(uint32_t CtrlCode, const void* InBuf, int InBufSz, void* OutBuf, int OutBufSz,
                   int& RetSz);
    // Switches card and reader to the speed factor Mulx (1 or 4).
    bool SetBaudRate(int Mulx);
    // The reader's version attribute, -1 when it cannot be read.
    int32_t GetIfdVersion();

    // --- Errors ----------------------------------------------------------------

    // The text for ErrorCode and CardStatus. Derived classes may hide it with
    // texts of their own; the channel always uses this one.
    std::string ErrorStr() const;
    // Sets CardStatus and ErrorCode as given; true when SW1 of `SW` is 90.
    bool SetCardError(uint32_t SW, uint32_t ErrCode);

    // --- File, PIN and key commands ----------------------------------------------
    // Each returns true when every command it sent succeeded. An answer with
    // fewer data bytes than the operation takes is a failure with
    // kErrShortAnswer, raising like a failed command while RaiseError is set.

    bool GetSerial(std::array<uint8_t, 8>& Uid8);
    bool GetChallenge(std::array<uint8_t, 8>& Buf8);
    // Keeps `rnd4` in ScXSync bytes 4 to 7 and the card's answer in bytes 0 to
    // 3. Sent without resend and never raising.
    bool ExchangeSync(const std::array<uint8_t, 4>& rnd4);
    // Selects an elementary file; its size and access conditions (0x0505 when
    // the card does not state them).
    bool SelectEFGetAC(uint16_t FID, int& Size, int& acRW);
    bool SelectEF(uint16_t FID, int& Size);
    // Selects an application by name. The name goes to the card as one byte per
    // character, the low byte of each UTF-16 code unit: application names are
    // ASCII. AppNameLength counts the characters (= bytes sent), at most
    // kMaxAppNameLength.
    bool SelectApp(const char16_t* AppName, int AppNameLength);
    // FID 0 addresses the current file, 1 to 31 a short file identifier (for
    // offsets up to 255); other files are selected first. Moves MaxIfsSize
    // bytes per command.
    bool ReadBinary(uint16_t FID, int fpos, uint8_t* Buf, int len);
    bool WriteBinary(uint16_t FID, const uint8_t* Buf, int fpos, int len);
    // Codes are sent as 8-byte blocks: the first at most 8 code bytes, filled
    // up with PadBy. The code bytes are wiped from the command on every outcome.
    bool CheckPin(uint8_t Kid, const uint8_t* Pin, int PinLen, uint8_t PadBy);
    // P1 and P2 are the two low bytes of Kid.
    bool ChangePin(uint32_t Kid, const uint8_t* OldPin, int OldPinLen, const uint8_t* NewPin,
                   int NewPinLen, uint8_t PadBy);
    bool UnblockPin(uint8_t Kid, const uint8_t* Puk, int PukLen, const uint8_t* NewPin,
                    int NewPinLen, uint8_t PadBy);
    // The key's try-counter byte (0 to 255), -1 when it cannot be read.
    bool GetKeyKfpc(uint8_t Kid, int& Kfpc);

    static constexpr int kMaxAppNameLength = 249;  // 00 A4 04 00 Lc name 00 in 255 bytes

  protected:
    // Reserved for a protected exchange. CardCommand asks ProtectionFlags about
    // every command and sends it unprotected on false; the other three are
    // never called by this class and raise EAbstractError.
    virtual bool ProtectionFlags(const CardBuffer& buf);
    virtual void ComputeMac(CardBuffer& buf);
    virtual void EncryptData(CardBuffer& buf);
    virtual void DecryptData(CardBuffer& buf);

    // One exchange: no resend, no exception. The answer goes to OutBuf in the
    // buffer layout; on a PC/SC failure or an answer under 2 bytes OutBuf is
    // left as it was.
    bool TransmitApdu(const CardBuffer& InBuf, CardBuffer& OutBuf);
    // Sets MaxIfsSize from the reader's attributes, once per object.
    void CheckIfsSize();
    // CardCommand for a command that carries a code or key: the whole buffer is
    // wiped afterwards, also when CardCommand raises.
    bool CardCommandWiped(CardBuffer& buf);

    int IfsSize() const { return MaxIfsSize; }
    int TransactionDepth() const { return TrDeep; }
    bool FirstCommandOfTransaction() const { return FirstTrCmd; }

    pcsc::WinPCSC& api;

  private:
    std::string FName;
    int32_t FProtocol = 0;
    bool FExclusive = false;
    bool FRaiseError = false;
    int MaxIfsSize = 0;
    int TrDeep = 0;
    bool FirstTrCmd = false;

  protected:
    // Declared in this order so that the connection goes before the context.
    // hCtx is the object's own context, none when it works on a held one;
    // `context` is the one every call uses, either.
    pcsc::Context hCtx{api};
    SCARDCONTEXT context = 0;
    pcsc::Connection hCard{api};
    uint32_t LastEr = 0;
    uint16_t FCardSW12 = 0;
    // Bytes 0 to 3: the card's answer to ExchangeSync; 4 to 7: the bytes sent.
    std::array<uint8_t, 8> ScXSync{};

  private:
    // One state query with time-out 0 on `reader`; `state` is cleared first.
    LONG QueryState(const std::string& reader, pcsc::ReaderState& state);
    // The reader names in list order; none when the list cannot be fetched.
    std::vector<std::string> ReaderNames();
    // SCardReconnect in shared mode leaving the card as it is, after a reset.
    LONG ReconnectAfterReset();
    // A reader attribute widened to 32 bits: the bytes given, little-endian,
    // missing high bytes 0. `value` is left alone unless the call succeeded and
    // gave at least one byte.
    LONG ReadAttribute(DWORD attrId, int32_t& value);
    // Marks an answer too short for the operation; raises while RaiseError is
    // set. Always false.
    bool FailShortAnswer();
    // The explicit selection ReadBinary and WriteBinary make before their
    // chunks; `FID` becomes 0 when the file was selected.
    bool SelectForTransfer(uint16_t& FID, int fpos);
    // P1 of a read or write chunk: the short file identifier, or the offset's
    // high byte for the current file.
    static uint8_t TransferP1(uint16_t FID, int64_t offset);
    // The frame of ReadBinary and WriteBinary: checks the area, sets the chunk
    // size, makes the explicit selection, then calls `chunk` for each piece of
    // at most MaxIfsSize bytes with the command's P1, the offset, the bytes
    // done so far and the piece's length, until one fails.
    bool TransferInChunks(
        uint16_t FID, int fpos, bool haveBuf, int len,
        const std::function<bool(uint8_t p1, int64_t offset, int done, int n)>& chunk);
};
