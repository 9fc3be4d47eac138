// The RTF reader on small documents: text, code page 1251, Unicode, groups,
// skipped destinations, formats, and input that is not well-formed.
#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <random>

#include "RtfReader.h"

namespace {

// The document's text with its paragraphs joined by "\n"; line breaks stay
// U+2028 and no-break spaces stay U+00A0.
QString Text(const QByteArray& rtf) {
    QTextDocument document;
    ReadRtf(rtf, document);
    QStringList blocks;
    // A trailing \par opens one more, empty paragraph, so it shows as a "\n" at the end of the
    // result.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        blocks << block.text();
    }
    return blocks.join(u'\n');
}

struct TextCase {
    const char* name;
    QByteArray rtf;
    QString text;
};

void ExpectTexts(const std::vector<TextCase>& cases) {
    for (const TextCase& c : cases) {
        EXPECT_EQ(Text(c.rtf).toStdString(), c.text.toStdString()) << c.name;
    }
}

TEST(RtfReaderTest, WellFormedDocuments) {
    ExpectTexts({
        {"paragraphs", R"({\rtf1\ansi Hello\par World})", "Hello\nWorld"},
        {"line and tab", R"({\rtf1 a\line b\tab c})", "a\u2028b\tc"},
        {"source line ends are no text", "{\\rtf1 a\r\nb\nc}", "abc"},
        {"delimiter space is eaten, the next is kept", R"({\rtf1 \b  x\b0 y})", " xy"},
        {"cp1251 escapes, both letter cases",
         R"({\rtf1\ansi\ansicpg1251 \'cf\'d0\'C8\'c2\'b3\'f2 \'aa\'bf\'b4\'a5\'b2\'af \'b9\'ab\'bb\'97})",
         "ПРИВіт ЄїґҐІЇ №«»—"},
        {"raw cp1251 bytes", "{\\rtf1 \xcf\xf0\xe8\xe2\xb3\xf2}", "Привіт"},
        {"unicode with one fallback", R"({\rtf1\uc1\u1055?\u1088?x})", "Прx"},
        {"negative unicode makes a surrogate pair", R"({\rtf1\u-10179?\u-8704?})", "\U0001F600"},
        {"two fallback characters", R"({\rtf1\uc2\u1071\'3f\'3fA})", "ЯA"},
        {"no fallback", R"({\rtf1\uc0\u1071A})", "ЯA"},
        {"fallback count is per group", R"({\rtf1{\uc2\u1071??}\u1071?B})", "ЯЯB"},
        {"nested groups", R"({\rtf1 a{b{c}d}e})", "abcde"},
        {"skipped destinations",
         R"({\rtf1{\fonttbl{\f0\fswiss Arial;}}{\colortbl;\red0\green0\blue0;})"
         R"({\stylesheet{\s0 Normal;}}{\info{\title T}{\author A}})"
         R"({\*\generator g;}{\*\unknown {nested} hidden}Text})",
         "Text"},
        {"unknown control words show nothing", R"({\rtf1\viewkind4\f0\lang1058 x\zzz7 y})", "xy"},
        {"control symbols", R"({\rtf1 \\\{\}\~\-\_})", "\\{}\u00A0\u2011"},
        {"named characters", R"({\rtf1 \emdash\bullet\lquote\rquote\ldblquote\rdblquote})",
         "—•‘’“”"},
        {"binary data is skipped", R"({\rtf1 a\bin3 {}\b})", "ab"},
        {"text after the document group is not read", R"({\rtf1 a}b)", "a"},
    });
}

TEST(RtfReaderTest, MalformedInputKeepsTheTextAroundTheFault) {
    ExpectTexts({
        {"empty", "", ""},
        {"unclosed groups", R"({\rtf1 a{\b b{\i c)", "abc"},
        {"closing braces beyond the document", R"({\rtf1 a}}}b)", "a"},
        {"closing braces before any group", R"(}}a{b)", "ab"},
        {"escape cut at the end", R"({\rtf1 x\')", "x"},
        {"escape with one hex digit at the end", R"({\rtf1 x\'4)", "x"},
        {"escape with a bad second digit", R"({\rtf1 x\'4g y})", "xg y"},
        {"escape before a brace", R"({\rtf1 x\'}y)", "x"},
        {"backslash at the end", "{\\rtf1 x\\", "x"},
        {"unicode without a value", R"({\rtf1 \u a})", "a"},
        {"unicode beyond 16 bits", R"({\rtf1 \u99999999999 a})", "a"},
        {"minus without digits", R"({\rtf1 \fs- a})", "- a"},
        {"huge parameters", R"({\rtf1\fs99999999999\li-99999999999\tx99999999999 a\par})", "a\n"},
        {"binary length beyond the input", R"({\rtf1 a\bin99999 bcd})", "a"},
        {"very long control word", "{\\rtf1 \\" + QByteArray(1000, 'q') + " a}", "a"},
        {"deep nesting", QByteArray(100000, '{') + "x" + QByteArray(100000, '}') + "y", "x"},
        {"skipped destination never closed", R"({\rtf1 a{\fonttbl b\par c)", "a"},
    });
}

TEST(RtfReaderTest, RandomBytesNeverBreakTheReader) {
    // Fragments of the syntax shuffled into arbitrary input; sanitizers watch
    // every access.
    const std::vector<QByteArray> pieces = {
        "{",         "}",     "\\",  "\\'",         "\\'c",    "\\'cf", "\\u",  "\\u-",
        "\\uc",      "\\bin", "\\*", "\\par",       "\\b",     "\\fs",  "\\tx", "\\li",
        "\\fonttbl", "-",     "9",   "99999999999", " ",       "a",     "\xcf", "\r\n",
        "\t",        "\\\\",  "\\~", "\\pard",      "\\plain", "?"};
    // The fixed seed makes a run repeatable with the same standard library.
    std::mt19937 random(2024);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(0, 80);
    for (int round = 0; round < 3000; ++round) {
        QByteArray rtf;
        // `n` counts pieces, not bytes; 0 gives an empty input.
        for (int n = length(random); n > 0; --n) {
            rtf += pieces[pick(random)];
        }
        QTextDocument document;
        ReadRtf(rtf, document);
        // Even an empty document has one block, so this holds for input without any text; the main
        // demand is that ReadRtf returns.
        EXPECT_GE(document.blockCount(), 1);
    }
}

TEST(RtfReaderTest, CharacterFormatsFollowTheGroups) {
    QTextDocument document;
    ReadRtf(R"({\rtf1 a{\b b{\i c}d}{\ul u\ulnone n}\b B\b0 p\i I\plain q{\fs28 s}t})", document);
    ASSERT_EQ(document.toPlainText().toStdString(), "abcdunBpIqst");
    const struct {
        char c;
        bool bold;
        bool italic;
        bool underline;
        double points;  // 0: the document's default size
    } cases[] = {
        {'a', false, false, false, 0},  {'b', true, false, false, 0},
        {'c', true, true, false, 0},    {'d', true, false, false, 0},
        {'u', false, false, true, 0},   {'n', false, false, false, 0},
        {'B', true, false, false, 0},   {'p', false, false, false, 0},
        {'I', false, true, false, 0},   {'q', false, false, false, 0},
        {'s', false, false, false, 14}, {'t', false, false, false, 0},
    };
    const QString text = document.toPlainText();
    for (const auto& c : cases) {
        QTextCursor cursor(&document);
        // charFormat() describes the character before the cursor, hence the + 1: b at index 1
        // needs position 2.
        cursor.setPosition(static_cast<int>(text.indexOf(QChar::fromLatin1(c.c))) + 1);
        const QTextCharFormat format = cursor.charFormat();
        SCOPED_TRACE(c.c);
        EXPECT_EQ(format.fontWeight() == QFont::Bold, c.bold);
        EXPECT_EQ(format.fontItalic(), c.italic);
        EXPECT_EQ(format.fontUnderline(), c.underline);
        if (c.points > 0) {
            EXPECT_DOUBLE_EQ(format.fontPointSize(), c.points);
        } else {
            // An equal size is not enough: no size may be set at all, so that the text follows the
            // document's default font.
            EXPECT_FALSE(format.hasProperty(QTextFormat::FontPointSize));
        }
    }
}

TEST(RtfReaderTest, ParagraphFormatsAreThoseInForceAtTheParagraphEnd) {
    QTextDocument document;
    // 360 twips are a quarter inch: 24 pixels at 96 pixels per inch.
    ReadRtf(R"({\rtf1\pard\li720\fi-360\tx720\sb60\sa120 1.\tstep\par)"
            R"(\pard plain\qc\par{\pard\qr grouped\par}back\par})",
            document);
    // Four \par make five blocks, since the last one opens an empty paragraph.
    ASSERT_EQ(document.blockCount(), 5);
    const QTextBlockFormat step = document.findBlockByNumber(0).blockFormat();
    // A pixel is 15 twips (1440 / 96): 720 gives 48, -360 gives -24, 60 gives 4 and 120 gives 8.
    EXPECT_DOUBLE_EQ(step.leftMargin(), 48);
    EXPECT_DOUBLE_EQ(step.textIndent(), -24);
    EXPECT_DOUBLE_EQ(step.topMargin(), 4);
    EXPECT_DOUBLE_EQ(step.bottomMargin(), 8);
    ASSERT_EQ(step.tabPositions().size(), 1);
    EXPECT_DOUBLE_EQ(step.tabPositions()[0].position, 48);

    const QTextBlockFormat plain = document.findBlockByNumber(1).blockFormat();
    // \pard cleared the margin and tab stop of the first paragraph. \qc comes after the word but
    // before \par, and still centres the whole paragraph.
    EXPECT_DOUBLE_EQ(plain.leftMargin(), 0);
    EXPECT_TRUE(plain.tabPositions().isEmpty());
    EXPECT_EQ(plain.alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(document.findBlockByNumber(2).blockFormat().alignment() & Qt::AlignHorizontal_Mask,
              Qt::AlignRight);
    // The group's \pard ended with the group: the centring is back.
    EXPECT_EQ(document.findBlockByNumber(3).blockFormat().alignment() & Qt::AlignHorizontal_Mask,
              Qt::AlignHCenter);
}

}  // namespace
