/*
 * Turns RTF bytes into formatted text in one forward pass. Run hands braces to the group methods,
 * backslashes to ReadControl and plain bytes to Emit. A stack of states holds the formatting in
 * force: opening a group copies the top entry, closing it drops the copy, and control words change
 * just the top. Emit gathers characters of equal format in a buffer, which goes into the document
 * when the format changes or a paragraph ends, so text must be flushed before the cursor moves to
 * another block.
 */
#include "RtfReader.h"

#include <QList>
#include <QString>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>
#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Code page 1251, bytes 0x80 to 0xBF; 0xC0 to 0xFF are U+0410 to U+044F in order.
constexpr std::array<char16_t, 64> kCp1251From80 = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
    0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
    0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
    0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
    0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

// Bytes below 0x80 stand for themselves. 0x96 is entry 22 of the table, U+2013; 0xE0 is 0x20 past
// 0xC0 and gives U+0430.
char16_t FromCp1251(uint8_t byte) {
    if (byte < 0x80) {
        return byte;
    }
    if (byte < 0xC0) {
        return kCp1251From80[byte - 0x80];
    }
    return static_cast<char16_t>(0x0410 + (byte - 0xC0));
}

// Destinations whose content is not part of the visible text.
constexpr std::array<std::string_view, 24> kSkippedDestinations = {
    "fonttbl", "colortbl",  "stylesheet", "info",      "pict",         "header",
    "headerl", "headerr",   "headerf",    "footer",    "footerl",      "footerr",
    "footerf", "footnote",  "object",     "themedata", "listtable",    "listoverridetable",
    "rsidtbl", "generator", "xmlnstbl",   "fldinst",   "latentstyles", "datastore",
};

// Characters that RTF names by a control word.
char16_t NamedCharacter(std::string_view word) {
    static constexpr std::pair<std::string_view, char16_t> kNamed[] = {
        {"emdash", 0x2014},    {"endash", 0x2013},  {"bullet", 0x2022},
        {"lquote", 0x2018},    {"rquote", 0x2019},  {"ldblquote", 0x201C},
        {"rdblquote", 0x201D}, {"emspace", 0x2003}, {"enspace", 0x2002},
    };
    for (const auto& [name, c] : kNamed) {
        if (name == word) {
            return c;
        }
    }
    // Zero means that the word names no character; ApplyControlWord then tries its other words.
    return 0;
}

constexpr int kTwipsPerPixel = 15;  // 1440 twips per inch at 96 pixels per inch
// Limits indents, spacing and tab stops to about 1333 pixels either way.
constexpr int kMaxTwips = 20000;
constexpr int kMaxTabStops = 32;
// Counts the base state too, so 255 nested groups get a state of their own.
constexpr std::size_t kMaxDepth = 256;
// Further letters are read but dropped. The limit must stay above the longest word compared
// against, or that word would no longer match.
constexpr std::size_t kMaxWordLength = 32;

// Compared as a whole by Emit to decide whether a character can join the buffered run; a new
// character property must be a member here to split runs.
struct CharState {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int halfPoints = 0;  // 0: the document's default size
    bool operator==(const CharState&) const = default;
};

struct ParaState {
    int leftTwips = 0;
    int firstTwips = 0;
    int beforeTwips = 0;
    int afterTwips = 0;
    Qt::Alignment alignment = Qt::AlignLeft;
    std::vector<int> tabTwips;
};

// What a group inherits from the one around it and gives up at its closing brace. Since skip is
// copied as well, groups nested in a skipped one stay hidden.
struct GroupState {
    CharState chars;
    ParaState para;
    bool skip = false;  // inside a destination that shows no text
    int unicodeSkip = 1;
};

QTextCharFormat CharFormat(const CharState& s) {
    QTextCharFormat format;
    format.setFontWeight(s.bold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(s.italic);
    format.setFontUnderline(s.underline);
    // A size is set only when one was given: 21 half-points make 10.5 points, while 0 leaves the
    // size to the document.
    if (s.halfPoints > 0) {
        format.setFontPointSize(s.halfPoints / 2.0);
    }
    return format;
}

// Converts twips to pixels: a first-line indent of -360 becomes -24, a hanging indent. Without tab
// stops the property is left unset, so the default tabs apply.
QTextBlockFormat BlockFormat(const ParaState& p) {
    QTextBlockFormat format;
    format.setLeftMargin(static_cast<qreal>(p.leftTwips) / kTwipsPerPixel);
    format.setTextIndent(static_cast<qreal>(p.firstTwips) / kTwipsPerPixel);
    format.setTopMargin(static_cast<qreal>(p.beforeTwips) / kTwipsPerPixel);
    format.setBottomMargin(static_cast<qreal>(p.afterTwips) / kTwipsPerPixel);
    format.setAlignment(p.alignment);
    if (!p.tabTwips.empty()) {
        QList<QTextOption::Tab> tabs;
        for (int twips : p.tabTwips) {
            tabs.append(
                QTextOption::Tab(static_cast<qreal>(twips) / kTwipsPerPixel, QTextOption::LeftTab));
        }
        format.setTabPositions(tabs);
    }
    return format;
}

// Parses one input once. It keeps a reference to the bytes, which must outlive it.
class RtfParser {
  public:
    RtfParser(const QByteArray& rtf, QTextDocument& document)
        : in(rtf), cursor(&document), states(1), wrapped(rtf.trimmed().startsWith('{')) {}

    void Run() {
        while (pos < in.size() && !documentEnded) {
            const auto c = static_cast<uint8_t>(in[pos++]);
            switch (c) {
                case '{':
                    OpenGroup();
                    break;
                case '}':
                    CloseGroup();
                    break;
                case '\\':
                    ReadControl();
                    break;
                case '\r':
                // Line ends in the source only lay out the file; paragraphs come from control
                // words.
                case '\n':
                    break;
                case '\t':
                    Emit(u'\t');
                    break;
                default:
                    if (c >= 0x20) {
                        Emit(FromCp1251(c));
                    }
                    break;
            }
        }
        // Text still buffered when the input ends has no \par to flush it. Passing false gets it
        // past the skip test, even if the input stops inside a skipped group, and opens no further
        // paragraph.
        EndParagraph(false);
    }

  private:
    GroupState& State() { return states.back(); }

    void OpenGroup() {
        pendingSkip = 0;
        if (states.size() >= kMaxDepth) {
            ++excessDepth;  // deeper groups share the state of the deepest one kept
            return;
        }
        GroupState inner = State();
        states.push_back(std::move(inner));
    }

    void CloseGroup() {
        pendingSkip = 0;
        // The excess groups are the innermost ones, so they close first. Of 300 open groups, 45
        // are only counted, and the first 45 closing braces just count down.
        if (excessDepth > 0) {
            --excessDepth;
            return;
        }
        // The base state is never popped, so an unmatched brace is ignored and State() has an
        // entry to return.
        if (states.size() > 1) {
            states.pop_back();
            // The group that holds the document has closed: what follows is not its text.
            documentEnded = wrapped && states.size() == 1;
        }
    }

    void ReadControl() {
        if (pos >= in.size()) {
            return;
        }
        const char c = in[pos];
        if (IsLetter(c)) {
            ReadControlWord();
            return;
        }
        ++pos;
        // Comes before the fallback test because both hex digits must be consumed even when the
        // character is dropped; Emit does the counting for it.
        if (c == '\'') {
            ReadHexByte();
            return;
        }
        if (ConsumePendingSkip()) {
            return;
        }
        switch (c) {
            case '\\':
            case '{':
            case '}':
                Emit(static_cast<char16_t>(c));
                break;
            case '~':
                Emit(u'\u00A0');
                break;
            case '_':
                Emit(u'\u2011');
                break;
            case '*':
                // Hides the rest of the group, whatever destination word follows.
                State().skip = true;
                break;
            case '\r':
            case '\n':
                EndParagraph(true);
                break;
            default:  // \- (optional hyphen) and unknown symbols show nothing
                break;
        }
    }

    // Reads the letters, an optional signed number and at most one space; a second space is text.
    void ReadControlWord() {
        std::string word;
        while (pos < in.size() && IsLetter(in[pos])) {
            if (word.size() < kMaxWordLength) {
                word += in[pos];
            }
            ++pos;
        }
        bool hasParam = false;
        int64_t param = 0;
        bool negative = false;
        // A minus sign belongs to the word only if a digit follows; in \b-x it stays in the text.
        if (pos + 1 < in.size() && in[pos] == '-' && IsDigit(in[pos + 1])) {
            negative = true;
            ++pos;
        }
        while (pos < in.size() && IsDigit(in[pos])) {
            hasParam = true;
            // Capping after each digit keeps the product far inside 64 bits, and the result fits
            // an int with either sign.
            param = std::min<int64_t>(param * 10 + (in[pos] - '0'), INT32_MAX);
            ++pos;
        }
        if (pos < in.size() && in[pos] == ' ') {
            ++pos;  // the delimiter belongs to the control word
        }
        // Handled before the fallback test, since the bytes must be jumped over in any case:
        // braces or backslashes among them would be taken for markup. The length is cut to what is
        // left of the input.
        if (word == "bin") {
            // Binary data of the given length follows; it is never text.
            pos += std::min<qsizetype>(hasParam && !negative ? param : 0, in.size() - pos);
            return;
        }
        if (ConsumePendingSkip()) {
            return;
        }
        ApplyControlWord(word, hasParam, static_cast<int>(negative ? -param : param));
    }

    void ApplyControlWord(const std::string& word, bool hasParam, int param) {
        GroupState& s = State();
        // For on/off words: \b and \b1 switch on, \b0 switches off.
        const bool on = !hasParam || param != 0;
        if (std::find(kSkippedDestinations.begin(), kSkippedDestinations.end(), word) !=
            kSkippedDestinations.end()) {
            s.skip = true;
        } else if (word == "par") {
            EndParagraph(true);
        } else if (word == "line") {
            Emit(u'\u2028');
        } else if (word == "tab") {
            Emit(u'\t');
        } else if (const char16_t symbol = NamedCharacter(word); symbol != 0) {
            Emit(symbol);
        } else if (word == "u") {
            // A signed 16-bit value; anything else is no character.
            if (hasParam && param >= -0x8000 && param <= 0xFFFF) {
                Emit(static_cast<char16_t>(param < 0 ? param + 0x10000 : param));
                // Set after Emit, which would otherwise drop the character itself as fallback. In
                // a skipped group Emit returns before counting, so a count left there would
                // swallow control words instead.
                pendingSkip = s.skip ? 0 : s.unicodeSkip;
            }
        } else if (word == "uc") {
            s.unicodeSkip = std::clamp(param, 0, 8);
        } else if (word == "b") {
            s.chars.bold = on;
        } else if (word == "i") {
            s.chars.italic = on;
        } else if (word == "ul") {
            s.chars.underline = on;
        } else if (word == "ulnone") {
            s.chars.underline = false;
        } else if (word == "fs") {
            // \fs24 is 12 points; 400 caps the size at 200 points, and a missing or non-positive
            // number restores the default.
            s.chars.halfPoints = hasParam && param > 0 ? std::min(param, 400) : 0;
        } else if (word == "plain") {
            s.chars = CharState{};
        } else if (word == "pard") {
            // Clears the tab stops too, which otherwise pile up from one paragraph to the next.
            s.para = ParaState{};
        } else if (word == "li") {
            s.para.leftTwips = Twips(param);
        } else if (word == "fi") {
            s.para.firstTwips = Twips(param);
        } else if (word == "sb") {
            s.para.beforeTwips = std::max(0, Twips(param));
        } else if (word == "sa") {
            s.para.afterTwips = std::max(0, Twips(param));
        } else if (word == "tx") {
            if (s.para.tabTwips.size() < kMaxTabStops) {
                s.para.tabTwips.push_back(std::max(0, Twips(param)));
            }
        } else if (word == "ql") {
            s.para.alignment = Qt::AlignLeft;
        } else if (word == "qc") {
            s.para.alignment = Qt::AlignHCenter;
        } else if (word == "qr") {
            s.para.alignment = Qt::AlignRight;
        } else if (word == "qj") {
            s.para.alignment = Qt::AlignJustify;
        }
    }

    // One hex-coded byte of code page 1251; an escape cut short shows nothing.
    void ReadHexByte() {
        int value = 0;
        for (int digit = 0; digit < 2; ++digit) {
            const int nibble = pos < in.size() ? HexValue(in[pos]) : -1;
            // The offending character is not consumed and is read next as ordinary input: \'4z
            // shows z.
            if (nibble < 0) {
                return;
            }
            value = value * 16 + nibble;
            ++pos;
        }
        Emit(FromCp1251(static_cast<uint8_t>(value)));
    }

    // After \uN the next characters are the fallback for readers without
    // Unicode; a control word or symbol counts as one of them.
    bool ConsumePendingSkip() {
        if (pendingSkip > 0) {
            --pendingSkip;
            return true;
        }
        return false;
    }

    void Emit(char16_t c) {
        // Tested first, so that hidden text does not use up the fallback count.
        if (State().skip) {
            return;
        }
        if (ConsumePendingSkip()) {
            return;
        }
        // Compares formats only when a character arrives, so switching bold on and off with
        // nothing between does not split the run.
        if (!run.isEmpty() && State().chars != runChars) {
            FlushRun();
        }
        if (run.isEmpty()) {
            runChars = State().chars;
        }
        run.append(QChar(c));
    }

    void FlushRun() {
        if (!run.isEmpty()) {
            // Uses the format saved with the run's first character, because the current state may
            // already have changed.
            cursor.insertText(run, CharFormat(runChars));
            run.clear();
        }
    }

    // The paragraph takes the paragraph properties in force at its end.
    void EndParagraph(bool startAnother) {
        if (State().skip && startAnother) {
            return;
        }
        // Must precede insertBlock, or the buffered text would land in the next paragraph.
        FlushRun();
        cursor.setBlockFormat(BlockFormat(State().para));
        if (startAnother) {
            // The new paragraph starts with the same properties, which hold until control words or
            // a closing group change them.
            cursor.insertBlock(BlockFormat(State().para), CharFormat(State().chars));
        }
    }

    static int Twips(int value) { return std::clamp(value, -kMaxTwips, kMaxTwips); }
    static bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
    static int HexValue(char c) {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    }

    const QByteArray& in;
    qsizetype pos = 0;
    QTextCursor cursor;
    std::vector<GroupState> states;  // states[0]: outside every group
    std::size_t excessDepth = 0;
    const bool wrapped;  // the input is one group, as an RTF document is
    bool documentEnded = false;
    int pendingSkip = 0;
    QString run;
    CharState runChars;
};

}  // namespace

void ReadRtf(const QByteArray& rtf, QTextDocument& document) {
    // Empty input therefore leaves an empty document.
    document.clear();
    RtfParser(rtf, document).Run();
}
