/*
 * Looks up switches and value options in the parameter list, scanning from the front.
 */
#include "Options.h"

namespace {

bool IsOption(const QString& param) {
    return !param.isEmpty() && (param[0] == u'-' || param[0] == u'/');
}

}  // namespace

bool HasSwitch(const QStringList& params, const QString& name) {
    for (const QString& param : params) {
        // The whole rest must match: "-administrator" is not the switch "admin".
        if (IsOption(param) && QStringView(param).mid(1).compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

QString GetOptionValue(const QStringList& params, const QString& name) {
    for (const QString& param : params) {
        if (IsOption(param) && QStringView(param).mid(1).startsWith(name, Qt::CaseSensitive)) {
            // Skips the prefix and the name: "-t5" with "t" leaves "5", "-cr:file" with "cr:"
            // leaves "file".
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
