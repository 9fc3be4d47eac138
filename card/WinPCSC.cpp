/*
 * Forwards each PC/SC call of the interface to the platform library and hands its result code back
 * unchanged, so retries and error handling are left to the callers. Callers reach the one
 * stateless object through RealPCSC(). Calls that carry text or reader states go through a macro
 * that picks the 8-bit variant.
 */
#include "WinPCSC.h"

// Windows has two sets of the calls that pass text, ...A for 8-bit text and
// ...W for UTF-16, and maps the plain names by UNICODE. Reader names are 8-bit
// text here on every platform.
#ifdef _WIN32
#define KTINIT_SCARD_A(name) name##A
#else
// Elsewhere the plain names already take 8-bit text: SCardConnect stays as it is here and becomes
// SCardConnectA on Windows.
#define KTINIT_SCARD_A(name) name
#endif

namespace pcsc {
namespace {

class PlatformPCSC final : public WinPCSC {
  public:
    LONG EstablishContext(DWORD scope, SCARDCONTEXT* context) override {
        // The two null arguments are reserved by the PC/SC API.
        return SCardEstablishContext(scope, nullptr, nullptr, context);
    }
    LONG ReleaseContext(SCARDCONTEXT context) override { return SCardReleaseContext(context); }
    // A null `readers` asks only for the needed length. Otherwise `readersLen` carries the
    // buffer's size in and the length used out, and the names come back to back, each ended by a
    // NUL, with one more NUL after the last.
    LONG ListReaders(SCARDCONTEXT context, const char* groups, char* readers,
                     DWORD* readersLen) override {
        return KTINIT_SCARD_A(SCardListReaders)(context, groups, readers, readersLen);
    }
    // Blocks until a state differs from the one passed in, the time runs out, or Cancel() on the
    // same context ends it from another thread.
    LONG GetStatusChange(SCARDCONTEXT context, DWORD timeoutMs, ReaderState* states,
                         DWORD count) override {
        return KTINIT_SCARD_A(SCardGetStatusChange)(context, timeoutMs, states, count);
    }
    LONG Cancel(SCARDCONTEXT context) override { return SCardCancel(context); }
    LONG Connect(SCARDCONTEXT context, const char* reader, DWORD shareMode,
                 DWORD preferredProtocols, SCARDHANDLE* card, DWORD* activeProtocol) override {
        return KTINIT_SCARD_A(SCardConnect)(context, reader, shareMode, preferredProtocols, card,
                                            activeProtocol);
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
        return KTINIT_SCARD_A(SCardStatus)(card, readerNames, readerLen, state, protocol, atr,
                                           atrLen);
    }
    LONG BeginTransaction(SCARDHANDLE card) override { return SCardBeginTransaction(card); }
    LONG EndTransaction(SCARDHANDLE card, DWORD disposition) override {
        return SCardEndTransaction(card, disposition);
    }
    // `recvLen` must hold the size of `recv` on entry; on success it is the length of the answer,
    // the two status bytes included.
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
    // Built on the first call; the language makes that initialization happen once even when
    // threads race for it.
    static PlatformPCSC instance;
    return instance;
}

}  // namespace pcsc
