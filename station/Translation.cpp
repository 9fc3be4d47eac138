#include "Translation.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

#include "MessageCatalog.h"

// The compiled po/uk.po, generated at build time.
extern const uint8_t kUkrainianCatalog[];
extern const std::size_t kUkrainianCatalogSize;

namespace {

std::atomic<Language> language{Language::English};

const MessageCatalog& Ukrainian() {
    static const MessageCatalog catalog(
        std::span<const uint8_t>(kUkrainianCatalog, kUkrainianCatalogSize));
    return catalog;
}

std::string_view Value(const EnvironmentLookup& lookup, const char* name) {
    const char* value = lookup(name);
    return value == nullptr ? std::string_view() : std::string_view(value);
}

// "uk_UA.UTF-8", "uk@...", "uk", Windows' "uk-UA": the language part.
std::string_view LanguagePart(std::string_view locale) {
    return locale.substr(0, locale.find_first_of("_.@-"));
}

// The user's locale as Windows names it; empty elsewhere, or when unknown.
std::string UserLocaleName() {
#ifdef _WIN32
    std::array<wchar_t, LOCALE_NAME_MAX_LENGTH> name{};
    const int length = GetUserDefaultLocaleName(name.data(), static_cast<int>(name.size()));
    std::string ascii;
    // Locale names are ASCII ("uk-UA"); the count includes the NUL.
    for (int i = 0; i + 1 < length; ++i) {
        ascii += static_cast<char>(name[static_cast<std::size_t>(i)] & 0x7F);
    }
    return ascii;
#else
    return {};
#endif
}

}  // namespace

Language LanguageOf(const EnvironmentLookup& lookup, std::string_view userLocale) {
    std::string_view locale = Value(lookup, "LC_ALL");
    if (locale.empty()) {
        locale = Value(lookup, "LC_MESSAGES");
    }
    if (locale.empty()) {
        locale = Value(lookup, "LANG");
    }
    // Windows gives a program no locale in its environment (Wine passes the
    // Unix one on): the user's own language then.
    if (locale.empty()) {
        return LanguagePart(userLocale) == "uk" ? Language::Ukrainian : Language::English;
    }
    if (locale == "C" || locale == "POSIX" || locale.starts_with("C.")) {
        return Language::English;
    }
    // LANGUAGE lists the languages to try in order; English is what the
    // program falls back to, so an entry for it ends the search too.
    std::string_view list = Value(lookup, "LANGUAGE");
    while (!list.empty()) {
        const std::size_t end = list.find(':');
        const std::string_view entry = LanguagePart(list.substr(0, end));
        if (entry == "uk") {
            return Language::Ukrainian;
        }
        if (entry == "en") {
            return Language::English;
        }
        list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    }
    return LanguagePart(locale) == "uk" ? Language::Ukrainian : Language::English;
}

Language LanguageFromEnvironment() {
    return LanguageOf([](const char* name) { return std::getenv(name); }, UserLocaleName());
}

void SetLanguage(Language chosen) {
    language = chosen;
}

Language CurrentLanguage() {
    return language;
}

std::string Tr(const char* msgid) {
    if (language == Language::Ukrainian) {
        if (const std::optional<std::string_view> text = Ukrainian().Find(msgid)) {
            return std::string(*text);
        }
    }
    return msgid;
}

std::string TrFormat(const char* msgid, std::initializer_list<std::string_view> args) {
    const std::string pattern = Tr(msgid);
    std::string text;
    const std::string_view* next = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%' || i + 1 == pattern.size()) {
            text += pattern[i];
        } else if (pattern[i + 1] == '%') {
            text += '%';
            ++i;
        } else if (pattern[i + 1] == 's') {
            if (next != args.end()) {
                text += *next++;
            }
            ++i;
        } else {
            text += pattern[i];
        }
    }
    return text;
}
