#pragma once
// The serial lists a station takes tokens by: an allow list (a delivery list
// of the manufacturer: only these) and a deny list (never these). A list file
// holds one serial number a line, 16 hex digits in either case; "#" starts a
// comment, to the line's end; blank lines are passed over.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

using Serial = std::array<uint8_t, 8>;

// The serials of a list's text, or the number (from 1) of its first line that
// is neither blank, a comment nor a serial number.
struct ParsedSerialList {
    std::set<Serial> serials;
    std::optional<int> badLine;
};
ParsedSerialList ParseSerialList(std::string_view text);

enum class SerialListStatus { Read, NotFound, CannotRead, Malformed };

struct SerialListFile {
    SerialListStatus status = SerialListStatus::Read;
    std::set<Serial> serials;
    // Malformed: the first bad line.
    int badLine = 0;
    // NotFound, CannotRead: the system's error number.
    int error = 0;
};
SerialListFile ReadSerialList(const std::string& path);

// The record's reasons for a token a list refused.
inline constexpr char kNotAllowedText[] =
    "Серійного номера носія немає у списку дозволених (--allow-serials)";
inline constexpr char kDeniedText[] =
    "Серійний номер носія є у списку заборонених (--deny-serials)";

struct SerialLists {
    // Without an allow list every serial not denied is taken.
    std::optional<std::set<Serial>> allowed;
    std::set<Serial> denied;

    // Why the lists refuse the token of `serial`; nothing when they take it.
    // A serial on both lists is denied.
    std::optional<std::string> RefusalOf(const Serial& serial) const;
};
