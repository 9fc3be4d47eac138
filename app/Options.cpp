#include "Options.h"

#include <limits>

namespace {

bool IsOption(const QString& param) {
    return !param.isEmpty() && (param[0] == u'-' || param[0] == u'/');
}

bool IsBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

int DigitValue(QChar c, int base) {
    int v = -1;
    if (c >= u'0' && c <= u'9') {
        v = c.unicode() - u'0';
    } else if (c >= u'a' && c <= u'f') {
        v = c.unicode() - u'a' + 10;
    } else if (c >= u'A' && c <= u'F') {
        v = c.unicode() - u'A' + 10;
    }
    return v < base ? v : -1;
}

}  // namespace

bool HasSwitch(const QStringList& params, const QString& name) {
    for (const QString& param : params) {
        if (IsOption(param) && QStringView(param).mid(1).compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

QString GetOptionValue(const QStringList& params, const QString& name) {
    for (const QString& param : params) {
        if (IsOption(param) && QStringView(param).mid(1).startsWith(name, Qt::CaseSensitive)) {
            QString value = param.mid(1 + name.size());
            qsizetype blanks = 0;
            while (blanks < value.size() && value[blanks] == u' ') {
                ++blanks;
            }
            return value.mid(blanks);
        }
    }
    return {};
}

std::optional<int> ParseOptionInteger(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && IsBlank(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < text.size() && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == u'0' &&
               (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    if (i == text.size()) {
        return std::nullopt;
    }
    long long value = 0;
    for (; i < text.size(); ++i) {
        int digit = DigitValue(text[i], base);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * base + digit;
        if (value > std::numeric_limits<int>::max() + 1LL) {
            return std::nullopt;
        }
    }
    value = negative ? -value : value;
    if (value > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}
