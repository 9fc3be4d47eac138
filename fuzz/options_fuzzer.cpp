// The command line and the administrative key file. The input is the
// parameter list (one parameter a line, UTF-8) up to the first NUL byte, then
// the key file's bytes. A parameter never makes the fuzzer open a path of its
// choosing.

#include <sys/mman.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "FuzzPCSC.h"
#include "KeyFile.h"
#include "Options.h"
#include "PinTries.h"

namespace {

// The key file is an anonymous file in memory, opened by ReadKeyFile through
// its /proc path like any other file: no disk write per input, nothing left
// behind.
class MemoryFile {
  public:
    MemoryFile() : fd_(::memfd_create("ktinit-fuzz-key", MFD_CLOEXEC)) {}
    ~MemoryFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

int keyFd = -1;
QString keyPath;
// A descriptor number no process here ever holds.
constexpr char kMissingPath[] = "/proc/self/fd/999999";

// An independent reading of the integer grammar the option "t" takes, on the
// UTF-8 form of the text: a character outside ASCII is never a digit or blank.
std::optional<int> ReferenceInteger(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) {
        ++i;
    }
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
        base = 16;
        ++i;
    } else if (s.compare(i, 2, "0x") == 0 || s.compare(i, 2, "0X") == 0) {
        base = 16;
        i += 2;
    }
    if (i == s.size()) {
        return std::nullopt;
    }
    // Leading zeros do not count towards the magnitude.
    while (i + 1 < s.size() && s[i] == '0') {
        ++i;
    }
    const std::string digits = s.substr(i);
    for (char c : digits) {
        const bool ok =
            base == 10 ? (c >= '0' && c <= '9') : std::isxdigit(static_cast<unsigned char>(c)) != 0;
        if (!ok) {
            return std::nullopt;
        }
    }
    if (digits.size() > 12) {
        return std::nullopt;
    }
    const long long magnitude = std::stoll(digits, nullptr, base);
    const long long value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min()) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

void CheckInteger(const QString& text) {
    const std::optional<int> parsed = ParseOptionInteger(text.toStdString());
    const std::optional<int> expected = ReferenceInteger(text.toStdString());
    FuzzCheck(parsed == expected, "integer option read differently from its grammar");
}

void CheckKeyFile(const QByteArray& content) {
    FuzzCheck(::ftruncate(keyFd, 0) == 0, "key file not truncated");
    FuzzCheck(::pwrite(keyFd, content.constData(), static_cast<std::size_t>(content.size()), 0) ==
                  static_cast<ssize_t>(content.size()),
              "key file not written");

    constexpr uint8_t kUntouched = 0xA5;
    CrKey key{};
    key.fill(kUntouched);
    const KeyFileResult result = ReadKeyFile(keyPath.toStdString(), key);
    if (content.size() == static_cast<qsizetype>(key.size())) {
        FuzzCheck(result == KeyFileResult::Loaded, "a 16-byte key file refused");
        FuzzCheck(std::memcmp(key.data(), content.constData(), key.size()) == 0,
                  "key differs from its file");
    } else {
        FuzzCheck(result == KeyFileResult::WrongFormat, "a key file of another size accepted");
        FuzzCheck(std::all_of(key.begin(), key.end(), [](uint8_t b) { return b == kUntouched; }),
                  "a refused key file changed the key");
    }
    CrKey other{};
    FuzzCheck(ReadKeyFile(kMissingPath, other) == KeyFileResult::NotFound, "missing file found");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static MemoryFile keyFile;
    keyFd = keyFile.fd();
    FuzzCheck(keyFd >= 0, "no in-memory key file");
    keyPath = QStringLiteral("/proc/self/fd/%1").arg(keyFd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype split = input.indexOf('\0');
    const QByteArray paramText = split < 0 ? input : input.left(split);
    const QByteArray keyContent = split < 0 ? QByteArray() : input.mid(split + 1);

    const QStringList params = QString::fromUtf8(paramText).split(u'\n');
    QStringList reversed = params;
    std::reverse(reversed.begin(), reversed.end());

    for (const QString& name :
         {QStringLiteral("?"), QStringLiteral("h"), QStringLiteral("admin")}) {
        const bool has = HasSwitch(params, name);
        FuzzCheck(has == HasSwitch(params, name.toUpper()), "switch depends on letter case");
        FuzzCheck(has == HasSwitch(reversed, name), "switch depends on parameter order");
    }

    for (const QString& name : {QStringLiteral("t"), QStringLiteral("cr:")}) {
        const QString value = GetOptionValue(params, name);
        FuzzCheck(!value.startsWith(u' '), "option value keeps a leading blank");
        if (!value.isEmpty()) {
            const bool fromParam = std::any_of(params.begin(), params.end(), [&](const QString& p) {
                return p.endsWith(value) && p.size() > name.size();
            });
            FuzzCheck(fromParam, "option value is no parameter's tail");
        }
        CheckInteger(value);
    }
    for (const QString& param : params) {
        CheckInteger(param);
    }

    CheckKeyFile(keyContent);
    return 0;
}
