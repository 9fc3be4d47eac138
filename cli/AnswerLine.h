#pragma once
// One answer read byte by byte up to its line end, so that nothing after it
// is taken from the input: the answer's storage is reserved first and never
// grows, what goes beyond `maxSize` is read and dropped, and a CR before the
// line end goes with it.

#include <cstddef>
#include <string>

#include "Wipe.h"

// `readByte(c)` stores the next byte in `c` and returns whether there was one.
template <typename ReadByte>
std::string ReadAnswerLine(ReadByte readByte, std::size_t maxSize) {
    std::string answer;
    answer.reserve(maxSize);
    char c = 0;
    while (readByte(c) && c != '\n') {
        if (answer.size() < maxSize) {
            answer.push_back(c);
        }
    }
    if (!answer.empty() && answer.back() == '\r') {
        answer.pop_back();
    }
    SecureWipe(&c, sizeof c);
    return answer;
}
