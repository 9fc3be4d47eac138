#pragma once
// What one initialization run writes, and to which reader: the same for every
// front end. Codes and the key are wiped when the request goes away.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "KeyFile.h"

class AdminMaster;

inline constexpr int kDefaultPinTries = 7;
// The label a front end proposes.
inline constexpr char kDefaultLabel[] = "KT521 Signature Device";

struct RunRequest {
    RunRequest() = default;
    RunRequest(RunRequest&&) noexcept;
    RunRequest& operator=(RunRequest&&) noexcept;
    RunRequest(const RunRequest&);
    RunRequest& operator=(const RunRequest&);
    ~RunRequest();

    // The PIN, the unblock code and the key wiped and gone; the rest kept.
    void WipeSecrets();

    std::string reader;
    // UTF-8, as the operator gave it.
    std::string pin;
    // None: the carrier gets the note an unused unblock code stands for, with
    // no tries, as the window writes it with its switch off.
    std::optional<std::string> unblockCode;
    // 2 to 14.
    int pinTries = kDefaultPinTries;
    // In administrative-key mode: no unblock code is written.
    std::optional<CrKey> adminKey;
    // Administrative-key mode with a key of its own for each token, derived
    // from this master and the serial number read in the run. Held masked:
    // shared, never wiped with the request's secrets.
    std::shared_ptr<const AdminMaster> adminMaster;
    // UTF-8.
    std::string label;
};
