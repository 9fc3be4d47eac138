#include "RunTarget.h"

#include "CardErrors.h"
#include "TokenRecognition.h"
#include "VeltraCard.h"

namespace {

// Codes of a failed connection or status query that mean there is no card to
// talk to: none in the reader, the card has left it, or the reader itself has
// gone (a USB token is a reader). 0 is a connection never tried (no reader
// name).
bool MeansNoCard(uint32_t code) {
    return code == 0 || code == PcscCode(SCARD_E_NO_SMARTCARD) ||
           code == PcscCode(SCARD_W_REMOVED_CARD) || code == PcscCode(SCARD_E_UNKNOWN_READER) ||
           code == PcscCode(SCARD_E_READER_UNAVAILABLE);
}

}  // namespace

RunTarget CheckRunTarget(TVeltraCard& card, int32_t expectedSubtype) {
    ConnectAtr atr{};
    int atrLen = 0;
    if (!card.ConnectedCardAtr(atr, atrLen)) {
        return MeansNoCard(card.ErrorCode()) ? RunTarget::NoCard : RunTarget::ConnectionFailed;
    }
    const AtrClass found = ClassifyAtrBytes(atr.data(), atrLen);
    if (found.state == nsActive && found.subtype == expectedSubtype) {
        return RunTarget::Recognized;
    }
    return RunTarget::NotRecognized;
}
