#include "RecordMarks.h"

#include <CLI/CLI.hpp>

#include "Translation.h"

namespace {

// A given value, also an empty one, is kept; an option not given is absent.
void AddMark(CLI::App& init, const char* name, const std::string& help,
             std::optional<std::string>& mark) {
    init.add_option_function<std::string>(
            name, [&mark](const std::string& value) { mark = value; }, help)
        ->type_name("NAME");
}

}  // namespace

void AddRecordMarks(CLI::App& init, InitOptions& options) {
    AddMark(init, "--station", Tr("the station's name in every record (default: the host name)"),
            options.station);
    AddMark(init, "--batch", Tr("a batch name put into every record of this run"), options.batch);
    AddMark(init, "--assignee",
            Tr("who receives the tokens of this run, put into every record (not secret)"),
            options.assignee);
}
