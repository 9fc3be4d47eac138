#include "RunChecks.h"

#include "EntryRules.h"

namespace {

constexpr std::size_t kMinCodeLength = 4;
// What the card holds of a code; the window's code fields take no more.
constexpr std::size_t kMaxCodeLength = 8;
constexpr std::size_t kLabelLimitBytes = 32;
// A PIN everybody knows.
constexpr std::string_view kWellKnownPin = "40719253";

std::optional<RequestProblem> Problem(RequestField field, RequestCheck check, const char* text) {
    return RequestProblem{field, check, text};
}

}  // namespace

std::size_t Utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
        } else if (lead >= 0xE0) {
            length = lead <= 0xEF ? 3 : 1;
        } else if (lead >= 0xC2) {
            length = 2;
        }
        bool whole = i + length <= text.size();
        for (std::size_t k = 1; whole && k < length; ++k) {
            whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        }
        if (!whole) {
            length = 1;
        }
        units += length == 4 ? 2 : 1;
        i += length;
    }
    return units;
}

std::optional<RequestProblem> CheckRequest(const RunRequest& request,
                                           const std::function<bool()>& relaxed) {
    // Asked anew for each check it may skip.
    const auto strict = [&relaxed] { return !relaxed || !relaxed(); };
    if (request.reader.empty()) {
        return Problem(RequestField::Reader, RequestCheck::NoReader, "Не вказано ім'я пристрою.");
    }
    const std::size_t pinLength = Utf16Length(request.pin);
    if (strict() && pinLength < kMinCodeLength) {
        return Problem(RequestField::Pin, RequestCheck::ShortPin,
                       "Довжина ПІН-кода не може бути менше 4 символів");
    }
    if (strict() && request.pin == kWellKnownPin) {
        return Problem(RequestField::Pin, RequestCheck::WellKnownPin,
                       "Введений ПІН-код є загальновідомим і має бути змінений");
    }
    // The window's untouched field shows a note longer than any PIN.
    if (pinLength > kMaxCodeLength) {
        return Problem(RequestField::Pin, RequestCheck::LongPin,
                       "Значення ПІН-кода повинно бути вказане");
    }
    const std::optional<std::string>& unblockCode = request.unblockCode;
    if (unblockCode && strict() && Utf16Length(*unblockCode) < kMinCodeLength) {
        return Problem(RequestField::UnblockCode, RequestCheck::ShortUnblockCode,
                       "Довжина Кода розблокування не може бути менше 4 символів");
    }
    // The window's field never holds more; the card would keep the first 8
    // characters only, not the code the operator gave.
    if (unblockCode && Utf16Length(*unblockCode) > kMaxCodeLength) {
        return Problem(RequestField::UnblockCode, RequestCheck::LongUnblockCode,
                       "Довжина Кода розблокування не може бути більше 8 символів");
    }
    if (request.label.size() > kLabelLimitBytes) {
        return Problem(RequestField::Label, RequestCheck::LongLabel,
                       "Назва занадто довга, максимальна довжина від 16 до 32 символів в "
                       "залежності від мови, яка використовується");
    }
    // What the card receives must be what the operator sees.
    if (!IsCardCodeText(request.pin)) {
        return Problem(RequestField::Pin, RequestCheck::PinCharacters,
                       "ПІН-код може містити лише латинські літери, цифри, пробіл та інші "
                       "символи англійської розкладки клавіатури");
    }
    if (unblockCode && !IsCardCodeText(*unblockCode)) {
        return Problem(RequestField::UnblockCode, RequestCheck::UnblockCodeCharacters,
                       "Код розблокування може містити лише латинські літери, цифри, пробіл та "
                       "інші символи англійської розкладки клавіатури");
    }
    // A space at an end is seen neither in the field nor in the result, yet
    // would have to be typed at every use of the code. Inner spaces are seen.
    if (HasSpaceAtEnds(request.pin)) {
        return Problem(RequestField::Pin, RequestCheck::PinSpaceAtEnds,
                       "ПІН-код не може починатися або закінчуватися пробілом");
    }
    if (unblockCode && HasSpaceAtEnds(*unblockCode)) {
        return Problem(RequestField::UnblockCode, RequestCheck::UnblockCodeSpaceAtEnds,
                       "Код розблокування не може починатися або закінчуватися пробілом");
    }
    if (LabelHasHiddenCharacter(request.label)) {
        return Problem(RequestField::Label, RequestCheck::LabelHiddenCharacter,
                       "Назва не може містити керівних або невидимих символів");
    }
    return std::nullopt;
}
