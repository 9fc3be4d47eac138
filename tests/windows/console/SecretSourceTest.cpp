// Secret sources on Windows: fd:0 is standard input, no other descriptor is
// taken, and file: opens a disk file by its UTF-8 name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "ExitStatus.h"
#include "SecretSource.h"
#include "Translation.h"
#include "WinHandle.h"
// After WinHandle.h, whose Windows headers it needs.
#include "StandardHandle.h"

namespace {

namespace fs = std::filesystem;

constexpr char kFdRefusal[] = "On Windows only fd:0 (standard input) can be given as a descriptor";

// The status of the CliError `read` raises, nullopt when it raises none.
template <typename Read>
std::optional<ExitStatus> StatusOf(Read read) {
    try {
        read();
    } catch (const CliError& error) {
        return error.Status();
    }
    return std::nullopt;
}

TEST(SecretSourceWindowsTest, OnlyStandardInputIsTakenAsADescriptor) {
    const SecretSource input = ParseCodeSource("fd:0", false, "--pin");
    EXPECT_EQ(input.kind, SecretSource::Kind::Fd);
    EXPECT_EQ(input.fd, 0);
    for (const char* text : {"fd:1", "fd:3", "fd:63"}) {
        SCOPED_TRACE(text);
        try {
            ParseCodeSource(text, true, "--unblock-code");
            ADD_FAILURE() << "accepted";
        } catch (const CliError& error) {
            EXPECT_EQ(error.Status(), ExitStatus::Usage);
            EXPECT_EQ(std::string(error.what()), kFdRefusal);
        }
    }
    SetLanguage(Language::Ukrainian);
    try {
        ParseCodeSource("fd:3", false, "--pin");
        ADD_FAILURE() << "accepted";
    } catch (const CliError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "У Windows дескриптором можна вказати лише fd:0 (стандартний вхід)");
    }
    SetLanguage(Language::English);
}

struct InputCase {
    const char* name;
    std::string bytes;
    std::optional<std::string> line;  // nothing: refused with `status`
    ExitStatus status = ExitStatus::BadInput;
};

// What a pipe on standard input gives fd:0, written by another thread as a
// shell's pipeline would: more than the pipe holds at once, too.
TEST(SecretSourceWindowsTest, StandardInputFromAPipe) {
    const InputCase cases[] = {
        {"line", "12345678\n", "12345678"},
        {"crlf and empty lines", "12345678\r\n\r\n\r\n", "12345678"},
        {"no line end", "4321", "4321"},
        {"empty", "", ""},
        {"two values", "1111\n2222\n", std::nullopt},
        {"too long", std::string(70000, '7'), std::nullopt},
    };
    for (const InputCase& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe pipe;
        ASSERT_TRUE(pipe.read && pipe.write);
        std::thread writer([&pipe, &c] {
            DWORD written = 0;
            std::size_t done = 0;
            while (done < c.bytes.size() &&
                   ::WriteFile(pipe.write.Get(), c.bytes.data() + done,
                               static_cast<DWORD>(c.bytes.size() - done), &written, nullptr)) {
                done += written;
            }
            pipe.write.Close();
        });
        const StandardHandle input(STD_INPUT_HANDLE, pipe.read.Get());
        const SecretSource source = ParseCodeSource("fd:0", false, "--pin");
        std::string line;
        const std::optional<ExitStatus> status =
            StatusOf([&] { line = ReadFromSource(source, "The PIN"); });
        // A reader that gave up leaves the writer on a full pipe.
        pipe.read.Close();
        writer.join();
        if (c.line) {
            EXPECT_EQ(status, std::nullopt);
            EXPECT_EQ(line, *c.line);
        } else {
            EXPECT_EQ(status, c.status);
        }
    }
}

TEST(SecretSourceWindowsTest, NoStandardInputIsMissingInput) {
    const StandardHandle none(STD_INPUT_HANDLE, nullptr);
    const SecretSource source = ParseCodeSource("fd:0", false, "--pin");
    EXPECT_EQ(StatusOf([&] { ReadFromSource(source, "The PIN"); }), ExitStatus::NoInput);
}

// A name in Ukrainian reaches CreateFileW whole; what is no disk file, or not
// there, is missing input.
TEST(SecretSourceWindowsTest, FileSources) {
    const fs::path folder = fs::temp_directory_path() / L"ktinit-джерело";
    fs::create_directories(folder);
    const fs::path pin = folder / L"пін.txt";
    std::ofstream(pin, std::ios::binary) << "24680\r\n";
    const std::string folderUtf8 = reinterpret_cast<const char*>(folder.u8string().c_str());
    const std::string pinUtf8 = reinterpret_cast<const char*>(pin.u8string().c_str());

    EXPECT_EQ(ReadFromSource(ParseCodeSource("file:" + pinUtf8, false, "--pin"), "The PIN"),
              "24680");
    EXPECT_EQ(ReadWholeSource(ParseCodeSource("file:" + pinUtf8, false, "--pin"), "The key"),
              "24680\r\n");
    for (const std::string& path : {folderUtf8 + "\\missing.txt", folderUtf8, std::string("NUL")}) {
        SCOPED_TRACE(path);
        const SecretSource source = ParseCodeSource("file:" + path, false, "--pin");
        EXPECT_EQ(StatusOf([&] { ReadFromSource(source, "The PIN"); }), ExitStatus::NoInput);
    }
    fs::remove_all(folder);
}

}  // namespace
