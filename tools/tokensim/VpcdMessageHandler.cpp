#include "VpcdMessageHandler.h"

#include <iostream>

namespace tokensim {

namespace {

enum ControlMessage : std::uint8_t {
    kPowerOff = 0x00,
    kPowerOn = 0x01,
    kReset = 0x02,
    kGetAtr = 0x04,
};

}  // namespace

std::optional<Bytes> VpcdMessageHandler::Handle(std::span<const std::uint8_t> message) {
    if (message.empty()) {
        std::cerr << "tokensim: ignoring an empty message from the reader\n";
        return std::nullopt;
    }
    if (message.size() > 1) {
        return card_.Process(message);
    }
    switch (message[0]) {
        case kPowerOff:
            card_.PowerOff();
            return std::nullopt;
        case kPowerOn:
            card_.PowerOn();
            return std::nullopt;
        case kReset:
            card_.Reset();
            return std::nullopt;
        case kGetAtr:
            return card_.Atr();
        default:
            // No command APDU is one byte long, and an answer the reader does not wait for
            // would be taken as the answer to its next message.
            std::cerr << "tokensim: ignoring unknown control message "
                      << static_cast<int>(message[0]) << "\n";
            return std::nullopt;
    }
}

}  // namespace tokensim
