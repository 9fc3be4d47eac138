/*
 * Works out the next audit record's link: the hash is taken over the last line's exact bytes,
 * while seq comes from its JSON or from counting lines.
 */
#include "RecordChain.h"

#include <nlohmann/json.hpp>

#include "Gcrypt.h"

ChainLink LinkAfter(std::string_view lastLine, const std::function<int64_t()>& lines) {
    if (lastLine.empty()) {
        return {};
    }
    ChainLink link;
    link.prev = Sha256Hex(lastLine);
    // With exceptions off, a broken line parses to a discarded value, which is no object and so
    // leads to counting.
    const nlohmann::json json = nlohmann::json::parse(lastLine, nullptr, false);
    if (json.is_object() && json.contains("seq") && json["seq"].is_number_integer()) {
        link.seq = json["seq"].get<int64_t>() + 1;
    } else {
        link.seq = lines() + 1;
    }
    return link;
}
