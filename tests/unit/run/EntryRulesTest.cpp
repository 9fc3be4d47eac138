// The Qt-free checks of the entry fields. The label's table of invisible
// characters is held against Qt's own character data, code point by code point.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "EntryRules.h"

namespace {

// A label and the name its row goes by in a failure message.
struct LabelCase {
    const char* name;
    std::string label;
};

// Labels are not secrets: a failing row may print its bytes.
TEST(EntryRulesTest, LabelsWithHiddenCharactersOrBrokenUtf8AreRefused) {
    const LabelCase refused[] = {
        {"nul", std::string("AB\0CD", 5)},
        {"tab", "AB\tCD"},
        {"del",
         "AB\x7F"
         "CD"},
        {"c1 next line U+0085", "AB\u0085CD"},
        {"soft hyphen U+00AD", "AB\u00ADCD"},
        {"arabic letter mark U+061C", "AB\u061CCD"},
        {"zero width space U+200B", "AB\u200BCD"},
        {"right-to-left override U+202E", "\u202EDCBA"},
        {"first strong isolate U+2068", "AB\u2068CD"},
        {"line separator U+2028", "AB\u2028CD"},
        {"paragraph separator U+2029", "AB\u2029CD"},
        {"byte order mark U+FEFF", "\uFEFFABCD"},
        {"interlinear annotation U+FFF9", "AB\uFFF9CD"},
        {"object replacement U+FFFC", "AB\uFFFCCD"},
        {"noncharacter U+FDD0", "AB\uFDD0CD"},
        {"noncharacter U+FFFE", "AB\uFFFECD"},
        {"noncharacter U+1FFFE", "AB\U0001FFFECD"},
        {"noncharacter U+10FFFF", "AB\U0010FFFF"},
        {"musical begin beam U+1D173", "AB\U0001D173CD"},
        {"language tag U+E0001", "AB\U000E0001CD"},
        {"tag space U+E0020", "AB\U000E0020CD"},
        {"cancel tag U+E007F", "AB\U000E007FCD"},
        {"emoji zwj sequence, refused for its joiner U+200D", "\U0001F468\u200D\U0001F469"},
        {"stray continuation byte",
         "AB\x80"
         "CD"},
        {"two-byte sequence cut at the end", "AB\xD0"},
        {"four-byte sequence cut at the end", "AB\xF0\x9F\x98"},
        {"continuation byte missing inside",
         "\xE2\x80"
         "AB"},
        {"overlong slash", "\xC0\xAF"},
        {"overlong three-byte nul", "\xE0\x80\x80"},
        {"encoded surrogate", "\xED\xA0\x80"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
        {"lead byte F5", "\xF5\x80\x80\x80"},
        {"lead byte FF", "AB\xFF"},
    };
    for (const LabelCase& c : refused) {
        EXPECT_TRUE(LabelHasHiddenCharacter(c.label)) << c.name;
    }
}

TEST(EntryRulesTest, VisibleLabelsPass) {
    // Several rows sit right beside a refused one: U+FDCF before U+FDD0, U+FFFD between U+FFFC and
    // U+FFFE. They fail if a range in the table grows by one. An empty label passes too, so this
    // check does not tell whether a label was given.
    const LabelCase passing[] = {
        {"empty", ""},
        {"cyrillic with inner spaces", "Токен відділу  7"},
        {"precomposed latin diacritics", "Zoë Ærøskøbing Ñandú Łódź"},
        {"single code point emoji U+1F600", "Token \U0001F600"},
        {"last code point before the noncharacters U+FDCF", "\uFDCF"},
        {"replacement character U+FFFD", "\uFFFD"},
        {"largest character of plane 16 U+10FFFD", "\U0010FFFD"},
    };
    for (const LabelCase& c : passing) {
        EXPECT_FALSE(LabelHasHiddenCharacter(c.label)) << c.name;
    }
}

TEST(EntryRulesTest, CodesHoldPrintableAsciiWithoutSpacesAtTheirEnds) {
    // The two checks answer separately. A space is printable text and is reported by
    // HasSpaceAtEnds alone, while a tab at the end fails IsCardCodeText and does not count as a
    // space. The tilde, 0x7E, is the last character taken and 0x7F the first refused above it. The
    // Cyrillic letter arrives as two bytes above 0x7F, which are negative where char is signed.
    const struct {
        const char* name;
        std::string code;
        bool cardCodeText;
        bool spaceAtEnds;
    } cases[] = {
        {"empty", "", true, false},
        {"printable with an inner space", "P@ss w~!", true, false},
        {"inner space", "12 34", true, false},
        {"a space alone", " ", true, true},
        {"space before", " 1234", true, true},
        {"space after", "1234 ", true, true},
        {"spaces around", " 1234  ", true, true},
        {"tab at the end, refused as unprintable, not as a space", "1234\t", false, false},
        {"del", "1234\x7F", false, false},
        {"cyrillic letter", "12\xD0\xBF", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);  // codes are never printed
        EXPECT_EQ(IsCardCodeText(c.code), c.cardCodeText);
        EXPECT_EQ(HasSpaceAtEnds(c.code), c.spaceAtEnds);
    }
}

}  // namespace
