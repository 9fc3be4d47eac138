#pragma once
// ktinit-cli derive-key: the administrative key a token got under a master,
// computed again from its serial number and model, for whoever must unblock
// it with a tool of their choice. Touches no reader.

#include <optional>
#include <string>

struct DeriveKeyOptions {
    // The master's source: fd:N or file:PATH.
    std::string adminMaster;
    // 16 hexadecimal digits.
    std::string serial;
    // "KT-521" or "KT-522".
    std::string model;
    // file:PATH, a new file; none: standard output.
    std::optional<std::string> output;
    // Only the key's check value.
    bool check = false;
};

// The key (32 hex digits) or its check value (6), and a newline. Returns
// the exit status; raises CliError for what is refused before anything is
// written (64, 65, 66, 73).
int RunDeriveKey(const DeriveKeyOptions& options);

// The serial number as --serial takes it: 16 hexadecimal digits.
bool IsSerialText(const std::string& text);
