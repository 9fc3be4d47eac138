#pragma once
// One PC/SC call as the scripted fake saw it: the kind of call, the arguments
// that matter to the card layer, and what the fake answered. ToString() gives
// one line per call so that tests compare whole transcripts and a failure
// shows the first differing call.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "WinPCSC.h"

enum class PcscCall {
    EstablishContext,
    ReleaseContext,
    ListReaders,
    GetStatusChange,
    Cancel,
    Connect,
    Reconnect,
    Disconnect,
    Status,
    BeginTransaction,
    EndTransaction,
    Transmit,
    Control,
    GetAttrib,
};

const char* PcscCallName(PcscCall kind);

// One reader-state record as handed in (before the fake filled it).
struct ReaderStateArg {
    std::optional<std::string> reader;  // nullopt: szReader was null
    DWORD currentState = 0;
    DWORD eventState = 0;
    DWORD cbAtr = 0;
    bool userData = false;  // pvUserData was not null
    bool operator==(const ReaderStateArg&) const = default;
};

struct PcscCallRecord {
    PcscCall kind = PcscCall::EstablishContext;
    LONG result = SCARD_S_SUCCESS;  // what the fake answered

    SCARDCONTEXT context = 0;  // calls on a context
    SCARDHANDLE card = 0;      // calls on a card handle
    DWORD scope = 0;           // EstablishContext

    // ListReaders: groups and the reader buffer; Status: the reader-name buffer;
    // Transmit: receive buffer; Control: output area; GetAttrib: attribute buffer.
    std::optional<std::string> groups;  // nullopt: no group filter
    bool bufferNull = true;
    std::optional<DWORD> lengthIn;     // the length handed in; nullopt: null pointer
    std::optional<uint8_t> firstByte;  // first byte of a non-empty buffer handed in

    DWORD timeoutMs = 0;                 // GetStatusChange
    std::vector<ReaderStateArg> states;  // GetStatusChange

    std::string reader;  // Connect
    DWORD shareMode = 0;
    DWORD protocols = 0;       // preferred protocols
    DWORD initialization = 0;  // Reconnect
    DWORD disposition = 0;     // Disconnect, EndTransaction

    std::optional<DWORD> atrLengthIn;  // Status: ATR length handed in; nullopt: null

    DWORD code = 0;                    // Control: control code; GetAttrib: attribute id
    std::vector<uint8_t> sent;         // Transmit: the command bytes; Control: input
    std::optional<DWORD> pciProtocol;  // Transmit: send PCI; nullopt: null
    DWORD pciLength = 0;
    bool recvPciNull = true;

    bool operator==(const PcscCallRecord&) const = default;
    std::string ToString() const;
};

// Upper-case hex bytes separated by single spaces: "00 A4 04 00".
std::string HexBytes(const uint8_t* data, std::size_t size);
std::string HexBytes(const std::vector<uint8_t>& bytes);
