#include "SecretSource.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include "ExitStatus.h"
#include "SecretInput.h"
#include "Translation.h"
#include "Wipe.h"

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::optional<int> ParseFd(std::string_view digits) {
    int fd = -1;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || fd < 0) {
        return std::nullopt;
    }
    return fd;
}

// A name a shell gives a variable: a value (8 digits, a path) never is one.
bool IsVariableName(std::string_view name) {
    const auto letter = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    };
    return !name.empty() && letter(name.front()) &&
           std::all_of(name.begin(), name.end(),
                       [&letter](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

}  // namespace

SecretSource ParseCodeSource(std::string_view text, bool noneOrRandom, std::string_view option) {
    SecretSource source;
    source.option = std::string(option);
    if (text == "prompt") {
        source.kind = SecretSource::Kind::Prompt;
        return source;
    }
    if (noneOrRandom && text == "none") {
        source.kind = SecretSource::Kind::None;
        return source;
    }
    if (noneOrRandom && text == "random") {
        source.kind = SecretSource::Kind::Random;
        return source;
    }
    if (StartsWith(text, "fd:")) {
        if (const std::optional<int> fd = ParseFd(text.substr(3))) {
#ifdef _WIN32
            // Windows hands a program no descriptors but its standard ones,
            // and of those only standard input is read.
            if (*fd != 0) {
                throw CliError(
                    ExitStatus::Usage,
                    Tr("On Windows only fd:0 (standard input) can be given as a descriptor"));
            }
#endif
            source.kind = SecretSource::Kind::Fd;
            source.fd = *fd;
            return source;
        }
    } else if (StartsWith(text, "file:") && text.size() > 5) {
        source.kind = SecretSource::Kind::File;
        source.name = std::string(text.substr(5));
        return source;
    }
    // Not repeated: what stands there may be the code itself, given in place
    // of its source.
    throw CliError(
        ExitStatus::Usage,
        noneOrRandom
            ? TrFormat("Unknown source for %s: none, random, prompt, fd:N or "
                       "file:PATH is needed",
                       {option})
            : TrFormat("Unknown source for %s: prompt, fd:N or file:PATH is needed", {option}));
}

SecretSource ParsePasswordSource(std::string_view text) {
    SecretSource source;
    source.option = "--card-password";
    if (StartsWith(text, "env:")) {
        if (!IsVariableName(text.substr(4))) {
            // Not repeated: what stands after env: may be the password.
            throw CliError(ExitStatus::Usage,
                           Tr("--card-password: env: needs an environment variable's name "
                              "(Latin letters, digits and _, not a digit first)"));
        }
        source.kind = SecretSource::Kind::Variable;
        source.name = std::string(text.substr(4));
        return source;
    }
    if (StartsWith(text, "file:") && text.size() > 5) {
        source.kind = SecretSource::Kind::File;
        source.name = std::string(text.substr(5));
        return source;
    }
    // Not repeated: it may be the password itself.
    throw CliError(ExitStatus::Usage,
                   Tr("Unknown source for --card-password: env:VARIABLE or file:PATH is needed"));
}

namespace {

// Raises CliError (bad input) when `size` bytes are more than a source may
// hold, with `buffer` wiped.
void CheckSize(SecretInputBuffer& buffer, std::size_t size, const std::string& what,
               const std::string& option) {
    if (size > kMaxSecretInput) {
        SecureWipe(buffer);
        throw CliError(ExitStatus::BadInput, TrFormat("%s from %s: too much data", {what, option}));
    }
}

std::size_t ReadSource(const SecretSource& source, SecretInputBuffer& buffer,
                       const std::string& what) {
    const std::size_t size = source.kind == SecretSource::Kind::File
                                 ? ReadFileInput(source.name, buffer, source.option)
                                 : ReadDescriptorInput(source.fd, buffer, source.option);
    CheckSize(buffer, size, what, source.option);
    return size;
}

// The first line of the `size` bytes of `buffer`, as ReadFirstLine tells.
std::string FirstLine(SecretInputBuffer& buffer, std::size_t size, const std::string& what,
                      const std::string& option) {
    const std::string_view all(buffer.data(), size);
    std::size_t lineEnd = all.find('\n');
    std::size_t rest = lineEnd == std::string_view::npos ? size : lineEnd + 1;
    if (lineEnd == std::string_view::npos) {
        lineEnd = size;
    }
    if (lineEnd > 0 && all[lineEnd - 1] == '\r') {
        --lineEnd;
    }
    // Empty lines after the first are what an editor leaves; anything else is
    // a second value, and which of them is meant cannot be told.
    if (all.substr(rest).find_first_not_of("\r\n") != std::string_view::npos) {
        SecureWipe(buffer);
        throw CliError(ExitStatus::BadInput,
                       TrFormat("%s from %s must be one line with nothing else", {what, option}));
    }
    std::string line;
    // Reserved first, so that no growth leaves a copy behind.
    line.reserve(kMaxSecretInput);
    line.assign(buffer.data(), lineEnd);
    SecureWipe(buffer);
    return line;
}

}  // namespace

std::string ReadFirstLine(int fd, const std::string& what, const std::string& option) {
    SecretInputBuffer buffer{};
    const std::size_t size = ReadDescriptorInput(fd, buffer, option);
    CheckSize(buffer, size, what, option);
    return FirstLine(buffer, size, what, option);
}

std::string ReadFirstLineOfFile(const std::string& path, const std::string& what,
                                const std::string& option) {
    SecretSource source;
    source.kind = SecretSource::Kind::File;
    source.name = path;
    source.option = option;
    return ReadFromSource(source, what);
}

std::string ReadFromSource(const SecretSource& source, const std::string& what) {
    SecretInputBuffer buffer{};
    const std::size_t size = ReadSource(source, buffer, what);
    return FirstLine(buffer, size, what, source.option);
}

std::string ReadWholeSource(const SecretSource& source, const std::string& what) {
    SecretInputBuffer buffer{};
    const std::size_t size = ReadSource(source, buffer, what);
    std::string bytes;
    // Reserved first, so that no growth leaves a copy behind.
    bytes.reserve(kMaxSecretInput);
    bytes.assign(buffer.data(), size);
    SecureWipe(buffer);
    return bytes;
}
