#pragma once
// The readers the PC/SC service knows and what each holds, from reader state
// queries only: nothing is sent to a card.

#include <optional>
#include <string>
#include <vector>

#include "Record.h"
#include "WinPCSC.h"

struct ScannedReader {
    std::string name;
    ReaderContent content = ReaderContent::Empty;
    std::vector<uint8_t> atr;
};

// Every reader in the service's order. Raises CliError (unavailable) when
// there is no service to ask.
std::vector<ScannedReader> ScanReaders(pcsc::WinPCSC& api);

// What a reader holding a card with this ATR holds; Empty for no ATR.
ReaderContent ContentOfAtr(const uint8_t* atr, int atrSize);

// 521 or 522 for a recognized token, else 0.
int32_t ModelOf(ReaderContent content);

// The serial number of the token in `reader`, from a short shared connection
// of its own and the one reading command; nothing when it cannot be read.
// `busy` tells that another program holds the card exclusively.
std::optional<Serial> ReadSerial(const std::string& reader, pcsc::WinPCSC& api, bool& busy);
