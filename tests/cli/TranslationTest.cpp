// The program's language from the environment, and its catalog: every
// offset of a compiled catalog is checked before it is read.
#include "Translation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "MessageCatalog.h"
#include "ParseErrorText.h"

namespace {

struct LanguageCase {
    std::map<std::string, std::string> environment;
    Language expected;
    // The user's locale as Windows names it.
    std::string userLocale = {};
};

TEST(TranslationTest, LanguageFollowsTheLocaleAsGettextDoes) {
    const LanguageCase cases[] = {
        {{}, Language::English},
        {{{"LANG", "uk_UA.UTF-8"}}, Language::Ukrainian},
        {{{"LANG", "uk"}}, Language::Ukrainian},
        {{{"LANG", "en_US.UTF-8"}}, Language::English},
        {{{"LANG", "C.UTF-8"}}, Language::English},
        // LC_ALL wins over LC_MESSAGES, which wins over LANG.
        {{{"LANG", "uk_UA.UTF-8"}, {"LC_ALL", "C"}}, Language::English},
        {{{"LANG", "uk_UA.UTF-8"}, {"LC_MESSAGES", "POSIX"}}, Language::English},
        {{{"LANG", "en_GB.UTF-8"}, {"LC_MESSAGES", "uk_UA.UTF-8"}}, Language::Ukrainian},
        // LANGUAGE is a list of preferences, ignored under the C locale.
        {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "fr:uk:en"}}, Language::Ukrainian},
        {{{"LANG", "uk_UA.UTF-8"}, {"LANGUAGE", "en_GB:uk"}}, Language::English},
        {{{"LANG", "C"}, {"LANGUAGE", "uk"}}, Language::English},
        {{{"LANG", "ru_UA.UTF-8"}}, Language::English},
        // Windows: the user's locale when the environment names none.
        {{}, Language::Ukrainian, "uk-UA"},
        {{}, Language::English, "en-US"},
        {{}, Language::English, "ru-UA"},
        {{{"LANG", "C"}}, Language::English, "uk-UA"},
        {{{"LC_ALL", "en_US.UTF-8"}}, Language::English, "uk-UA"},
    };
    for (const LanguageCase& c : cases) {
        const Language language = LanguageOf(
            [&c](const char* name) -> const char* {
                const auto it = c.environment.find(name);
                return it == c.environment.end() ? nullptr : it->second.c_str();
            },
            c.userLocale);
        EXPECT_EQ(language, c.expected)
            << c.environment.size() << " variables, LANG="
            << (c.environment.contains("LANG") ? c.environment.at("LANG") : "")
            << ", user's locale " << c.userLocale;
    }
}

// A catalog as msgfmt lays it out: header, the two tables, then the strings.
std::vector<uint8_t> Catalog(const std::vector<std::pair<std::string, std::string>>& sorted) {
    std::vector<uint8_t> data(28 + sorted.size() * 16);
    const auto put = [&data](std::size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            data[at + i] = static_cast<uint8_t>(value >> (8 * i));
        }
    };
    put(0, 0x950412de);
    put(8, static_cast<uint32_t>(sorted.size()));
    put(12, 28);
    put(16, static_cast<uint32_t>(28 + sorted.size() * 8));
    const auto add = [&data, &put](std::size_t entry, const std::string& text) {
        put(entry, static_cast<uint32_t>(text.size()));
        put(entry + 4, static_cast<uint32_t>(data.size()));
        data.insert(data.end(), text.begin(), text.end());
        data.push_back(0);
    };
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        add(28 + i * 8, sorted[i].first);
        add(28 + sorted.size() * 8 + i * 8, sorted[i].second);
    }
    return data;
}

TEST(TranslationTest, CatalogFindsWhatItHoldsAndNeverReadsPastItsData) {
    const std::vector<uint8_t> good = Catalog({{"", "header"}, {"Abc", "Абв"}, {"Xyz", ""}});
    const MessageCatalog catalog(good);
    EXPECT_EQ(catalog.Find("Abc"), "Абв");
    EXPECT_EQ(catalog.Find("Xyz"), std::nullopt) << "an empty translation is none";
    EXPECT_EQ(catalog.Find("Ab"), std::nullopt);
    EXPECT_EQ(catalog.Find("Zzz"), std::nullopt);

    // Every way a catalog can lie about itself finds nothing, and reads
    // nothing outside it (the sanitizer build watches that).
    std::vector<std::vector<uint8_t>> broken;
    broken.emplace_back(good.begin(), good.begin() + 20);  // no whole header
    broken.push_back(good);
    broken.back()[0] ^= 1;  // no magic
    broken.push_back(good);
    broken.back()[8] = 0xFF;  // more entries than the data holds
    broken.push_back(good);
    broken.back()[28 + 8 + 4] = 0xF0;  // a string's offset past the end
    broken.push_back(good);
    broken.back().back() = 'x';  // the last string without its NUL
    for (const std::vector<uint8_t>& data : broken) {
        const std::vector<uint8_t> copy = data;  // exactly its size on the heap
        EXPECT_EQ(MessageCatalog(copy).Find("Xyz"), std::nullopt);
        MessageCatalog(copy).Find("Abc");
    }
}

// Sets the language for one test, and gives the one before back after it.
class LanguageFor {
  public:
    explicit LanguageFor(Language language) : before(CurrentLanguage()) { SetLanguage(language); }
    ~LanguageFor() { SetLanguage(before); }
    LanguageFor(const LanguageFor&) = delete;
    LanguageFor& operator=(const LanguageFor&) = delete;

  private:
    const Language before;
};

TEST(TranslationTest, FormatInsertsArgumentsAsTheyAre) {
    const LanguageFor english(Language::English);
    EXPECT_EQ(TrFormat("Reader %s: %s%%", {"A %s", "50"}), "Reader A %s: 50%");
    EXPECT_EQ(TrFormat("%s and %s", {"one"}), "one and ");
}

}  // namespace

namespace {

struct ParseErrorCase {
    std::string what;
    std::string english;
    std::string ukrainian;
};

TEST(TranslationTest, ParserErrorsAreSaidInTheProgramsLanguage) {
    const ParseErrorCase cases[] = {
        {"--pin: At Most 1 required but received 2", "--pin may be given only once",
         "--pin можна вказати лише один раз"},
        {"--count requires --wait", "--count needs --wait",
         "--count можна вказати лише разом із --wait"},
        {"--reader excludes --all", "--reader and --all cannot be used together",
         "--reader і --all не можна вказувати разом"},
        {"The following arguments were not expected: x y", "Not expected: x y",
         "Неочікувані аргументи: x y"},
        {"A subcommand is required",
         "A command is required: list, init, derive-key, audit verify or audit inventory",
         "Потрібна команда: list, init, derive-key, audit verify або audit inventory"},
        {"--pin: 1 required SOURCE missing", "--pin needs a value", "--pin потребує значення"},
        {"Could not convert: --count = abc", "--count: the value abc is not valid",
         "--count: неприпустиме значення abc"},
        {"something new", "Command line not understood: something new",
         "Командний рядок не розпізнано: something new"},
    };
    for (const ParseErrorCase& c : cases) {
        {
            const LanguageFor english(Language::English);
            EXPECT_EQ(ParseErrorText(c.what), c.english);
        }
        const LanguageFor ukrainian(Language::Ukrainian);
        EXPECT_EQ(ParseErrorText(c.what), c.ukrainian);
    }
}

}  // namespace
