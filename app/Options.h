#pragma once
// Command-line options: switches ("-admin", "/?") compared without regard to
// letter case, value options ("-t5", "-cr:file") compared with regard to it.
// Parameters that begin with neither "-" nor "/" are no options.

#include <QString>
#include <QStringList>

bool HasSwitch(const QStringList& params, const QString& name);

// Value of the first parameter that is the value option `name`, leading blanks
// removed; empty when there is none (also when the first match has no value).
QString GetOptionValue(const QStringList& params, const QString& name);
