#pragma once
// Why a code could not be sealed, or a keeper not be named: the front end
// turns the problem into its exit status and says it in the operator's
// language. No text here ever holds the code being sealed.

#include <stdexcept>
#include <string>

enum class SealProblem {
    // A recipient that is no recipient, an unusable OpenPGP key, a recipients
    // file or keyring that holds none.
    BadRecipient,
    // A recipients file or keyring that does not exist or cannot be read.
    MissingFile,
    // The age program or GPGME's OpenPGP engine is not installed.
    Unavailable,
    // Sealing itself failed.
    SealFailed,
    // This build cannot seal at all (Windows has neither age nor GPGME yet).
    NotBuiltIn,
};

class SealError : public std::runtime_error {
  public:
    // `subject`: the recipient, key or file concerned (public: never a code);
    // `detail`: what the tool or the library said.
    SealError(SealProblem problem, std::string subject, const std::string& detail)
        : std::runtime_error(detail), problem(problem), subject(std::move(subject)) {}
    SealProblem Problem() const { return problem; }
    const std::string& Subject() const { return subject; }

  private:
    SealProblem problem;
    std::string subject;
};
