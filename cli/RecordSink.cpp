#include "RecordSink.h"

#include <string>

RecordSink::RecordSink(Output& output, bool json, Journal& journal,
                       std::optional<AuditFile> auditFile)
    : output(output),
      json(json),
      audit(journal, std::move(auditFile), CurrentOrigin(),
            [&output](const std::string& text) { output.Notice(text); }) {}

void RecordSink::Publish(const TokenRecord& record) {
    // Output writes the line whole and wipes it: it may hold a drawn code.
    std::string line = json ? JsonLine(record) : HumanLine(record);
    output.Record(line);
    audit.Record(record);
}
