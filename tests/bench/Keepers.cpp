/*
 * Runs age and gpg as shell commands to make throw-away keys and to open sealed messages with
 * them. Each command line is built from words passed through ShellQuoted and run by ShellOutput,
 * which returns what the tool printed. Making a key throws on failure, while opening a message
 * returns just the output, so a failed opening shows as missing text.
 */
#include "Keepers.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace bench {

namespace fs = std::filesystem;

std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        // Nothing can be escaped inside single quotes, so a quote closes the word, adds an escaped
        // quote and opens it again: it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string ShellOutput(const std::string& command, bool* ok) {
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    if (pipe == nullptr) {
        if (ok != nullptr) {
            *ok = false;
        }
        return out;
    }
    std::array<char, 4096> buffer{};
    // Reads to the end before pclose, so the command cannot stall on a full pipe and its output is
    // complete.
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
        out.append(buffer.data(), n);
    }
    const int status = ::pclose(pipe);
    if (ok != nullptr) {
        *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return out;
}

namespace {

std::string WithoutLineEnd(std::string text) {
    // With nothing but line ends, or no text, the search gives npos; npos + 1 wraps to 0 and the
    // whole string is erased.
    text.erase(text.find_last_not_of("\r\n") + 1);
    return text;
}

fs::path WriteMessage(const std::string& message, const fs::path& scratch) {
    const fs::path file = scratch / "sealed-message";
    // The temporary stream closes at the end of this statement, so the file is written out before
    // a tool reads it.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << message;
    return file;
}

}  // namespace

std::optional<std::string> MissingKeeperTool() {
    for (const char* tool : {"age", "age-keygen", "gpg", "gpgconf"}) {
        bool found = false;
        // command -v is the shell's own lookup in PATH; its exit status tells whether the tool
        // exists without running it.
        ShellOutput(std::string("command -v ") + tool + " >/dev/null", &found);
        if (!found) {
            return tool;
        }
    }
    return std::nullopt;
}

AgeKeeper MakeAgeKeeper(const fs::path& dir) {
    AgeKeeper keeper;
    keeper.identity = dir / "age-identity";
    bool ok = false;
    ShellOutput("age-keygen -o " + ShellQuoted(keeper.identity.string()) + " 2>/dev/null", &ok);
    // The recipient is derived from the identity file just written, and the line end is cut so
    // that it can be used as an argument.
    keeper.recipient =
        WithoutLineEnd(ShellOutput("age-keygen -y " + ShellQuoted(keeper.identity), &ok));
    if (!ok || keeper.recipient.empty()) {
        throw std::runtime_error("age-keygen failed");
    }
    return keeper;
}

std::string MakeOpenPgpKeeper(const fs::path& home, const std::string& uid,
                              const std::string& algoUsageExpiry, const std::string& options) {
    const std::string gpg = "gpg --batch --quiet --homedir " + ShellQuoted(home.string());
    bool ok = false;
    // options and algoUsageExpiry stay unquoted so that the shell splits them into several
    // arguments; the user id is quoted because it may contain spaces.
    ShellOutput(gpg + " --passphrase '' " + options + " --quick-gen-key " + ShellQuoted(uid) + " " +
                    algoUsageExpiry + " 2>/dev/null",
                &ok);
    const std::string listing = ShellOutput(gpg + " --with-colons --list-keys " + ShellQuoted(uid));
    // The first fpr record belongs to the primary key; those of subkeys follow later.
    const std::size_t fpr = listing.find("\nfpr:");
    if (!ok || fpr == std::string::npos) {
        throw std::runtime_error("gpg could not make a key");
    }
    // Skips 13 characters, the newline, "fpr" and nine colons, to reach the tenth field, then
    // takes the 40 hex digits of the fingerprint.
    return listing.substr(fpr + 13, 40);
}

std::string OpenWithAge(const std::string& message, const AgeKeeper& keeper,
                        const fs::path& scratch) {
    const fs::path file = WriteMessage(message, scratch);
    return ShellOutput("age -d -i " + ShellQuoted(keeper.identity.string()) + " " +
                       ShellQuoted(file.string()) + " 2>/dev/null");
}

std::string OpenWithGpg(const std::string& message, const fs::path& home, const fs::path& scratch) {
    const fs::path file = WriteMessage(message, scratch);
    // Loopback mode takes the empty passphrase from the command line, so no pinentry window can
    // hold up a test.
    return ShellOutput("gpg --batch --quiet --homedir " + ShellQuoted(home.string()) +
                       " --pinentry-mode loopback --passphrase '' -d " +
                       ShellQuoted(file.string()) + " 2>/dev/null");
}

// The agent outlives the gpg command that started it, so a test ends it before removing its home.
void StopGpgAgent(const fs::path& home) {
    ShellOutput("gpgconf --homedir " + ShellQuoted(home.string()) + " --kill all 2>/dev/null");
}

}  // namespace bench
