#include "ListCommand.h"

#include <unistd.h>

#include "Output.h"
#include "ReaderScan.h"

int RunList(const ListOptions& options, pcsc::WinPCSC& api) {
    for (ScannedReader& scanned : ScanReaders(api)) {
        ReaderRecord record{std::move(scanned.name), scanned.content, std::move(scanned.atr), {}};
        if (ModelOf(record.content) != 0) {
            bool busy = false;
            record.serial = ReadSerial(record.reader, api, busy);
            if (busy) {
                record.content = ReaderContent::Busy;
            }
        }
        WriteAll(STDOUT_FILENO, options.json ? JsonLine(record) : HumanLine(record));
    }
    return static_cast<int>(ExitStatus::Initialized);
}
