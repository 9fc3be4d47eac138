/*
 * Turns what PC/SC reports about readers into records of name, content and ATR, and reads a
 * token's serial number on request. ScanReaders establishes a context, fetches the reader names
 * and queries each reader's state, classifying the ATR through ContentOfAtr. ReadSerial is
 * separate because it connects to the card, which a scan does not do. A missing service ends a
 * scan with an exception, while a failed serial read only gives an empty result.
 */
#include "ReaderScan.h"

#include <array>

#include "CardErrors.h"
#include "CardFormat.h"
#include "ExitStatus.h"
#include "PcscHandles.h"
#include "ReaderList.h"
#include "TokenRecognition.h"
#include "Translation.h"
#include "VeltraCard.h"

namespace {

// Does not return, so ScanReaders needs no branch of its own after calling it. The code is shown
// as 8 hex digits.
[[noreturn]] void NoService(LONG code) {
    const std::string hex = Hex(PcscCode(code), 8);
#ifdef _WIN32
    throw CliError(
        ExitStatus::Unavailable,
        TrFormat("The PC/SC service is not available (%s): start the Smart Card service", {hex}));
#else
    throw CliError(ExitStatus::Unavailable,
                   TrFormat("The PC/SC service is not available (%s): start pcscd", {hex}));
#endif
}

}  // namespace

ReaderContent ContentOfAtr(const uint8_t* atr, int atrSize) {
    if (atrSize == 0) {
        return ReaderContent::Empty;
    }
    const AtrClass atrClass = ClassifyAtrBytes(atr, atrSize);
    // Both the state and the subtype must match; an active token of another subtype counts as
    // Unknown, like a card that is not recognized.
    if (atrClass.state == nsActive && atrClass.subtype == kSubtype521) {
        return ReaderContent::Kt521;
    }
    if (atrClass.state == nsActive && atrClass.subtype == kSubtype522) {
        return ReaderContent::Kt522;
    }
    return ReaderContent::Unknown;
}

std::vector<ScannedReader> ScanReaders(pcsc::WinPCSC& api) {
    pcsc::Context context(api);
    const LONG established = context.Establish(SCARD_SCOPE_USER);
    if (established != SCARD_S_SUCCESS) {
        NoService(established);
    }
    const ReaderListFetch list = FetchReaderList(api, context.Get());
    // The service can also turn out to be missing after the context was established, so the list's
    // result is checked for it as well.
    if (list.result == SCARD_E_NO_SERVICE || list.result == SCARD_E_SERVICE_STOPPED) {
        NoService(list.result);
    }
    std::vector<ScannedReader> readers;
    TVeltraCard card(api);
    // A fetch without names, for a reason other than a missing service, gives an empty scan rather
    // than an error.
    for (const std::string& name : list.names.value_or(std::vector<std::string>{})) {
        // A fresh buffer and a zero size for each reader, so that nothing of the previous reader's
        // ATR carries over.
        std::array<uint8_t, kMaxQueryAtr> atr{};
        int atrSize = 0;
        card.GetReaderState(name, atr.data(), atrSize);
        ScannedReader reader{name, ContentOfAtr(atr.data(), atrSize), {}};
        // A longer ATR is reported by its length only.
        if (atrSize > 0 && atrSize <= kMaxQueryAtr) {
            reader.atr.assign(atr.begin(), atr.begin() + atrSize);
        }
        readers.push_back(std::move(reader));
    }
    return readers;
}

int32_t ModelOf(ReaderContent content) {
    switch (content) {
        case ReaderContent::Kt521:
            return kSubtype521;
        case ReaderContent::Kt522:
            return kSubtype522;
        default:
            return 0;
    }
}

std::optional<Serial> ReadSerial(const std::string& reader, pcsc::WinPCSC& api, bool& busy) {
    // Cleared first, so that it is true only after a sharing violation in Connect; a failure in
    // GetSerial leaves it false.
    busy = false;
    TVeltraCard card(api);
    card.SetName(reader);
    ConnectAtr atr{};
    int atrSize = 0;
    if (!card.Connect(atr, atrSize)) {
        busy = card.ErrorCode() == static_cast<uint32_t>(SCARD_E_SHARING_VIOLATION);
        return std::nullopt;
    }
    Serial serial{};
    if (!card.GetSerial(serial)) {
        return std::nullopt;
    }
    return serial;
}
