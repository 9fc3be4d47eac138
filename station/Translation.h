#pragma once
// The program's own texts in the operator's language, as Debian's command-line
// programs choose it: Ukrainian under a Ukrainian locale, English otherwise.
// The texts are written in English in the code; po/uk.po translates them, and
// its compiled form is built into the program. Records and JSON keys are data
// and are never translated.

#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

enum class Language { English, Ukrainian };

using EnvironmentLookup = std::function<const char*(const char*)>;

// The language the environment asks for, in gettext's order: a C or POSIX
// locale (from LC_ALL, else LC_MESSAGES, else LANG) is English; otherwise the
// first entry of LANGUAGE that has a catalog, else the locale's own language.
// With none of the three set, the language of `userLocale`, the user's own
// locale as Windows names it ("uk-UA"; empty on Linux).
Language LanguageOf(const EnvironmentLookup& lookup, std::string_view userLocale = {});
// LanguageOf the process's environment and, on Windows, the user's locale.
Language LanguageFromEnvironment();

// Set once at start, before any thread; English until then.
void SetLanguage(Language language);
Language CurrentLanguage();

// Marks a text in a table for translation where it stands; Tr translates
// it where it is used.
constexpr const char* TrMark(const char* msgid) {
    return msgid;
}

// `msgid` in the current language.
std::string Tr(const char* msgid);
// Tr(msgid) with each "%s" replaced by the next of `args` ("%%" is "%").
// The arguments are inserted as they are, never read as patterns.
std::string TrFormat(const char* msgid, std::initializer_list<std::string_view> args);
