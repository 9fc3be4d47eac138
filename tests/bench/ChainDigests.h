#pragma once
// The records' chain holds random hex (run_id, and prev, a digest over a line
// with the time in it): a short PIN's digits turn up in it by chance, which
// is no leak. Tests that look for a secret in the output look past them.

#include <regex>
#include <string>

namespace bench {

// `text` with the value of every "run_id" and "prev" key emptied.
inline std::string WithoutChainDigests(const std::string& text) {
    static const std::regex digests("\"(run_id|prev)\":\"[0-9a-f]*\"");
    return std::regex_replace(text, digests, "\"$1\":\"\"");
}

}  // namespace bench
