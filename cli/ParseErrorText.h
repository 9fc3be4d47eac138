#pragma once
// The command-line parser's errors and help labels in the program's language:
// the parser writes its errors in English, so each known form is matched and
// said again with the program's own text.

#include <string>

namespace CLI {
class App;
}

// The text for a parse error whose message is `what`, without a line end.
// A form not known is kept as the parser wrote it, after a translated lead.
std::string ParseErrorText(const std::string& what);

// The labels of --help (Usage, OPTIONS, SUBCOMMAND, REQUIRED, Needs, ...) and
// the parse errors of `app` in the program's language.
void TranslateParser(CLI::App& app);
