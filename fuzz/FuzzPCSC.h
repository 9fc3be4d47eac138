#pragma once
// A PC/SC service whose card answers come from the fuzzer's input, read front
// to back so that seed files can be written by hand.
//
// Transmit takes one answer record per call:
//   00..EF n  success: n data bytes follow, then SW1 SW2
//   F0 r      failure: r picks a PC/SC code from kFailures; the index past the
//             table takes the next 4 bytes (little-endian) as the code
//   F1 l      success: l bytes follow and l is reported as received (l < 2 and
//             l beyond the offered room included)
//   F2 l4     success: a 32-bit received length (little-endian), and as many
//             bytes as the caller's buffer takes
//   F3..FF    success with no byte at all, as when a card vanishes mid-exchange
// Reconnect, BeginTransaction, Control and GetAttrib first take a result byte:
// 00 is success, anything else a failure picked like F0 r. Control and
// GetAttrib then take a length byte and that many bytes. Once the input is used
// up every byte reads as 00, so every run ends.
//
// Every call checks its handles and lengths, and no call writes beyond the
// caller's buffer whatever length it reports: any fault the sanitizers or the
// checks find lies with the caller.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "WinPCSC.h"

class FuzzInput {
  public:
    FuzzInput(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    // Little-endian.
    uint16_t Word();
    uint32_t Long();
    // Up to `n` bytes, fewer when the input ends first.
    std::vector<uint8_t> Bytes(std::size_t n);
    bool Empty() const { return pos_ >= size_; }

  private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

class FuzzPCSC : public pcsc::WinPCSC {
  public:
    static constexpr SCARDCONTEXT kContext = 0x51;
    static constexpr SCARDHANDLE kCard = 0x5C;
    static constexpr char kReader[] = "Fuzz Reader 0";

    // `atr` is what Status and the reader state report for the card.
    FuzzPCSC(FuzzInput& input, std::vector<uint8_t> atr);

    // The number of Transmit calls so far, and the command bytes of the last.
    std::size_t Transmits() const { return transmits_; }
    const std::vector<uint8_t>& LastCommand() const { return lastCommand_; }

    LONG EstablishContext(DWORD scope, SCARDCONTEXT* context) override;
    LONG ReleaseContext(SCARDCONTEXT context) override;
    LONG ListReaders(SCARDCONTEXT context, const char* groups, char* readers,
                     DWORD* readersLen) override;
    LONG GetStatusChange(SCARDCONTEXT context, DWORD timeoutMs, SCARD_READERSTATE* states,
                         DWORD count) override;
    LONG Cancel(SCARDCONTEXT context) override;
    LONG Connect(SCARDCONTEXT context, const char* reader, DWORD shareMode,
                 DWORD preferredProtocols, SCARDHANDLE* card, DWORD* activeProtocol) override;
    LONG Reconnect(SCARDHANDLE card, DWORD shareMode, DWORD preferredProtocols,
                   DWORD initialization, DWORD* activeProtocol) override;
    LONG Disconnect(SCARDHANDLE card, DWORD disposition) override;
    LONG Status(SCARDHANDLE card, char* readerNames, DWORD* readerLen, DWORD* state,
                DWORD* protocol, BYTE* atr, DWORD* atrLen) override;
    LONG BeginTransaction(SCARDHANDLE card) override;
    LONG EndTransaction(SCARDHANDLE card, DWORD disposition) override;
    LONG Transmit(SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci, const BYTE* send,
                  DWORD sendLen, SCARD_IO_REQUEST* recvPci, BYTE* recv, DWORD* recvLen) override;
    LONG Control(SCARDHANDLE card, DWORD controlCode, const void* in, DWORD inLen, void* out,
                 DWORD outLen, DWORD* returned) override;
    LONG GetAttrib(SCARDHANDLE card, DWORD attrId, BYTE* attr, DWORD* attrLen) override;

  private:
    // A failure code picked by `selector`, as F0 r does.
    LONG Failure(uint8_t selector);
    // 00: success; else a failure.
    LONG Result();
    // Writes `bytes` into `out` as far as `room` goes.
    static void Deliver(const std::vector<uint8_t>& bytes, void* out, DWORD room);

    FuzzInput& input_;
    std::vector<uint8_t> atr_;
    bool contextLive_ = false;
    bool cardLive_ = false;
    std::size_t transmits_ = 0;
    std::vector<uint8_t> lastCommand_;
};

// Stops the run with a message when a check fails; libFuzzer keeps the input.
[[noreturn]] void FuzzFail(const char* what);
inline void FuzzCheck(bool condition, const char* what) {
    if (!condition) {
        FuzzFail(what);
    }
}
