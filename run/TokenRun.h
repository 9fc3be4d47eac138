#pragma once
// One initialization run on one reader: the object of the recognized model,
// the staging, the connection and its transaction, a check of the connected
// card, the model's script, and the outcome. No window, no toolkit: every front
// end calls this with a request that passed CheckRequest.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "AdminKeyDerivation.h"
#include "CardPassword.h"
#include "RunRequest.h"
#include "WinPCSC.h"

enum class RunOutcome {
    Initialized,
    // Ended before the first command: no token, or not the model the run was
    // made for. The carrier is as it was.
    NotStarted,
    // Failed with nothing written: the carrier is as it was.
    Failed,
    // Failed after a command that changed the carrier (or may have).
    PartlyInitialized,
    // Ended right after the serial number was read, because the front end
    // said not to go on (RunSettings::goOn): nothing written.
    Skipped,
};

struct RunResult {
    RunOutcome outcome = RunOutcome::Failed;
    // The card layer's text for the failure, or why the run did not start;
    // empty when initialized. Never holds a code.
    std::string text;
    // The card's status word when the failure came with one.
    std::optional<uint16_t> statusWord;
    // The PC/SC (or card layer) code of the failure when there is no status word.
    std::optional<uint32_t> errorCode;
    // The carrier's serial number, when asked for and read.
    std::optional<std::array<uint8_t, 8>> serial;
    // In administrative-key mode, the check value (KeyCheckValue) of the key
    // staged for the token: with a master, known once the serial was read.
    std::optional<KeyCheck> adminKeyCheck;
    // Whether the run got a connection to the card; without one nothing
    // reached the card.
    bool connected = false;
};

struct RunSettings {
    // 521 or 522: the model recognized in the reader. The run starts only on a
    // token of this model.
    int32_t model = 0;
    // Reads the serial number (80 F6 00 00 08) in the run's transaction
    // before the script; it changes nothing on the carrier. Always read with
    // a master in the request: the token's key is derived from it.
    bool readSerial = false;
    // The percentage of the script done, after each command.
    std::function<void(int percent)> progress;
    // With readSerial: asked with the serial number as soon as it was read,
    // still inside the run's transaction; false ends the run as Skipped
    // before the script's first command.
    std::function<bool(const std::array<uint8_t, 8>& serial)> goOn;
    // A context of the run's PC/SC interface that the caller holds and keeps
    // past the run (a station keeps one per reader); without it the run
    // establishes and releases a context of its own.
    std::optional<SCARDCONTEXT> heldContext;
};

// `password` serves this run only. Raises nothing: every failure is a result.
RunResult RunToken(const RunRequest& request, const RunSettings& settings,
                   const CardPassword& password, pcsc::WinPCSC& api = pcsc::RealPCSC());

// What a carrier holds for an unblock code that is not used: the note the
// window shows in the disabled field, as the window has always written it.
inline constexpr char kUnusedUnblockCodeNote[] = "<не використовується>";

// The operator's texts of a run's end.
inline constexpr char kNoCarrierText[] = "Носій не підключений. Ініціалізацію не розпочато.";
inline constexpr char kNotRecognizedText[] =
    "Носій у пристрої не розпізнано або замінено. Ініціалізацію не розпочато.";
inline constexpr char kKeyNotDerivedText[] =
    "Не вдалося обчислити адміністративний ключ носія. Ініціалізацію не розпочато.";
inline constexpr char kPartlyInitializedText[] =
    "Носій може бути частково ініціалізований, ініціалізацію потрібно повторити";
