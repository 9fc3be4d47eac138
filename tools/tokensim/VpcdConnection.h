#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Bytes.h"
#include "FrameDecoder.h"
#include "UniqueFd.h"

namespace tokensim {

// The TCP session with one vpcd reader slot. While it is open the card is in the reader.
class VpcdConnection {
  public:
    // Throws std::runtime_error with the reason when the reader does not accept.
    VpcdConnection(const std::string& host, std::uint16_t port);

    int Fd() const { return socket_.Get(); }

    enum class ReadResult { kOpen, kClosed };

    // Reads what has arrived without waiting for more and appends complete frames' payloads.
    // kClosed when the reader closed the session or it failed.
    ReadResult ReadFrames(std::vector<Bytes>& payloads);

    // Sends one frame whole. False when the session failed.
    bool Send(std::span<const std::uint8_t> payload);

  private:
    UniqueFd socket_;
    FrameDecoder decoder_;
};

}  // namespace tokensim
