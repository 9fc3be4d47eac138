#include "TokenRun.h"

#include <exception>
#include <memory>

#include "AdminMaster.h"
#include "CardErrors.h"
#include "CardFormat.h"
#include "RunTarget.h"
#include "ScopedWipe.h"
#include "TokenRecognition.h"
#include "VtEmis521Card.h"

namespace {

constexpr uint8_t kUnblockCodeTries = TryCounterByte(3);
constexpr uint8_t kAdminKeyTries = TryCounterByte(14);
constexpr uint8_t kNoTries = 0x00;

// Ends a run before its first command; carries the operator's text.
struct RunNotStarted {
    const char* text;
};

template <typename Rdr>
std::unique_ptr<TVtEmis507Rdr> MakeObject(pcsc::WinPCSC& api,
                                          std::optional<SCARDCONTEXT> heldContext) {
    if (heldContext) {
        return std::make_unique<Rdr>(api, *heldContext);
    }
    return std::make_unique<Rdr>(api);
}

std::unique_ptr<TVtEmis507Rdr> ObjectForModel(int32_t model, pcsc::WinPCSC& api,
                                              std::optional<SCARDCONTEXT> heldContext) {
    if (model == kSubtype522) {
        return MakeObject<TVtEmis522Rdr>(api, heldContext);
    }
    return MakeObject<TVtEmis507Rdr>(api, heldContext);
}

// A master's key waits for the serial number (StageDerivedKey).
void Stage(TVtEmis507Rdr& card, const RunRequest& request, const CardPassword& password,
           RunResult& result) {
    card.SetUserInfo(1, request.label);
    card.SetPIN(request.pin, TryCounterByte(request.pinTries));
    if (request.adminKey || request.adminMaster) {
        // The administrative key takes the place of the unblock code.
        card.SetPUK(std::string(), kNoTries);
        if (request.adminKey) {
            card.SetCRKey(*request.adminKey, kAdminKeyTries);
            result.adminKeyCheck = KeyCheckValue(*request.adminKey);
        }
    } else if (request.unblockCode) {
        card.SetPUK(*request.unblockCode, kUnblockCodeTries);
    } else {
        card.SetPUK(kUnusedUnblockCodeNote, kNoTries);
    }
    card.SetCardPassword(password);
}

// The token's own key, from the master and the serial just read: staged
// before the script's first command. A failure raises and sends nothing.
void StageDerivedKey(TVtEmis507Rdr& card, const AdminMaster& master, int32_t model,
                     const std::array<uint8_t, 8>& serial, RunResult& result) {
    CrKey key = master.DeriveKey(model, serial);
    const ScopedWipe wipe(key.data(), key.size());
    card.SetCRKey(key, kAdminKeyTries);
    result.adminKeyCheck = KeyCheckValue(key);
}

// The card's or the service's code for the failure the object last met.
void TakeFailureCode(const TVtEmis507Rdr& card, RunResult& result) {
    if (card.ErrorCode() == kErrCardStatus && card.CardStatus() != kNoCardStatus) {
        result.statusWord = card.CardStatus();
    } else if (card.ErrorCode() != 0) {
        result.errorCode = card.ErrorCode();
    }
}

}  // namespace

RunResult RunToken(const RunRequest& request, const RunSettings& settings,
                   const CardPassword& password, pcsc::WinPCSC& api) {
    RunResult result;
    std::unique_ptr<TVtEmis507Rdr> card = ObjectForModel(settings.model, api, settings.heldContext);
    card->OnProgress = [&settings](int percent) {
        if (settings.progress) {
            settings.progress(percent);
        }
        return true;
    };
    try {
        card->SetName(request.reader);
        card->SetExclusive(false);
        Stage(*card, request, password, result);
        card->ConnectMyCard();
        result.connected = card->CardHandle() != 0;
        // Without a connection there is nothing to begin, and the failed
        // connection's code must stay to tell why.
        if (result.connected) {
            card->BeginExclusive();
        }
        // The token recognized when the front end last looked may have been
        // pulled or exchanged since: the script, card password and all, goes
        // only to a token of the model the run was made for.
        switch (CheckRunTarget(*card, settings.model)) {
            case RunTarget::Recognized:
                break;
            case RunTarget::NoCard:
                throw RunNotStarted{kNoCarrierText};
            case RunTarget::NotRecognized:
                throw RunNotStarted{kNotRecognizedText};
            case RunTarget::ConnectionFailed:
                throw ECardError(card->ErrorStr());
        }
        if (settings.readSerial || request.adminMaster) {
            std::array<uint8_t, 8> serial{};
            if (!card->GetSerial(serial)) {
                throw ECardError(card->ErrorStr());
            }
            result.serial = serial;
            if (settings.goOn && !settings.goOn(serial)) {
                card->EndExclusive();
                result.outcome = RunOutcome::Skipped;
                return result;
            }
            if (request.adminMaster) {
                StageDerivedKey(*card, *request.adminMaster, settings.model, serial, result);
            }
        }
        card->Emis();
        card->EndExclusive();
        result.outcome = RunOutcome::Initialized;
    } catch (const RunNotStarted& notStarted) {
        result.outcome = RunOutcome::NotStarted;
        result.text = notStarted.text;
    } catch (const KeyDerivationError&) {
        // Raised while staging, before any command that writes.
        result.outcome = RunOutcome::NotStarted;
        result.text = kKeyNotDerivedText;
    } catch (const std::exception& e) {
        result.outcome =
            card->WritingCommandSent() ? RunOutcome::PartlyInitialized : RunOutcome::Failed;
        result.text = e.what();
        TakeFailureCode(*card, result);
    }
    return result;
}
