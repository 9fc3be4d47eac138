// The progress line on a terminal of a given width: never as wide as the
// terminal (a wrapped line is not cleared by the next figure), the readers
// still running kept first, then their names shortened in the middle.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Output.h"

namespace {

// Counts UTF-8 characters rather than bytes, which equals terminal columns only while each
// character is one column wide, as in these cases.
std::size_t Columns(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        // Continuation bytes have the top bits 10 and are skipped, so the three bytes of "…" (E2
        // 80 A6) count once.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

struct Case {
    const char* what;
    std::vector<std::string> readers;
    // Parallel to readers: the same index is the same reader, and 100 means done.
    std::vector<int> percents;
    // 0 stands for an unknown width and sets no limit.
    std::size_t width;
    std::string line;
};

// The names differ only near the end, so a shortened name must keep its tail to tell the readers
// apart.
const std::vector<std::string> kFour = {
    "Generic Smart Card Reader 00 00", "Generic Smart Card Reader 01 00",
    "Generic Smart Card Reader 02 00", "Generic Smart Card Reader 03 00"};

TEST(ProgressLineTest, FitsTheWidth) {
    // At width 20 the line may take 19 columns; whole it takes 21, so the 8-column name shrinks to
    // 6. At width 80 the four running readers take 76: one more column for each name would make
    // 80, already too wide.
    const Case cases[] = {
        {"no width known: whole", {"A", "B"}, {10, 100}, 0, "A: 10%  B: 100%"},
        {"fits: whole", {"A 00 00", "B 01 00"}, {10, 20}, 80, "A 00 00: 10%  B 01 00: 20%"},
        {"one column too wide (the last stays free): a name shortened",
         {"ABCDEFGH", "B"},
         {10, 20},
         20,
         "AB…FGH: 10%  B: 20%"},
        {"too wide: the readers done are left out",
         kFour,
         {100, 40, 100, 7},
         80,
         "Generic Smart Card Reader 01 00: 40%  Generic Smart Card Reader 03 00: 7%"},
        {"all running, 80 columns: names shortened in the middle",
         kFour,
         {12, 40, 3, 7},
         80,
         "Generi… 00 00: 12%  Generi… 01 00: 40%  Generi… 02 00: 3%  Generi… 03 00: 7%"},
        {"every one done: all of them shortened",
         kFour,
         {100, 100, 100, 100},
         80,
         "Gener… 00 00: 100%  Gener… 01 00: 100%  Gener… 02 00: 100%  Gener… 03 00: 100%"},
        {"too narrow even so: cut", kFour, {12, 40, 3, 7}, 30, "Ge…00: 12%  Ge…00: 40%  Ge…00"},
        {"a name's controls escaped", {"R\x1b[2J"}, {5}, 80, "R\\x1b[2J: 5%"},
        {"an escaped name shortened, never a raw control",
         {"\x1b[2J\x1b[2J\x1b[2J\x1b[2J", "B"},
         {5, 6},
         24,
         "\\x1b[…x1b[2J: 5%  B: 6%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string line = ProgressLine(c.readers, c.percents, c.width);
        EXPECT_EQ(line, c.line);
        if (c.width > 0) {
            EXPECT_LT(Columns(line), c.width);
        }
        // Looks for the raw ESC byte; the escaped form is a plain backslash, x, 1, b and passes.
        EXPECT_EQ(line.find('\x1b'), std::string::npos);
    }
}

// Whatever the width, never as wide as it.
TEST(ProgressLineTest, NeverAsWideAsTheTerminal) {
    // Width 1 leaves room for nothing but an empty line. All four names in full need 149 columns,
    // so even 140 forces something out.
    for (std::size_t width = 1; width <= 140; ++width) {
        EXPECT_LT(Columns(ProgressLine(kFour, {1, 100, 55, 9}, width)), width) << width;
    }
}

}  // namespace
