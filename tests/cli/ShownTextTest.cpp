// Text from outside shown on a terminal: nothing in it reaches the terminal
// as a control.
#include "ShownText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    std::string in;
    std::string shown;
};

TEST(ShownTextTest, ControlsAndBrokenBytesAreEscapedEverythingElseKept) {
    const Case cases[] = {
        {"Virtual PCD 00 00", "Virtual PCD 00 00"},
        {"Пристрій №1", "Пристрій №1"},
        // ESC [ 2 J (clear screen), carriage return, line feed, DEL, NUL.
        {"R\x1b[2J\r\n\x7f", "R\\x1b[2J\\x0d\\x0a\\x7f"},
        {std::string("a\0b", 3), "a\\x00b"},
        // C1 CSI in UTF-8, and a lone 0x9B byte.
        {"x\xc2\x9b"
         "31m",
         "x\\u009b31m"},
        {"x\x9b", "x\\x9b"},
        // Overlong ESC, a cut sequence at the end, a surrogate.
        {"\xc0\x9b", "\\xc0\\x9b"},
        {"ok\xd0", "ok\\xd0"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        // A backslash is doubled, so that an escape shown is never ambiguous.
        {"a\\x1b", "a\\\\x1b"},
        // U+00A0 and a 4-byte character stay.
        {"\xc2\xa0\xf0\x9f\x94\x91", "\xc2\xa0\xf0\x9f\x94\x91"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ShownText(c.in), c.shown);
    }
}

}  // namespace
