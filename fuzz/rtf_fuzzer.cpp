// The RTF reader on any bytes. Malformed input must never fail, the document
// it builds must lay out, and a plain ASCII text without RTF syntax comes
// through as it is.

#include <QByteArray>
#include <QGuiApplication>
#include <QTextDocument>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzPCSC.h"
#include "RtfReader.h"

namespace {

// Laying out is the slow part; larger inputs are only read.
constexpr std::size_t kMaxLaidOut = 4096;
constexpr qreal kHelpWindowWidth = 600;

bool PlainAscii(const QByteArray& bytes) {
    for (const char c : bytes) {
        if (c < 0x20 || c > 0x7E || c == '\\' || c == '{' || c == '}') {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Fonts for the layout come from the offscreen platform: no display needed.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Built here rather than as a global so that it goes away at exit before
    // the library state it was built on.
    static QGuiApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const QByteArray rtf(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QTextDocument document;
    ReadRtf(rtf, document);
    const QString text = document.toPlainText();

    if (PlainAscii(rtf)) {
        FuzzCheck(text == QString::fromLatin1(rtf), "plain text changed on the way through");
    }

    // Reading again replaces the content instead of adding to it.
    ReadRtf(rtf, document);
    FuzzCheck(document.toPlainText() == text, "a second read gave another text");

    if (size <= kMaxLaidOut) {
        document.setTextWidth(kHelpWindowWidth);
        const QSizeF laidOut = document.size();
        FuzzCheck(laidOut.width() >= 0 && laidOut.height() >= 0, "negative document size");
    }
    return 0;
}
