#include "SecretSource.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

#include "ExitStatus.h"
#include "FileDescriptor.h"
#include "Translation.h"
#include "Wipe.h"

namespace {

// Far more than any code or password: a source this long is not one.
constexpr std::size_t kMaxSecretInput = 4096;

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

using InputBuffer = std::array<char, kMaxSecretInput + 1>;

// All that `fd` holds up to its end into `buffer`; its size. Raises CliError
// as ReadFirstLine tells, with `buffer` wiped.
std::size_t ReadToEnd(int fd, InputBuffer& buffer, const std::string& what,
                      const std::string& option) {
    // Asked first: read() tells a descriptor open for writing only from one
    // not open at all by neither.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        throw CliError(ExitStatus::NoInput, TrFormat("%s: the descriptor is not open", {option}));
    }
    if ((flags & O_ACCMODE) == O_WRONLY) {
        throw CliError(
            ExitStatus::NoInput,
            TrFormat("%s: the descriptor is open for writing only, not for reading", {option}));
    }
    // One byte more than allowed, to tell a source that is too long.
    std::size_t size = 0;
    while (size < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + size, buffer.size() - size);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            SecureWipe(buffer);
            throw CliError(ExitStatus::NoInput,
                           TrFormat("%s: cannot be read: %s", {option, std::strerror(error)}));
        }
        size += static_cast<std::size_t>(n);
    }
    if (size > kMaxSecretInput) {
        SecureWipe(buffer);
        throw CliError(ExitStatus::BadInput, TrFormat("%s from %s: too much data", {what, option}));
    }
    return size;
}

// A source's file opened for reading; raises CliError (missing input).
int OpenSourceFile(const std::string& path, const std::string& option) {
    // A FIFO is a source like any other (a shell's process substitution
    // gives one): opening it waits for its writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) {
            throw CliError(ExitStatus::NoInput, TrFormat("%s: file not found", {option}));
        }
        throw CliError(ExitStatus::NoInput, TrFormat("%s: the file cannot be opened: %s",
                                                     {option, std::strerror(error)}));
    }
    return fd;
}

}  // namespace

std::string ReadFirstLine(int fd, const std::string& what, const std::string& option) {
    InputBuffer buffer{};
    const std::size_t size = ReadToEnd(fd, buffer, what, option);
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

std::string ReadFirstLineOfFile(const std::string& path, const std::string& what,
                                const std::string& option) {
    const FileDescriptor file(OpenSourceFile(path, option));
    return ReadFirstLine(file.Get(), what, option);
}

std::string ReadFromSource(const SecretSource& source, const std::string& what) {
    if (source.kind == SecretSource::Kind::Fd) {
        return ReadFirstLine(source.fd, what, source.option);
    }
    return ReadFirstLineOfFile(source.name, what, source.option);
}

std::string ReadWholeSource(const SecretSource& source, const std::string& what) {
    std::optional<FileDescriptor> file;
    if (source.kind == SecretSource::Kind::File) {
        file.emplace(OpenSourceFile(source.name, source.option));
    }
    InputBuffer buffer{};
    const std::size_t size = ReadToEnd(file ? file->Get() : source.fd, buffer, what, source.option);
    std::string bytes;
    // Reserved first, so that no growth leaves a copy behind.
    bytes.reserve(kMaxSecretInput);
    bytes.assign(buffer.data(), size);
    SecureWipe(buffer);
    return bytes;
}
