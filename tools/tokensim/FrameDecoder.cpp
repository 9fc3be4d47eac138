/*
 * Converts between a byte stream and length-prefixed frames. Feed alternates between collecting
 * the 2 header bytes and the payload they announce, and keeps its place in the members, so a frame
 * may be split anywhere between calls. EncodeFrame builds the same layout for sending and shares
 * no state with the decoder.
 */
#include "FrameDecoder.h"

#include <algorithm>
#include <stdexcept>

namespace tokensim {

void FrameDecoder::Feed(std::span<const std::uint8_t> data, std::vector<Bytes>& frames) {
    while (!data.empty()) {
        if (!inPayload_) {
            header_[headerFill_++] = data.front();
            data = data.subspan(1);
            if (headerFill_ < header_.size()) {
                continue;
            }
            headerFill_ = 0;
            // High byte first: a header of 01 02 announces 258 payload bytes.
            payloadSize_ = static_cast<std::size_t>(header_[0]) << 8 | header_[1];
            payload_.clear();
            payload_.reserve(payloadSize_);
            inPayload_ = true;
        }
        const std::size_t take = std::min(payloadSize_ - payload_.size(), data.size());
        payload_.insert(payload_.end(), data.begin(), data.begin() + static_cast<long>(take));
        data = data.subspan(take);
        // Tested in the same pass as the header, so a length of 00 00 yields an empty frame at
        // once, even when no data is left.
        if (payload_.size() == payloadSize_) {
            frames.push_back(std::move(payload_));
            payload_ = Bytes();
            inPayload_ = false;
        }
    }
}

Bytes EncodeFrame(std::span<const std::uint8_t> payload) {
    if (payload.size() > kMaxFramePayload) {
        throw std::length_error("a vpcd frame carries at most 65535 bytes");
    }
    // Sized once and filled in place: no reallocation between the header and
    // the payload, which is also what lets an optimizing build see the copy's bounds.
    Bytes frame(payload.size() + 2);
    frame[0] = static_cast<std::uint8_t>(payload.size() >> 8);
    frame[1] = static_cast<std::uint8_t>(payload.size() & 0xFF);
    std::copy(payload.begin(), payload.end(), frame.begin() + 2);
    return frame;
}

}  // namespace tokensim
