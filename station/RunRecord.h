#pragma once
// The record of one token's run, as init and the station publish it.

#include <chrono>
#include <cstdint>
#include <optional>

#include "Record.h"
#include "RunRequest.h"
#include "TokenRun.h"

// `request` went to the token recognized as `model`; the run began at
// `start` and ended with `result`. `drawnCode`: the request's unblock code
// was drawn by the program, and the record repeats it when the run may have
// written it (initialized or partly initialized), never otherwise.
TokenRecord RecordOfRun(const RunRequest& request, int32_t model, bool drawnCode,
                        const RunResult& result, std::chrono::steady_clock::time_point start);

// Gives `record` the request's sealed code when the token may hold the code
// (initialized or partly initialized), never otherwise.
void AttachSealedCode(TokenRecord& record, const std::optional<SealedCode>& sealed);

// The text of a record for a run the program's end cut short.
inline constexpr char kCutBySignalText[] = "Ініціалізацію перервано сигналом";

// The record of a run still going when the program had to end at once: it
// may have written, so partly initialized; `serial` when already read.
TokenRecord CutRecord(const RunRequest& request, int32_t model, bool drawnCode,
                      const std::optional<Serial>& serial,
                      std::chrono::steady_clock::time_point start);
