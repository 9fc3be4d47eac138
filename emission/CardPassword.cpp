// Reading and checking the administrative card password.

#include "CardPassword.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "Wipe.h"

namespace {

bool IsAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// The block of environment strings the process started with: on Linux,
// fields 50 and 51 (env_start, env_end) of /proc/self/stat. Empty elsewhere.
std::span<char> StartupEnvironmentBlock() {
#ifdef __linux__
    std::ifstream stat("/proc/self/stat");
    std::string line;
    std::getline(stat, line);
    // The command name (field 2) may hold spaces; it ends at the last ')'.
    const std::size_t nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos) {
        return {};
    }
    std::istringstream fields(line.substr(nameEnd + 1));
    std::string field;
    unsigned long long start = 0;
    unsigned long long end = 0;
    for (int number = 3; number <= 51 && fields >> field; ++number) {
        if (number == 50) {
            start = std::stoull(field);
        } else if (number == 51) {
            end = std::stoull(field);
        }
    }
    if (start == 0 || end <= start) {
        return {};
    }
    return {reinterpret_cast<char*>(start), static_cast<std::size_t>(end - start)};
#else
    return {};
#endif
}

#ifdef _WIN32
// The variable's value in the process's environment block, which other
// processes read (and which child processes copy), overwritten where it lies
// with a filler of the same length before the variable is removed: the block
// keeps a removed value's bytes otherwise. Variables' names are ASCII.
void WipeFromProcessBlock(const char* variable) {
    const std::wstring name(variable, variable + std::strlen(variable));
    const DWORD length = ::GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (length > 1) {
        const std::wstring filler(length - 1, L'0');
        ::SetEnvironmentVariableW(name.c_str(), filler.c_str());
    }
    ::SetEnvironmentVariableW(name.c_str(), nullptr);
}
#endif

}  // namespace

std::optional<CardPassword> CardPassword::FromText(std::string_view text) {
    if (text.size() != kCardPasswordLength ||
        !std::all_of(text.begin(), text.end(), IsAsciiDigit)) {
        return std::nullopt;
    }
    return CardPassword(text);
}

CardPassword::CardPassword(std::string_view digits) {
    std::copy_n(digits.begin(), digits_.size(), digits_.begin());
}

CardPassword::~CardPassword() {
    SecureWipe(digits_);
}

std::optional<CardPassword> CardPasswordFromEnvironment() {
    const char* value = std::getenv(kCardPasswordVariable);
    if (value == nullptr) {
        return std::nullopt;
    }
    return CardPassword::FromText(value);
}

std::optional<CardPassword> TakeCardPasswordFromEnvironment() {
    return TakeCardPasswordFromEnvironment(StartupEnvironmentBlock());
}

std::optional<CardPassword> TakeCardPasswordFromEnvironment(std::span<char> startupBlock) {
    return TakeCardPasswordFromVariable(kCardPasswordVariable, startupBlock);
}

std::optional<CardPassword> TakeCardPasswordFromVariable(const char* variable) {
    return TakeCardPasswordFromVariable(variable, StartupEnvironmentBlock());
}

std::optional<CardPassword> TakeCardPasswordFromVariable(const char* variable,
                                                         std::span<char> startupBlock) {
    char* value = std::getenv(variable);
    if (value == nullptr) {
        return std::nullopt;
    }
    std::optional<CardPassword> password = CardPassword::FromText(value);
    const std::size_t size = std::strlen(value);
#ifdef _WIN32
    // The C runtime keeps a copy of its own of each variable, apart from the
    // process's block: both are overwritten, then the variable is removed
    // from both.
    static_cast<void>(startupBlock);
    WipeFromProcessBlock(variable);
    SecureWipe(value, size);
    _putenv_s(variable, "");
#else
    // unsetenv only unlinks the string: its bytes stay where they are.
    const std::less<const char*> before;
    if (!before(value, startupBlock.data()) &&
        !before(startupBlock.data() + startupBlock.size(), value + size)) {
        SecureWipe(value, size);
    }
    unsetenv(variable);
#endif
    return password;
}

std::string NoCardPasswordText(std::string_view variable) {
    return "Не задано пароль адміністрування носіїв. Змінна середовища " + std::string(variable) +
           " має містити рівно 8 цифр. Зверніться до адміністратора.";
}
