#pragma once
// A reader for the part of RTF that the operator's manual uses: groups,
// paragraphs (\par, \pard), line breaks (\line), tabs (\tab, \txN), bold,
// italic and underline, font size (\fsN), paragraph indents, spacing and
// alignment, code page 1251 bytes (\'hh and raw bytes from 0x80 up) and
// Unicode characters (\uN with \ucN), and the named characters (\emdash,
// \bullet, quotes). Destinations that show no text (font and
// colour tables, style sheet, document information, pictures, headers and
// footers, {\* ...}) are skipped; unknown control words are ignored.
//
// Malformed input never fails: unbalanced braces and truncated escapes are
// dropped and the text around them is kept. Text after the group that holds
// the document is not read.

#include <QByteArray>

class QTextDocument;

// Replaces the content of `document` with the text and formats of `rtf`.
void ReadRtf(const QByteArray& rtf, QTextDocument& document);
