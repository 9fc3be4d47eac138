/*
 * Supplies refusal and missing-password messages in the current language. Under Ukrainian, a
 * refusal keeps the text the problem already carries, and the password message comes from
 * NoCardPasswordText. Under another language, the check code alone selects a fixed English
 * sentence, so details held only in the problem's text do not appear.
 */
#include "WindowTexts.h"

#include "CardPassword.h"
#include "Translation.h"

namespace {

const char* EnglishText(RequestCheck check) {
    // There is no default case, so compilers that check enum switches can point out a RequestCheck
    // value added without a text here. Such a value would leave the switch and get the general
    // refusal below.
    switch (check) {
        case RequestCheck::NoReader:
            return "No reader named.";
        case RequestCheck::ShortPin:
            return "The PIN cannot be shorter than 4 characters";
        case RequestCheck::WellKnownPin:
            return "The PIN entered is widely known and must be changed";
        case RequestCheck::LongPin:
            return "The PIN must be given: 4 to 8 characters";
        case RequestCheck::ShortUnblockCode:
            return "The unblock code cannot be shorter than 4 characters";
        case RequestCheck::LongUnblockCode:
            return "The unblock code cannot be longer than 8 characters";
        case RequestCheck::LongLabel:
            return "The label is too long: at most 16 to 32 characters, depending on the language "
                   "used";
        case RequestCheck::PinCharacters:
            return "The PIN may hold only Latin letters, digits, the space and the other "
                   "characters of the English keyboard layout";
        case RequestCheck::UnblockCodeCharacters:
            return "The unblock code may hold only Latin letters, digits, the space and the other "
                   "characters of the English keyboard layout";
        case RequestCheck::PinSpaceAtEnds:
            return "The PIN cannot begin or end with a space";
        case RequestCheck::UnblockCodeSpaceAtEnds:
            return "The unblock code cannot begin or end with a space";
        case RequestCheck::LabelHiddenCharacter:
            return "The label cannot hold control or invisible characters";
    }
    return "The request was refused";
}

}  // namespace

std::string ProblemText(const RequestProblem& problem) {
    return CurrentLanguage() == Language::Ukrainian ? problem.text : EnglishText(problem.check);
}

std::string NoCardPasswordMessage(std::string_view variable) {
    if (CurrentLanguage() == Language::Ukrainian) {
        return NoCardPasswordText(variable);
    }
    // The view is copied into a string because the concatenation needs one. The 8 is written out
    // here, so it has to be kept in step with kCardPasswordLength.
    return "No administrative card password is set. The environment variable " +
           std::string(variable) + " must hold exactly 8 digits. Ask your administrator.";
}
