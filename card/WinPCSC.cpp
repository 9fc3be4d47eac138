#include "WinPCSC.h"

namespace pcsc {
namespace {

class PlatformPCSC final : public WinPCSC {
  public:
    LONG EstablishContext(DWORD scope, SCARDCONTEXT* context) override {
        return SCardEstablishContext(scope, nullptr, nullptr, context);
    }
    LONG ReleaseContext(SCARDCONTEXT context) override { return SCardReleaseContext(context); }
    LONG ListReaders(SCARDCONTEXT context, const char* groups, char* readers,
                     DWORD* readersLen) override {
        return SCardListReaders(context, groups, readers, readersLen);
    }
    LONG GetStatusChange(SCARDCONTEXT context, DWORD timeoutMs, SCARD_READERSTATE* states,
                         DWORD count) override {
        return SCardGetStatusChange(context, timeoutMs, states, count);
    }
    LONG Cancel(SCARDCONTEXT context) override { return SCardCancel(context); }
    LONG Connect(SCARDCONTEXT context, const char* reader, DWORD shareMode,
                 DWORD preferredProtocols, SCARDHANDLE* card, DWORD* activeProtocol) override {
        return SCardConnect(context, reader, shareMode, preferredProtocols, card, activeProtocol);
    }
    LONG Reconnect(SCARDHANDLE card, DWORD shareMode, DWORD preferredProtocols,
                   DWORD initialization, DWORD* activeProtocol) override {
        return SCardReconnect(card, shareMode, preferredProtocols, initialization, activeProtocol);
    }
    LONG Disconnect(SCARDHANDLE card, DWORD disposition) override {
        return SCardDisconnect(card, disposition);
    }
    LONG Status(SCARDHANDLE card, char* readerNames, DWORD* readerLen, DWORD* state,
                DWORD* protocol, BYTE* atr, DWORD* atrLen) override {
        return SCardStatus(card, readerNames, readerLen, state, protocol, atr, atrLen);
    }
    LONG BeginTransaction(SCARDHANDLE card) override { return SCardBeginTransaction(card); }
    LONG EndTransaction(SCARDHANDLE card, DWORD disposition) override {
        return SCardEndTransaction(card, disposition);
    }
    LONG Transmit(SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci, const BYTE* send,
                  DWORD sendLen, SCARD_IO_REQUEST* recvPci, BYTE* recv, DWORD* recvLen) override {
        return SCardTransmit(card, sendPci, send, sendLen, recvPci, recv, recvLen);
    }
    LONG Control(SCARDHANDLE card, DWORD controlCode, const void* in, DWORD inLen, void* out,
                 DWORD outLen, DWORD* returned) override {
        return SCardControl(card, controlCode, in, inLen, out, outLen, returned);
    }
    LONG GetAttrib(SCARDHANDLE card, DWORD attrId, BYTE* attr, DWORD* attrLen) override {
        return SCardGetAttrib(card, attrId, attr, attrLen);
    }
};

}  // namespace

WinPCSC& RealPCSC() {
    static PlatformPCSC instance;
    return instance;
}

}  // namespace pcsc
