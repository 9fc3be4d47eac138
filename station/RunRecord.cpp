/*
 * Builds the published record of one token's run from its request and result. RecordOfRun does the
 * filling; CutRecord feeds it a made-up result for a run that has not ended, so both kinds of
 * record follow the same rules. AttachSealedCode is a separate step on the finished record,
 * because it decides by the outcome already set there.
 */
#include "RunRecord.h"

#include "AdminMaster.h"

TokenRecord RecordOfRun(const RunRequest& request, int32_t model, bool drawnCode,
                        const RunResult& result, std::chrono::steady_clock::time_point start) {
    TokenRecord record;
    record.time = std::chrono::system_clock::now();
    // The duration comes from the steady clock, which setting the system's time does not disturb;
    // the wall clock gives only the moment the record was made.
    record.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
    record.reader = request.reader;
    record.model = model;
    record.serial = result.serial;
    record.outcome = OutcomeOf(result.outcome);
    // An empty text leaves the error unset, so a reader of the record can tell no message from a
    // message.
    if (!result.text.empty()) {
        record.error = result.text;
    }
    record.errorCode = ErrorCodeOf(result);
    record.pinTries = request.pinTries;
    record.label = request.label;
    if (result.adminKeyCheck) {
        record.adminKeyCheck = HexUpper(result.adminKeyCheck->data(), result.adminKeyCheck->size());
    }
    if (request.adminMaster) {
        const KeyCheck& check = request.adminMaster->Check();
        record.adminMasterCheck = HexUpper(check.data(), check.size());
    }
    // Only a token that may hold the code gets it repeated: a run that wrote
    // nothing leaves the card's earlier code, and a code in its record would
    // be one nobody can use.
    const bool mayHoldCode = record.outcome == RecordOutcome::Initialized ||
                             record.outcome == RecordOutcome::PartlyInitialized;
    if (drawnCode && mayHoldCode) {
        record.unblockCode = request.unblockCode;
    }
    return record;
}

void AttachSealedCode(TokenRecord& record, const std::optional<SealedCode>& sealed) {
    if (record.outcome == RecordOutcome::Initialized ||
        record.outcome == RecordOutcome::PartlyInitialized) {
        record.sealedCode = sealed;
    }
}

TokenRecord CutRecord(const RunRequest& request, int32_t model, bool drawnCode,
                      const std::optional<Serial>& serial,
                      std::chrono::steady_clock::time_point start) {
    // PartlyInitialized also makes RecordOfRun repeat a drawn code, which the interrupted run may
    // already have written to the token.
    RunResult result;
    result.outcome = RunOutcome::PartlyInitialized;
    result.text = kCutBySignalText;
    result.serial = serial;
    return RecordOfRun(request, model, drawnCode, result, start);
}
