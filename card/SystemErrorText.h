#pragma once
// The platform's message text for a numeric code, or an empty string when the
// platform has none. The text is returned as the platform gives it (it may end
// with a line break). Windows would take it from FormatMessage.

#include <cstdint>
#include <string>

std::string SystemErrorText(uint32_t code);
