#pragma once
// Checks an audit file's records: each line a JSON record of the schema, the
// chain of seq and prev unbroken from the first line on.

#include <cstdint>
#include <istream>
#include <string>

struct ChainCheck {
    enum class Verdict {
        Intact,
        // A line edited, removed, inserted or moved, or one that is no
        // record: `line` is the first such, `what` says what is wrong.
        Broken,
        // Everything intact but the last line, which lacks its LF: a write
        // that was interrupted, not an edit.
        TornLast,
    };
    Verdict verdict = Verdict::Intact;
    // The complete records read up to the verdict.
    int64_t records = 0;
    // 1-based; 0 when intact.
    int64_t line = 0;
    std::string what;
};

ChainCheck CheckChain(std::istream& lines);
