#include "RecordSink.h"

#include <string>

void RecordSink::Publish(const TokenRecord& record) {
    // Output writes the line whole and wipes it: it may hold a drawn code.
    std::string line = json ? JsonLine(record) : HumanLine(record);
    output.Record(line);
}
