#pragma once

#include <winscard.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

// A failed PC/SC call: the text names the call and the code; Code() gives the code.
class PcscError : public std::runtime_error {
  public:
    PcscError(const std::string& call, LONG code);
    LONG Code() const { return code_; }

  private:
    LONG code_;
};

// One PC/SC context of the bench's own, released at the end.
class PcscContext {
  public:
    // Throws PcscError (SCARD_E_NO_SERVICE when pcscd does not run).
    PcscContext();
    PcscContext(const PcscContext&) = delete;
    PcscContext& operator=(const PcscContext&) = delete;
    ~PcscContext();

    SCARDCONTEXT Get() const { return context_; }

  private:
    SCARDCONTEXT context_ = 0;
};

// The readers pcscd knows now, in its order, from a fresh context. Empty when there is none.
// Throws PcscError on other failures.
std::vector<std::string> ListReaders();

// Waits (blocking in SCardGetStatusChange, from a fresh context) until the reader shows a
// card (`present`) or shows it empty (`!present`), at most `timeoutMs` in all. True when the
// state was reached, false on time-out. Throws PcscError on other failures.
bool WaitForCard(const std::string& reader, bool present, int timeoutMs = 5000);

// The ATR of the card in the reader as the reader state reports it; empty when no card is
// there. Throws PcscError on failure.
std::vector<std::uint8_t> ReaderAtr(const std::string& reader);

}  // namespace bench
