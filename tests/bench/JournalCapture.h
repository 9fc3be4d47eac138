#pragma once
// The system journal as a test sees it: a listener on the journal's socket in the test's own
// namespace (hermetic.sh makes /run/systemd/journal private), reading the entries the programs
// it starts send there in the journal's native protocol.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace bench {

// One entry: its fields in the order sent. A value may be any bytes.
using JournalEntry = std::vector<std::pair<std::string, std::string>>;

// The value of the entry's first field `name`, if it has one.
std::optional<std::string> FieldOf(const JournalEntry& entry, const std::string& name);

// One datagram of the native protocol: "NAME=value\n" for a value without a newline; "NAME\n",
// a 64-bit little-endian length, the bytes and "\n" for one with. Throws std::runtime_error for
// anything else.
JournalEntry ParseJournalEntry(std::string_view data);

class JournalCapture {
  public:
    // Binds /run/systemd/journal/socket, writable by every user as the journal's own is.
    // Throws std::runtime_error when not on the bench or when it cannot listen.
    JournalCapture();
    ~JournalCapture();
    JournalCapture(const JournalCapture&) = delete;
    JournalCapture& operator=(const JournalCapture&) = delete;

    // Every entry received so far, including those still queued on the socket: an entry whose
    // sender has returned is in it. Throws std::runtime_error for an entry that is not in the
    // native protocol.
    std::vector<JournalEntry> Entries();

  private:
    // Reads whatever is queued, without waiting. Called with `mutex` held.
    void Drain();

    int socket_ = -1;
    std::mutex mutex_;
    std::vector<JournalEntry> entries_;
    // What ended the reader, if anything did.
    std::string error_;
    std::atomic<bool> stop_{false};
    // Keeps the socket's queue short while a long run sends many entries.
    std::thread reader_;
};

}  // namespace bench
