#pragma once
// Journal files as a journal receiver writes them: entries handed to the real
// receiver (systemd-journal-remote) in the journal's export format, for tests
// that read journal files through libsystemd.

#include <stdio.h>
#include <sys/wait.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace received_journal {

using Entry = std::vector<std::pair<std::string, std::string>>;

inline constexpr char kReceiver[] = "/lib/systemd/systemd-journal-remote";

// "NAME=value\n", or for a value with a newline "NAME\n", its 64-bit
// little-endian length, the bytes and "\n".
inline std::string ExportField(const std::string& name, const std::string& value) {
    if (value.find('\n') == std::string::npos) {
        return name + "=" + value + "\n";
    }
    std::string field = name + "\n";
    uint64_t size = value.size();
    for (int i = 0; i < 8; ++i, size >>= 8) {
        field.push_back(static_cast<char>(size & 0xFF));
    }
    return field + value + "\n";
}

// Writes `entries` into `folder`/received.journal. Throws std::runtime_error
// when the receiver is missing or fails.
inline void Write(const std::vector<Entry>& entries, const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    const std::string command =
        std::string(kReceiver) + " -o " + (folder / "received.journal").string() + " - 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "w");
    if (pipe == nullptr) {
        throw std::runtime_error("the journal receiver cannot be started");
    }
    int64_t time = 1700000000000000;
    for (const Entry& entry : entries) {
        ++time;
        std::string text = ExportField("__REALTIME_TIMESTAMP", std::to_string(time)) +
                           ExportField("__MONOTONIC_TIMESTAMP", std::to_string(time % 1000000)) +
                           ExportField("_BOOT_ID", "0123456789abcdef0123456789abcdef");
        for (const auto& [name, value] : entry) {
            text += ExportField(name, value);
        }
        text += "\n";
        std::fwrite(text.data(), 1, text.size(), pipe);
    }
    const int status = ::pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("the journal receiver failed");
    }
}

}  // namespace received_journal
