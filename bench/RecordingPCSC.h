#pragma once
// A PC/SC interface that forwards every call to the platform, keeps a copy of
// each command sent with Transmit, so that a benchmark can replay exactly the
// round trips of a run without the program around them, and adds up the time
// spent in each kind of call. The copies may hold codes: Clear wipes them, and
// so does the destructor.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "WinPCSC.h"

namespace kbench {

class RecordingPCSC final : public pcsc::WinPCSC {
  public:
    explicit RecordingPCSC(pcsc::WinPCSC& inner = pcsc::RealPCSC()) : inner(inner) {}
    ~RecordingPCSC() override;
    RecordingPCSC(const RecordingPCSC&) = delete;
    RecordingPCSC& operator=(const RecordingPCSC&) = delete;

    struct CallTime {
        int calls = 0;
        std::chrono::nanoseconds spent{0};
    };

    const std::vector<std::vector<uint8_t>>& Commands() const { return commands; }
    // By PC/SC function name.
    const std::map<std::string, CallTime>& CallTimes() const { return callTimes; }
    void Clear();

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
    template <typename Call>
    LONG Timed(const char* name, Call call);

    pcsc::WinPCSC& inner;
    std::map<std::string, CallTime> callTimes;
    std::vector<std::vector<uint8_t>> commands;
};

}  // namespace kbench
