/*
 * Lists the readers found by one scan. Each reader's record is completed and written before the
 * next one is asked for its serial number, and the first failed write ends the list.
 */
#include "ListCommand.h"

#include <unistd.h>

#include <string>

#include "ExitStatus.h"
#include "Output.h"
#include "ReaderScan.h"
#include "RecordSink.h"

int RunList(const ListOptions& options, pcsc::WinPCSC& api) {
    for (ScannedReader& scanned : ScanReaders(api)) {
        ReaderRecord record{std::move(scanned.name), scanned.content, std::move(scanned.atr), {}};
        // Content without a model number (0) is not asked for a serial number, and its record
        // keeps an empty one.
        if (ModelOf(record.content) != 0) {
            bool busy = false;
            record.serial = ReadSerial(record.reader, api, busy);
            // Busy found only at this second step replaces what the scan had reported.
            if (busy) {
                record.content = ReaderContent::Busy;
            }
        }
        const std::string line = options.json ? JsonLine(record) : HumanLine(record);
        if (const int error = WriteAll(STDOUT_FILENO, line); error != 0) {
            WriteAll(STDERR_FILENO, "ktinit-cli: " + StandardOutputFailedText(error) + "\n");
            return static_cast<int>(ExitStatus::RecordFailed);
        }
    }
    return static_cast<int>(ExitStatus::Initialized);
}
