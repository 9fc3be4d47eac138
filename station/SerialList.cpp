/*
 * Reads lists of serial numbers and decides by them whether a token is taken. ReadSerialList loads
 * a whole file and hands its text to ParseSerialList, turning failures into a status with an error
 * number or line number. RefusalOf then looks a serial up in the resulting sets.
 */
#include "SerialList.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "HexText.h"

namespace {

constexpr std::string_view kBlanks = " \t\r\f\v";

std::optional<Serial> SerialOf(std::string_view text) {
    Serial serial{};
    if (!DecodeHex(text, serial)) {
        return std::nullopt;
    }
    return serial;
}

}  // namespace

ParsedSerialList ParseSerialList(std::string_view text) {
    ParsedSerialList parsed;
    int number = 0;
    while (!text.empty() || number == 0) {
        ++number;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        line = line.substr(0, line.find('#'));
        const std::size_t first = line.find_first_not_of(kBlanks);
        if (first == std::string_view::npos) {
            continue;
        }
        // For two spaces, 16 digits, a space and "\r", first is 2 and the last non-blank is 17, so
        // the length is 17 - 2 + 1 = 16.
        line = line.substr(first, line.find_last_not_of(kBlanks) - first + 1);
        const std::optional<Serial> serial = SerialOf(line);
        if (!serial) {
            parsed.badLine = number;
            // One bad line voids the whole list, so a caller never gets the serials read before
            // it.
            parsed.serials.clear();
            return parsed;
        }
        parsed.serials.insert(*serial);
    }
    return parsed;
}

SerialListFile ReadSerialList(const std::string& path) {
    SerialListFile file;
    std::error_code folder;
    // A folder opens as a file does, and reads as empty.
    if (std::filesystem::is_directory(path, folder)) {
        file.status = SerialListStatus::CannotRead;
        file.error = EISDIR;
        return file;
    }
    // Cleared so that an old error is not taken for this one; if opening fails without setting
    // errno, EIO stands in.
    errno = 0;
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        file.error = errno != 0 ? errno : EIO;
        file.status = errno == ENOENT ? SerialListStatus::NotFound : SerialListStatus::CannotRead;
        return file;
    }
    const std::string text{std::istreambuf_iterator<char>(stream),
                           std::istreambuf_iterator<char>()};
    if (stream.bad()) {
        file.error = errno != 0 ? errno : EIO;
        file.status = SerialListStatus::CannotRead;
        return file;
    }
    ParsedSerialList parsed = ParseSerialList(text);
    if (parsed.badLine) {
        file.status = SerialListStatus::Malformed;
        file.badLine = *parsed.badLine;
        return file;
    }
    file.serials = std::move(parsed.serials);
    return file;
}

std::optional<std::string> SerialLists::RefusalOf(const Serial& serial) const {
    if (denied.contains(serial)) {
        return kDeniedText;
    }
    // An allow list that is present but empty refuses every serial; only an absent one lets all
    // through.
    if (allowed && !allowed->contains(serial)) {
        return kNotAllowedText;
    }
    return std::nullopt;
}
