/*
 * Each override hands its arguments unchanged to the wrapped interface through Timed, which books
 * the call under its PC/SC function name and passes the return code back. Transmit also stores the
 * command bytes first. Counts, times and commands pile up over the object's life until Clear
 * empties them together. Nothing here locks, so callers on several threads must take turns.
 */
#include "RecordingPCSC.h"

#include "Wipe.h"

namespace kbench {

// The wrapped interface is held by reference, not owned, and must outlive this object.
RecordingPCSC::~RecordingPCSC() {
    Clear();
}

void RecordingPCSC::Clear() {
    // Iterating by reference wipes the stored buffers themselves. It must precede clear(), which
    // frees them and leaves their bytes out of reach.
    for (std::vector<uint8_t>& command : commands) {
        SecureWipe(command.data(), command.size());
    }
    commands.clear();
    callTimes.clear();
}

template <typename Call>
LONG RecordingPCSC::Timed(const char* name, Call call) {
    const auto start = std::chrono::steady_clock::now();
    const LONG rc = call();
    // The first call under a name creates a zeroed entry. Failed calls count too, since rc is not
    // examined.
    CallTime& time = callTimes[name];
    ++time.calls;
    time.spent += std::chrono::steady_clock::now() - start;
    return rc;
}

LONG RecordingPCSC::EstablishContext(DWORD scope, SCARDCONTEXT* context) {
    return Timed("SCardEstablishContext", [&] { return inner.EstablishContext(scope, context); });
}
LONG RecordingPCSC::ReleaseContext(SCARDCONTEXT context) {
    return Timed("SCardReleaseContext", [&] { return inner.ReleaseContext(context); });
}
LONG RecordingPCSC::ListReaders(SCARDCONTEXT context, const char* groups, char* readers,
                                DWORD* readersLen) {
    return Timed("SCardListReaders",
                 [&] { return inner.ListReaders(context, groups, readers, readersLen); });
}
LONG RecordingPCSC::GetStatusChange(SCARDCONTEXT context, DWORD timeoutMs,
                                    SCARD_READERSTATE* states, DWORD count) {
    // The wait for a card event, up to timeoutMs, counts as time spent in the call.
    return Timed("SCardGetStatusChange",
                 [&] { return inner.GetStatusChange(context, timeoutMs, states, count); });
}
LONG RecordingPCSC::Cancel(SCARDCONTEXT context) {
    return Timed("SCardCancel", [&] { return inner.Cancel(context); });
}
LONG RecordingPCSC::Connect(SCARDCONTEXT context, const char* reader, DWORD shareMode,
                            DWORD preferredProtocols, SCARDHANDLE* card, DWORD* activeProtocol) {
    return Timed("SCardConnect", [&] {
        return inner.Connect(context, reader, shareMode, preferredProtocols, card, activeProtocol);
    });
}
LONG RecordingPCSC::Reconnect(SCARDHANDLE card, DWORD shareMode, DWORD preferredProtocols,
                              DWORD initialization, DWORD* activeProtocol) {
    return Timed("SCardReconnect", [&] {
        return inner.Reconnect(card, shareMode, preferredProtocols, initialization, activeProtocol);
    });
}
LONG RecordingPCSC::Disconnect(SCARDHANDLE card, DWORD disposition) {
    return Timed("SCardDisconnect", [&] { return inner.Disconnect(card, disposition); });
}
LONG RecordingPCSC::Status(SCARDHANDLE card, char* readerNames, DWORD* readerLen, DWORD* state,
                           DWORD* protocol, BYTE* atr, DWORD* atrLen) {
    return Timed("SCardStatus", [&] {
        return inner.Status(card, readerNames, readerLen, state, protocol, atr, atrLen);
    });
}
LONG RecordingPCSC::BeginTransaction(SCARDHANDLE card) {
    return Timed("SCardBeginTransaction", [&] { return inner.BeginTransaction(card); });
}
LONG RecordingPCSC::EndTransaction(SCARDHANDLE card, DWORD disposition) {
    return Timed("SCardEndTransaction", [&] { return inner.EndTransaction(card, disposition); });
}
LONG RecordingPCSC::Transmit(SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci, const BYTE* send,
                             DWORD sendLen, SCARD_IO_REQUEST* recvPci, BYTE* recv, DWORD* recvLen) {
    // Copied before forwarding, so a failed command is kept too, and outside Timed, so copying is
    // not charged to the call. A pause after the third command therefore sees a size of 3, which
    // Replay matches after index 2.
    commands.emplace_back(send, send + sendLen);
    return Timed("SCardTransmit", [&] {
        return inner.Transmit(card, sendPci, send, sendLen, recvPci, recv, recvLen);
    });
}
// Bytes sent this way are timed but not added to commands, so a replay does not repeat them.
LONG RecordingPCSC::Control(SCARDHANDLE card, DWORD controlCode, const void* in, DWORD inLen,
                            void* out, DWORD outLen, DWORD* returned) {
    return Timed("SCardControl", [&] {
        return inner.Control(card, controlCode, in, inLen, out, outLen, returned);
    });
}
LONG RecordingPCSC::GetAttrib(SCARDHANDLE card, DWORD attrId, BYTE* attr, DWORD* attrLen) {
    return Timed("SCardGetAttrib", [&] { return inner.GetAttrib(card, attrId, attr, attrLen); });
}

}  // namespace kbench
