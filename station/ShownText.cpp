#include "ShownText.h"

#include <cstdint>

#include "EntryRules.h"

namespace {

void AppendEscaped(std::string& out, const char* prefix, unsigned value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += prefix;
    out += kDigits[(value >> 4) & 0x0F];
    out += kDigits[value & 0x0F];
}

}  // namespace

std::string ShownText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const std::optional<char32_t> c = NextCodePoint(text, pos);
        if (!c) {
            // No UTF-8: the byte alone, and on from the next one.
            AppendEscaped(out, "\\x", static_cast<uint8_t>(text[start]));
            pos = start + 1;
        } else if (*c < 0x20 || *c == 0x7F) {
            AppendEscaped(out, "\\x", *c);
        } else if (*c >= 0x80 && *c <= 0x9F) {
            // CSI (U+009B) among them starts an escape sequence on terminals
            // that take 8-bit controls.
            AppendEscaped(out, "\\u00", *c);
        } else if (*c == '\\') {
            out += "\\\\";
        } else {
            out.append(text.substr(start, pos - start));
        }
    }
    return out;
}
