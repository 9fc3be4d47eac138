#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Bytes.h"

namespace tokensim {

// A key or code slot. The try-counter byte holds the number of tries a correct code restores
// in its high half and the tries left in its low half; 00 tries left is a blocked key.
struct Key {
    Bytes value;
    std::uint8_t tryCounter = 0;

    int TriesLeft() const { return tryCounter & 0x0F; }
    int TryLimit() const { return tryCounter >> 4; }
    bool Blocked() const { return TriesLeft() == 0; }
};

// Access conditions of an elementary file as its tag 86 states them: byte 0 for reading,
// byte 1 for updating, the rest reserved.
using AccessConditions = std::array<std::uint8_t, 8>;
inline constexpr std::uint8_t kAccessAlways = 0x00;
inline constexpr std::uint8_t kAccessAdministrative = 0x40;

struct ElementaryFile {
    std::uint16_t fid = 0;
    Bytes content;
    AccessConditions access{};

    // Files 0001 to 001F double as short EF identifiers 1 to 31.
    std::optional<std::uint8_t> ShortId() const {
        if (fid >= 1 && fid <= 0x1F) {
            return static_cast<std::uint8_t>(fid);
        }
        return std::nullopt;
    }
};

// A fixed-size record an application keeps, written whole by one proprietary instruction
// (P1 P2 00 00, exactly its size of data) after the administrative password.
struct AppRecord {
    std::uint8_t ins = 0;
    Bytes bytes;
};

// The master file or an application (a DF selected by name).
struct DedicatedFile {
    // "MF" or the application's short name, e.g. "RSAD".
    std::string name;
    // The DF name an application is selected by; empty for the master file.
    Bytes aid;
    // False when the card was made without this application.
    bool present = true;
    std::vector<ElementaryFile> files;
    std::optional<AppRecord> record;
};

// Everything the card keeps across power cycles.
struct CardContents {
    // Index 0 is the master file, the applications follow.
    std::vector<DedicatedFile> dfs;
    std::map<std::uint8_t, Key> keys;
};

}  // namespace tokensim
