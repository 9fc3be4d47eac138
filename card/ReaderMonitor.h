#pragma once
// TReaderMonitor: waits for PC/SC readers to come and go. Meant for one worker
// thread: it keeps its own context, blocks in a bounded state query on the
// service's plug-and-play notification reader, and after every return lists the
// readers again. When the service stops or restarts (SCARD_E_NO_SERVICE,
// SCARD_F_COMM_ERROR) it drops its context and establishes a new one, retrying
// calmly while the service is away.

#include <optional>
#include <string>
#include <vector>

#include "WatchedContext.h"
#include "WinPCSC.h"

class TReaderMonitor {
  public:
    explicit TReaderMonitor(pcsc::WinPCSC& api = pcsc::RealPCSC());
    TReaderMonitor(const TReaderMonitor&) = delete;
    TReaderMonitor& operator=(const TReaderMonitor&) = delete;

    // Blocks for at most about `timeoutMs`, then answers whether the reader list
    // differs from the one seen by the previous call (the first call compares
    // with an empty list). Returns false at once after Stop().
    bool WaitForChange(unsigned timeoutMs);
    // Lists the readers at once, without waiting, as the list the next
    // WaitForChange compares with. Call it before handing the monitor to its
    // thread, so that a change right after the caller's own listing is seen.
    void Prime();
    // The reader names as last listed, in the service's order.
    const std::vector<std::string>& Readers() const { return readers; }

    // Callable from any thread: wakes a blocked WaitForChange and makes every
    // later call return false at once.
    void Stop();
    bool Stopped() const { return context.Stopped(); }

  private:
    pcsc::WinPCSC& api;
    WatchedContext context{api};
    DWORD pnpState = 0;
    // The context generation pnpState came from.
    unsigned pnpGeneration = 0;
    std::vector<std::string> readers;

    // One bounded wait on the plug-and-play notification reader.
    LONG WaitOnNotification(unsigned timeoutMs);
    // The current reader names (empty while the service is away), or nothing
    // when the list could not be read this time.
    std::optional<std::vector<std::string>> ListReaders();
};
