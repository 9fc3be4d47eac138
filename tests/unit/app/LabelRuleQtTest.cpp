// The label rule's own table, held against Qt's character data: a toolkit on a
// newer Unicode version shows here which code points the table lacks.
#include <gtest/gtest.h>

#include <QChar>
#include <cstdio>
#include <string>
#include <vector>

#include "EntryRules.h"

namespace {

// Picks the sequence length by range and spreads the bits six per continuation byte: U+00AD
// becomes C2 AD. Surrogates would be encoded like other values, so the caller has to leave them
// out.
std::string Utf8(char32_t c) {
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

// The second test catches the last two code points of every plane: 0x1FFFF & 0xFFFE is 0xFFFE.
bool IsNoncharacter(char32_t c) {
    return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

TEST(EntryRulesTest, LabelRuleRefusesExactlyWhatQtCallsControlFormatOrSeparator) {
    std::vector<char32_t> wrong;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) {
            continue;  // not encodable; the broken-UTF-8 rows cover them
        }
        // U+FFFC is a symbol to Qt and noncharacters are unassigned, so the categories alone would
        // miss both.
        const QChar::Category category = QChar::category(c);
        const bool hidden = category == QChar::Other_Control || category == QChar::Other_Format ||
                            category == QChar::Separator_Line ||
                            category == QChar::Separator_Paragraph || c == 0xFFFC ||
                            IsNoncharacter(c);
        // The code point stands between two letters, so the rule must find it inside a label; for
        // U+0000 the string still has three bytes.
        std::string label = "A";
        label += Utf8(c);
        label += 'B';
        if (LabelHasHiddenCharacter(label) != hidden) {
            wrong.push_back(c);
        }
    }
    // At most 20 code points are listed, so a large mismatch stays readable; the message still
    // gives the full count.
    std::string shown;
    for (std::size_t i = 0; i < wrong.size() && i < 20; ++i) {
        char hex[16];
        std::snprintf(hex, sizeof hex, " U+%04X", static_cast<unsigned>(wrong[i]));
        shown += hex;
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " code points differ from Qt "
                               << QChar::currentUnicodeVersion() << ":" << shown;
}

}  // namespace
