#pragma once
// The PC/SC calls the card layer makes, as one small interface. The real
// implementation forwards to the platform library (pcsc-lite here, WinSCard on
// Windows); unit tests hand a scripted fake to the card classes instead.
// Nothing outside card/ talks to PC/SC directly.

#ifdef __APPLE__
// macOS ships PC/SC as a framework, whose headers are named by it.
#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>
#else
#include <winscard.h>
#endif

#include <type_traits>

namespace pcsc {

// The reader-state record of the 8-bit text calls. Windows picks its A or W
// record by UNICODE, which Qt defines for the code that uses it: naming the A
// record keeps this interface the same in every translation unit.
#ifdef _WIN32
using ReaderState = SCARD_READERSTATEA;
#else
using ReaderState = SCARD_READERSTATE;
#endif

// The card layer keeps both handles in one type (FakePCSC hands them out from
// the same counter) and stores PC/SC results as 32-bit codes.
static_assert(std::is_same_v<SCARDCONTEXT, SCARDHANDLE>);
static_assert(sizeof(LONG) >= 4 && sizeof(DWORD) >= 4);
// TransmitApdu hands over a protocol control record holding just its two
// fields: 8 bytes on Windows, 16 with pcsc-lite's 64-bit unsigned long.
static_assert(sizeof(SCARD_IO_REQUEST) == 2 * sizeof(DWORD));
#ifdef _WIN32
// LLP64: what WinSCard's callers and its DLL agree on.
static_assert(sizeof(DWORD) == 4 && sizeof(LONG) == 4);
static_assert(sizeof(SCARDHANDLE) == sizeof(void*));
#endif

class WinPCSC {
  public:
    virtual ~WinPCSC() = default;

    virtual LONG EstablishContext(DWORD scope, SCARDCONTEXT* context) = 0;
    virtual LONG ReleaseContext(SCARDCONTEXT context) = 0;
    virtual LONG ListReaders(SCARDCONTEXT context, const char* groups, char* readers,
                             DWORD* readersLen) = 0;
    virtual LONG GetStatusChange(SCARDCONTEXT context, DWORD timeoutMs, ReaderState* states,
                                 DWORD count) = 0;
    virtual LONG Cancel(SCARDCONTEXT context) = 0;
    virtual LONG Connect(SCARDCONTEXT context, const char* reader, DWORD shareMode,
                         DWORD preferredProtocols, SCARDHANDLE* card, DWORD* activeProtocol) = 0;
    virtual LONG Reconnect(SCARDHANDLE card, DWORD shareMode, DWORD preferredProtocols,
                           DWORD initialization, DWORD* activeProtocol) = 0;
    virtual LONG Disconnect(SCARDHANDLE card, DWORD disposition) = 0;
    virtual LONG Status(SCARDHANDLE card, char* readerNames, DWORD* readerLen, DWORD* state,
                        DWORD* protocol, BYTE* atr, DWORD* atrLen) = 0;
    virtual LONG BeginTransaction(SCARDHANDLE card) = 0;
    virtual LONG EndTransaction(SCARDHANDLE card, DWORD disposition) = 0;
    virtual LONG Transmit(SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci, const BYTE* send,
                          DWORD sendLen, SCARD_IO_REQUEST* recvPci, BYTE* recv, DWORD* recvLen) = 0;
    virtual LONG Control(SCARDHANDLE card, DWORD controlCode, const void* in, DWORD inLen,
                         void* out, DWORD outLen, DWORD* returned) = 0;
    virtual LONG GetAttrib(SCARDHANDLE card, DWORD attrId, BYTE* attr, DWORD* attrLen) = 0;
};

// The platform implementation; one shared instance, safe to use from any thread
// because it keeps no state of its own.
WinPCSC& RealPCSC();

}  // namespace pcsc
