/*
 * Builds age's argument list once and uses it for the constructor's trial as well as for each
 * Seal, so a recipient that age refuses is found before a code is waiting.
 */
#include "AgeSealer.h"

#include "ChildFilter.h"
#include "SealError.h"

namespace {

constexpr char kProgram[] = "age";
constexpr std::string_view kArmorStart = "-----BEGIN AGE ENCRYPTED FILE-----";

// age's first line of complaint, for the operator; it never repeats its input.
std::string FirstLine(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    return line.empty() ? "age failed" : line;
}

}  // namespace

AgeSealer::AgeSealer(std::vector<std::string> recipients) : argv{kProgram, "--encrypt", "--armor"} {
    for (std::string& recipient : recipients) {
        argv.push_back("-r");
        argv.push_back(std::move(recipient));
    }
    const FilterResult trial = RunFilter(argv, "ktinit recipient check");
    // Success needs both exit status 0 and the armor's first line in the output.
    if (trial.exitCode != 0 || !std::string_view(trial.out).starts_with(kArmorStart)) {
        throw SealError(SealProblem::BadRecipient, kProgram, FirstLine(trial.err));
    }
}

std::string AgeSealer::Seal(std::string_view code) const {
    FilterResult result = RunFilter(argv, code);
    if (result.exitCode != 0 || !std::string_view(result.out).starts_with(kArmorStart)) {
        throw SealError(SealProblem::SealFailed, kProgram, FirstLine(result.err));
    }
    // A member of a local is not moved implicitly; without std::move the message would be copied.
    return std::move(result.out);
}
