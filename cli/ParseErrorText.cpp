#include "ParseErrorText.h"

#include <CLI/CLI.hpp>
#include <regex>
#include <vector>

#include "Translation.h"

namespace {

struct KnownForm {
    const char* pattern;
    // One "%s" for each group of the pattern, in order.
    const char* text;
};

// The parser's messages, as its version on Debian 12 words them.
const KnownForm kKnownForms[] = {
    {R"((\S+) is required)", TrMark("%s is required")},
    {R"(A subcommand is required)",
     TrMark("A command is required: list, init, derive-key, audit verify or audit inventory")},
    {R"(The following arguments? (?:was|were) not expected: (.*))", TrMark("Not expected: %s")},
    {R"((\S+) requires (\S+))", TrMark("%s needs %s")},
    {R"((\S+) excludes (\S+))", TrMark("%s and %s cannot be used together")},
    {R"((\S+): At Most 1 required but received \d+)", TrMark("%s may be given only once")},
    {R"((\S+): At least 1 required but received 0)", TrMark("%s needs a value")},
    {R"((\S+): 1 required \S* ?missing)", TrMark("%s needs a value")},
    {R"(Expected exactly 1 arguments? to (\S+), got \d+)", TrMark("%s needs a value")},
    {R"((\S+) was given a disallowed flag override)", TrMark("%s takes no value")},
    {R"(Could not convert: (\S+) = (.*))", TrMark("%s: the value %s is not valid")},
    {R"(The value (.*) is not an allowed value for (\S+))",
     TrMark("%s is not an allowed value for %s")},
    // A check of the program's own: its text is translated already.
    {R"((-[^:]+): (.*))", TrMark("%s: %s")},
};

}  // namespace

std::string ParseErrorText(const std::string& what) {
    for (const KnownForm& form : kKnownForms) {
        std::smatch match;
        if (!std::regex_match(what, match, std::regex(form.pattern))) {
            continue;
        }
        std::vector<std::string> groups;
        for (std::size_t i = 1; i < match.size(); ++i) {
            groups.push_back(match[i].str());
        }
        switch (groups.size()) {
            case 0:
                return Tr(form.text);
            case 1:
                return TrFormat(form.text, {groups[0]});
            default:
                return TrFormat(form.text, {groups[0], groups[1]});
        }
    }
    return TrFormat("Command line not understood: %s", {what});
}

void TranslateParser(CLI::App& app) {
    // The parser's own words in its help, each by the key it looks it up by.
    static const char* const kLabels[] = {
        TrMark("Usage"),
        TrMark("OPTIONS"),
        TrMark("SUBCOMMAND"),
        TrMark("SUBCOMMANDS"),
        TrMark("REQUIRED"),
        TrMark("Needs"),
        TrMark("Excludes"),
        TrMark("Options"),
        TrMark("Subcommands"),
        TrMark("Positionals"),
        TrMark("Env"),
        // Value names of the options, which the help looks up as labels too.
        TrMark("NAME"),
        TrMark("SOURCE"),
        TrMark("FILE"),
        TrMark("N"),
        TrMark("TEXT"),
    };
    const std::shared_ptr<CLI::FormatterBase> formatter = app.get_formatter();
    for (const char* label : kLabels) {
        formatter->label(label, Tr(label));
    }
    app.failure_message([](const CLI::App*, const CLI::Error& error) {
        return ParseErrorText(error.what()) + "\n" + Tr("Run with --help for more information.") +
               "\n";
    });
}
