#include "EntryRules.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace {

struct CodePointRange {
    char32_t first;
    char32_t last;
};

// What is not shown as a character of its own: the controls (Cc), the format
// characters (Cf: soft hyphen, zero-width characters, direction marks that
// reorder the text on screen while the bytes keep their order, tags), and the
// line and paragraph separators (Zl, Zp), as Unicode 14.0 has them, the
// version of the toolkit the window is built with (a unit test holds the
// table against it).
constexpr std::array kHiddenRanges{
    CodePointRange{0x0000, 0x001F},   CodePointRange{0x007F, 0x009F},
    CodePointRange{0x00AD, 0x00AD},   CodePointRange{0x0600, 0x0605},
    CodePointRange{0x061C, 0x061C},   CodePointRange{0x06DD, 0x06DD},
    CodePointRange{0x070F, 0x070F},   CodePointRange{0x0890, 0x0891},
    CodePointRange{0x08E2, 0x08E2},   CodePointRange{0x180E, 0x180E},
    CodePointRange{0x200B, 0x200F},   CodePointRange{0x2028, 0x202E},
    CodePointRange{0x2060, 0x2064},   CodePointRange{0x2066, 0x206F},
    CodePointRange{0xFEFF, 0xFEFF},   CodePointRange{0xFFF9, 0xFFFB},
    CodePointRange{0x110BD, 0x110BD}, CodePointRange{0x110CD, 0x110CD},
    CodePointRange{0x13430, 0x13438}, CodePointRange{0x1BCA0, 0x1BCA3},
    CodePointRange{0x1D173, 0x1D17A}, CodePointRange{0xE0001, 0xE0001},
    CodePointRange{0xE0020, 0xE007F},
};

// The object replacement character stands for something that is not there;
// noncharacters are never text.
bool IsPlaceholderOrNoncharacter(char32_t c) {
    return c == 0xFFFC || (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

bool IsHidden(char32_t c) {
    return IsPlaceholderOrNoncharacter(c) ||
           std::any_of(kHiddenRanges.begin(), kHiddenRanges.end(),
                       [c](const CodePointRange& r) { return c >= r.first && c <= r.last; });
}

}  // namespace

std::optional<char32_t> NextCodePoint(std::string_view text, std::size_t& pos) {
    const auto lead = static_cast<uint8_t>(text[pos]);
    std::size_t length = 0;
    char32_t c = 0;
    char32_t lowest = 0;
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
        lowest = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() - pos < length) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<uint8_t>(text[pos + i]);
        if ((next & 0xC0) != 0x80) {
            return std::nullopt;
        }
        c = (c << 6) | (next & 0x3F);
    }
    if (c < lowest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return std::nullopt;
    }
    pos += length;
    return c;
}

bool IsCardCodeText(std::string_view code) {
    return std::all_of(code.begin(), code.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

bool HasSpaceAtEnds(std::string_view code) {
    return !code.empty() && (code.front() == ' ' || code.back() == ' ');
}

bool LabelHasHiddenCharacter(std::string_view label) {
    std::size_t pos = 0;
    while (pos < label.size()) {
        const std::optional<char32_t> c = NextCodePoint(label, pos);
        if (!c || IsHidden(*c)) {
            return true;
        }
    }
    return false;
}
