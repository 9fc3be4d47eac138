#pragma once
// The PC/SC context of a thread that watches the readers, and the ways
// another thread reaches it. The watching thread establishes the context when
// it needs one (failing calmly while the service is away), drops it when the
// service is lost, and lists the readers through it; any other thread may
// wake it: a blocking call on the context is cancelled and a pause ends
// early. Stop() is a wake that stays.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "PcscHandles.h"
#include "WinPCSC.h"

struct ReaderListing {
    enum class Outcome {
        Listed,
        // The service is not there, or was lost and the context dropped.
        ServiceAway,
        // Neither a list nor a lost service; `result` is the service's answer.
        Unreadable,
    };
    Outcome outcome = Outcome::Listed;
    // Listed: the reader names in the service's order.
    std::vector<std::string> names;
    LONG result = SCARD_S_SUCCESS;
};

class WatchedContext {
  public:
    explicit WatchedContext(pcsc::WinPCSC& api);
    WatchedContext(const WatchedContext&) = delete;
    WatchedContext& operator=(const WatchedContext&) = delete;

    // Establishes a context unless one is held; false while the service is
    // away.
    bool Ensure();
    void Drop();
    SCARDCONTEXT Get() const { return context.Get(); }
    // Counts the contexts established: a state an earlier one gave was
    // counted by another life of the service, and a new context knows nothing
    // of the reader count.
    unsigned Generation() const { return generation; }

    // The reader list, asked again when it grew between the size query and
    // the fill. A lost service drops the context.
    ReaderListing ListReaders();

    // From any thread: the blocking call in progress is cancelled, or else
    // the next pause (or TakeWake) sees the wake.
    void Wake();
    // From any thread: a wake for good.
    void Stop();
    bool Stopped() const { return stopped; }
    // Whether a wake came since the last one taken; takes it.
    bool TakeWake() { return woken.exchange(false); }
    // Sleeps up to `timeoutMs`; a wake (taken) or Stop() cuts it short.
    void Pause(unsigned timeoutMs);

  private:
    void Interrupt();

    pcsc::WinPCSC& api;
    std::mutex mutex;  // guards the context against Wake() from another thread
    std::condition_variable wake;
    pcsc::Context context{api};
    std::atomic<bool> woken{false};
    std::atomic<bool> stopped{false};
    unsigned generation = 0;
};
