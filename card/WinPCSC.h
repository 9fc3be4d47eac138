#pragma once
// The PC/SC calls the card layer makes, as one small interface. The real
// implementation forwards to the platform library (pcsc-lite here, WinSCard on
// Windows); unit tests hand a scripted fake to the card classes instead.
// Nothing outside card/ talks to PC/SC directly.

#include <winscard.h>

namespace pcsc {

class WinPCSC {
  public:
    virtual ~WinPCSC() = default;

    virtual LONG EstablishContext(DWORD scope, SCARDCONTEXT* context) = 0;
    virtual LONG ReleaseContext(SCARDCONTEXT context) = 0;
    virtual LONG ListReaders(SCARDCONTEXT context, const char* groups, char* readers,
                             DWORD* readersLen) = 0;
    virtual LONG GetStatusChange(SCARDCONTEXT context, DWORD timeoutMs, SCARD_READERSTATE* states,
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
