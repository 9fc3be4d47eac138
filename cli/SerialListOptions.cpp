/*
 * Reads the file behind each serial option into a set of serials, and turns a file that fails into
 * a CliError naming the option; Load does this for both lists.
 */
#include "SerialListOptions.h"

#include <cstring>

#include "ExitStatus.h"
#include "ShownText.h"
#include "Translation.h"

namespace {

std::set<Serial> Load(const char* option, const std::string& path) {
    SerialListFile file = ReadSerialList(path);
    switch (file.status) {
        case SerialListStatus::Read:
            return std::move(file.serials);
        case SerialListStatus::NotFound:
            throw CliError(ExitStatus::NoInput,
                           TrFormat("%s: file not found: %s", {option, ShownText(path)}));
        case SerialListStatus::CannotRead:
            throw CliError(ExitStatus::NoInput,
                           TrFormat("%s: the file %s cannot be read: %s",
                                    {option, ShownText(path), std::strerror(file.error)}));
        case SerialListStatus::Malformed:
            // Goes on to the throw below, which also covers a status outside the listed ones.
            break;
    }
    throw CliError(ExitStatus::BadInput,
                   TrFormat("%s: line %s of %s is not a serial number of 16 hex digits",
                            {option, std::to_string(file.badLine), ShownText(path)}));
}

}  // namespace

SerialLists LoadSerialLists(const InitOptions& options) {
    SerialLists lists;
    // An option not given reads no file. The allow list is loaded first, so when both files are
    // bad, its error is the one raised.
    if (options.allowSerials) {
        lists.allowed = Load("--allow-serials", *options.allowSerials);
    }
    if (options.denySerials) {
        lists.denied = Load("--deny-serials", *options.denySerials);
    }
    return lists;
}
