/*
 * Appends JSON to one growing string as the caller makes calls. Every value, key and opening
 * bracket first passes through BeforeValue, which decides from hasMember_ and afterKey_ whether a
 * comma is due. Strings and keys go through JsonString, which walks the text one UTF-8 sequence at
 * a time, so that the output stays well-formed whatever bytes come in.
 */
#include "JsonWriter.h"

namespace tokensim {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0 when there is none
// (stray continuation byte, overlong form, surrogate, beyond U+10FFFF, cut short).
std::size_t SequenceLength(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Needs a non-empty text; the loop in JsonString sees to that.
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms of ASCII characters.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After E0 a second byte below A0 would be an overlong form of a character under U+0800.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        // After ED a second byte above 9F would encode a surrogate, U+D800 to U+DFFF.
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 needs at least 90 to reach U+10000, and F4 at most 8F to stay within U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // Must come before the continuation bytes are read, or a sequence cut short would be read past
    // its end.
    if (text.size() < length) {
        return 0;
    }
    // Only the second byte has a narrowed range; the others are plain continuation bytes.
    if (byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

}  // namespace

std::string JsonString(std::string_view utf8) {
    std::string out = "\"";
    while (!utf8.empty()) {
        const std::size_t length = SequenceLength(utf8);
        if (length == 0) {
            out += kReplacement;
            // Skips one byte only, so a valid character right after a bad byte survives. A
            // cut-short E2 82 gives two replacement characters.
            utf8.remove_prefix(1);
            continue;
        }
        const char c = utf8[0];
        if (length > 1) {
            out.append(utf8.substr(0, length));
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            static constexpr char kDigits[] = "0123456789abcdef";
            out += "\\u00";
            out += kDigits[(c >> 4) & 0x0F];
            out += kDigits[c & 0x0F];
        } else {
            out += c;
        }
        utf8.remove_prefix(length);
    }
    out += '"';
    return out;
}

// A value right after its key takes no comma, since Key already placed the one for the pair. At
// the top level, with nothing open, no comma is written either.
void JsonWriter::BeforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!hasMember_.empty()) {
        if (hasMember_.back()) {
            text_ += ',';
        }
        hasMember_.back() = true;
    }
}

JsonWriter& JsonWriter::BeginObject() {
    BeforeValue();
    text_ += '{';
    // Pushed after BeforeValue, which has to mark the enclosing container and not the new one.
    hasMember_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::EndObject() {
    text_ += '}';
    // Needs a matching BeginObject, as pop_back on an empty vector is undefined. The parent's
    // entry was set when this object began, so the next sibling gets its comma.
    hasMember_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::BeginArray() {
    BeforeValue();
    text_ += '[';
    hasMember_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::EndArray() {
    text_ += ']';
    hasMember_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::Key(std::string_view name) {
    BeforeValue();
    text_ += JsonString(name);
    text_ += ':';
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::String(std::string_view utf8) {
    BeforeValue();
    text_ += JsonString(utf8);
    return *this;
}

JsonWriter& JsonWriter::Number(std::uint64_t value) {
    BeforeValue();
    text_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
    BeforeValue();
    text_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::Null() {
    BeforeValue();
    text_ += "null";
    return *this;
}

}  // namespace tokensim
