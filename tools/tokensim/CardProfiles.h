#pragma once

// The two simulated token models: what they hold when the simulator starts and the card-side
// details their command set leaves to the card.
//
// Both models run the same card operating system (CardOs):
// - Master file 3F00 with a card information file FF01 (16 bytes). Applications hang below
//   it and are selected by DF name. A file 0001 to 001F is also reachable by its short EF
//   identifier, so the counter file 0002 answers to short identifier 2 in its application.
// - Keys live in one table per card, whatever DF is current. A key write (80 F4 01 kid,
//   05, try-counter byte, key bytes) needs the administrative password presented since the
//   last reset (else 69 82) and the key's own length (else 6A 80).
// - Try-counter byte: high half = tries a correct code restores, low half = tries left.
//   VERIFY, CHANGE and UNBLOCK compare 8-byte code blocks; a wrong one takes a try and
//   answers 63 Cx (x tries left), a key at 0 tries answers 69 83 even to the right code.
//   The unblock code of PIN 05 is key 06.
// - Administrative password: 8 ASCII digits. Accepted: 90 00 and administrative rights until
//   the next reset or power-off. Refused (wrong, none configured, or the wrong-password
//   fault): 63 00, no try counter, and the rights are dropped.
// - Elementary files state their access conditions in tag 86: byte 0 read, byte 1 update,
//   00 always, 40 after the administrative password. A SELECT with Le 00 answers
//   62 L 80 02 <size> 86 08 <8 access bytes> 82 01 01 83 02 <fid>.
// - Counter file 0002: 8 bytes, 00 01, then two 16-bit counters low byte first at offsets
//   2 and 4 (initially 5 and 2), then 00 00.
// - Proprietary commands answer 6A 81 in a DF that has no use for them, 6A 86 for other
//   P1 P2, 67 00 for another length.
// - Application records (see AppRecord) keep the label: KT-521 in SG4145 (INS 46, 40 bytes:
//   8-byte record, then the 32 label bytes), KT-522 in DS2v0 (INS 58, 34 bytes: 00 00, then
//   the 32 label bytes). Initially the label is "Previous owner" filled with 00.
//
// KT-521 (ATR ... 00 00 00 07): applications RSAD (counter file, record INS 48 of 8 bytes),
// SG4145 (the label record, INS 46) and DATAau (record INS 46 of 4 bytes). The password goes
// with 80 48 4D 46 ("MF") in any DF, or with 80 46 00 00 while RSAD is current (older cards
// take it there). Keys 05 (PIN, 8 bytes), 06 (unblock code, 8), 09 (32) and 11
// (administrative key, 16).
// KT-522 (ATR ... 00 00 00 10): application DS2v0 with the counter file and file 0017
// (32 bytes, access 40 40: its control information carries 86 08 40 40); the password goes
// with 80 56 4D 4A ("MJ"); keys 05, 06 and 08 (administrative key, 16).
//
// Initial keys of both models: PIN "1111" (31 31 31 31 FF FF FF FF, try-counter byte 33),
// unblock code "12345678" (33), administrative key 00 11 22 ... FF (EE), key 09 32 x C3 (33).
// Serial numbers, unless --serial gives another: KT-521 05 21 00 00 00 01 23 45,
// KT-522 05 22 00 00 00 01 23 45.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Bytes.h"
#include "CardContents.h"
#include "Faults.h"

namespace tokensim {

enum class Model { kKt521, kKt522 };

// A command that presents the administrative card password.
struct PasswordCommand {
    std::uint8_t ins = 0;
    std::uint16_t p1p2 = 0;
    // Empty: in any DF; otherwise only while this DF is current.
    std::string onlyIn;
};

// Bytes inside a DF's record.
struct RecordPlace {
    std::string df;
    std::size_t offset = 0;
    std::size_t length = 0;
};

// Bytes inside an elementary file.
struct FilePlace {
    std::string df;
    std::uint16_t fid = 0;
    std::size_t offset = 0;
    std::size_t length = 0;
};

struct CardProfile {
    // "kt521" or "kt522".
    std::string name;
    Bytes atr;
    Bytes serial;
    std::vector<PasswordCommand> passwordCommands;
    // PIN key -> the key holding its unblock code.
    std::map<std::uint8_t, std::uint8_t> unblockCodeOf;
    RecordPlace label;
    FilePlace counters;
    // The file whose control information carries the security attribute marker.
    std::optional<FilePlace> markerFile;
    CardContents contents;
};

inline constexpr std::size_t kCounterBytes = 4;
inline constexpr std::size_t kSerialBytes = 8;

CardProfile MakeProfile(Model model);

// The application short names of a model, as --lack-app takes them.
std::vector<std::string> ApplicationNames(Model model);

// Makes the card lack applications and turns it into a debug card as the faults say.
// Throws std::invalid_argument for an application the model does not have.
void ApplyFaults(CardProfile& profile, const CardFaults& faults);

// Overwrites the two counters (4 bytes). Throws std::invalid_argument for another size.
void SetCounters(CardProfile& profile, std::span<const std::uint8_t> counters);

// Replaces the serial number (kSerialBytes). Throws std::invalid_argument for another size.
void SetSerial(CardProfile& profile, std::span<const std::uint8_t> serial);

// Index of the DF with this name in `contents.dfs`, if any.
std::optional<std::size_t> FindDf(const CardContents& contents, std::string_view name);

}  // namespace tokensim
