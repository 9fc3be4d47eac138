#pragma once
// The checks a request passes before any card is touched, in the order the
// operator meets them; the first that fails names its field and its text.

#include <functional>
#include <optional>
#include <string>

#include "RunRequest.h"

enum class RequestField { Reader, Pin, UnblockCode, Label };

// Which check failed: a front end that speaks another language than the
// window's says it in its own words.
enum class RequestCheck {
    NoReader,
    ShortPin,
    WellKnownPin,
    LongPin,
    ShortUnblockCode,
    LongUnblockCode,
    LongLabel,
    PinCharacters,
    UnblockCodeCharacters,
    PinSpaceAtEnds,
    UnblockCodeSpaceAtEnds,
    LabelHiddenCharacter,
};

struct RequestProblem {
    RequestField field;
    RequestCheck check;
    std::string text;  // the window's text; never holds a code
};

// `relaxed` is asked anew before each check it may skip (the short PIN, the
// well-known PIN, the short unblock code); the window answers whether Ctrl is
// held. Without it nothing is skipped.
std::optional<RequestProblem> CheckRequest(const RunRequest& request,
                                           const std::function<bool()>& relaxed = {});

// The length of UTF-8 `text` in UTF-16 units, as the window's fields count it
// (a character beyond U+FFFF counts 2; a broken sequence counts 1 per byte).
std::size_t Utf16Length(std::string_view text);
