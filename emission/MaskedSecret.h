#pragma once
// A short secret (a PIN, an unblock code, a key, the card password) as the
// program keeps it while it waits: never in plain bytes. The bytes are XORed
// with a pad from the operating system's random source; pad and masked bytes
// live in two separate allocations, so that no single stretch of memory (or a
// dump of it) holds the secret. Only its length is kept in plain.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class MaskedSecret {
  public:
    // Throws SystemRandomError (a std::runtime_error) when the system gives
    // no random bytes.
    explicit MaskedSecret(std::span<const uint8_t> bytes);
    explicit MaskedSecret(std::string_view text);
    ~MaskedSecret();
    MaskedSecret(const MaskedSecret&) = delete;
    MaskedSecret& operator=(const MaskedSecret&) = delete;

    std::size_t Size() const { return masked_.size(); }

    // The secret written straight into `target`, which holds Size() bytes: no
    // temporary carries it on the way.
    void UnmaskInto(std::span<uint8_t> target) const;
    // `text` becomes the secret, in its own buffer; what it held is wiped first.
    void UnmaskInto(std::string& text) const;

    // What this object holds, for tests that look for plain bytes in it.
    std::span<const uint8_t> MaskedBytes() const { return masked_; }
    std::span<const uint8_t> PadBytes() const { return pad_; }

  private:
    std::vector<uint8_t> pad_;
    std::vector<uint8_t> masked_;
};
