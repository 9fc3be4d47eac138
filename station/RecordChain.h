#pragma once
// The chain that makes the audit records tamper-evident: each record's `seq`
// follows the one before, and its `prev` is the SHA-256 of the line before as
// written (without its LF). Without a key, whoever rewrites the whole file
// can compute a new chain: the copy that left the station anchors it.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The `prev` of a first record.
inline constexpr char kFirstPrev[] =
    "0000000000000000000000000000000000000000000000000000000000000000";

struct ChainLink {
    int64_t seq = 1;
    std::string prev = kFirstPrev;
};

// The link of the record after `lastLine` (empty: the first). Its seq is one
// more than lastLine's; a last line without a readable seq (written before
// records were chained) is followed by the number of `lines` plus one.
ChainLink LinkAfter(std::string_view lastLine, const std::function<int64_t()>& lines);
