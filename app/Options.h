#pragma once
// Command-line options: switches ("-admin", "/?") compared without regard to
// letter case, value options ("-t5", "-cr:file") compared with regard to it.
// Parameters that begin with neither "-" nor "/" are no options.

#include <QString>
#include <QStringList>
#include <optional>

bool HasSwitch(const QStringList& params, const QString& name);

// Value of the first parameter that is the value option `name`, leading blanks
// removed; empty when there is none (also when the first match has no value).
QString GetOptionValue(const QStringList& params, const QString& name);

// An integer as the option "t" takes it: optional leading blanks and sign, then
// decimal digits, or hexadecimal digits after "$", "x" or "0x" (either case);
// nothing may follow. Empty when the text is no such integer or does not fit
// 32 bits.
std::optional<int> ParseOptionInteger(const QString& text);

inline constexpr int kMinPinTries = 2;
inline constexpr int kMaxPinTries = 14;
