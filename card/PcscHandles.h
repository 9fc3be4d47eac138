#pragma once
// Owners of the two PC/SC handles the card layer holds: a context and a card
// connection. Each gives its handle back to the service when it goes (the
// context released, the connection closed leaving the card as it is) and when
// another handle is moved into it. Not copyable; moving hands the handle over
// and leaves the source holding none. The value 0 means none, as in PC/SC.

#include "WinPCSC.h"

namespace pcsc {

class Context {
  public:
    explicit Context(WinPCSC& pcscApi) : api(&pcscApi) {}
    ~Context() { Release(); }
    Context(Context&& other) noexcept;
    Context& operator=(Context&& other) noexcept;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Releases the context held, then establishes one of `scope`. On failure
    // none is held, whatever value the service wrote back, and the service's
    // code is returned.
    LONG Establish(DWORD scope);
    // SCardReleaseContext when a context is held; its result is not looked at.
    void Release();

    SCARDCONTEXT Get() const { return handle; }
    bool Held() const { return handle != 0; }

  private:
    WinPCSC* api;
    SCARDCONTEXT handle = 0;
};

class Connection {
  public:
    // Takes over `card`, an open connection or 0.
    explicit Connection(WinPCSC& pcscApi, SCARDHANDLE card = 0) : api(&pcscApi), handle(card) {}
    ~Connection() { Close(SCARD_LEAVE_CARD); }
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // SCardDisconnect with `disposition` when a connection is held; its result
    // is not looked at: the handle is gone either way.
    void Close(DWORD disposition);

    SCARDHANDLE Get() const { return handle; }
    bool Held() const { return handle != 0; }

  private:
    WinPCSC* api;
    SCARDHANDLE handle = 0;
};

}  // namespace pcsc
