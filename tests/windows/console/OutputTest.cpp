// What WriteAll gives a file, a pipe and a console on Windows.
#include <fcntl.h>
#include <io.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "WinHandle.h"
#include "WindowsText.h"
#include "WriteAll.h"
// After WinHandle.h, whose Windows headers it needs.
#include "StandardHandle.h"

namespace {

namespace fs = std::filesystem;

// A JSON line with Ukrainian text and a lone LF at its end, and a CR LF in the
// middle that must stay as it is.
const std::string kLine = "{\"reader\":\"Зчитувач №1\",\"note\":\"a\\r\\nb\"}\r\nїЄґ\n";

std::string ReadAllBytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string ReadPipe(HANDLE read) {
    std::string bytes;
    std::array<char, 4096> chunk{};
    DWORD got = 0;
    while (::ReadFile(read, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) &&
           got > 0) {
        bytes.append(chunk.data(), got);
    }
    return bytes;
}

fs::path FreshFile(const char* name) {
    const fs::path path = fs::temp_directory_path() / name;
    fs::remove(path);
    return path;
}

TEST(WriteAllWindowsTest, StandardOutputToAFileTakesTheBytesUnchanged) {
    const fs::path path = FreshFile("ktinit-output-test.json");
    {
        WinHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file);
        const StandardHandle redirected(STD_OUTPUT_HANDLE, file.Get());
        EXPECT_EQ(WriteAll(1, kLine), 0);
    }
    EXPECT_EQ(ReadAllBytes(path), kLine);
    fs::remove(path);
}

TEST(WriteAllWindowsTest, StandardErrorToAPipeTakesTheBytesUnchanged) {
    Pipe pipe;
    ASSERT_TRUE(pipe.read && pipe.write);
    {
        const StandardHandle redirected(STD_ERROR_HANDLE, pipe.write.Get());
        EXPECT_EQ(WriteAll(2, kLine), 0);
    }
    pipe.write.Close();
    EXPECT_EQ(ReadPipe(pipe.read.Get()), kLine);
}

// The C library's descriptor in text mode would make CR LF of each LF: the
// bytes go through its handle instead.
TEST(WriteAllWindowsTest, ALibraryDescriptorInTextModeTakesTheBytesUnchanged) {
    const fs::path path = FreshFile("ktinit-output-test.txt");
    const int fd = ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_TEXT, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(WriteAll(fd, kLine), 0);
    ::_close(fd);
    EXPECT_EQ(ReadAllBytes(path), kLine);
    fs::remove(path);
}

TEST(WriteAllWindowsTest, FailuresAreErrorNumbers) {
    Pipe pipe;
    ASSERT_TRUE(pipe.read && pipe.write);
    pipe.read.Close();
    {
        const StandardHandle redirected(STD_OUTPUT_HANDLE, pipe.write.Get());
        EXPECT_EQ(WriteAll(1, kLine), EPIPE);
    }
    {
        const StandardHandle none(STD_ERROR_HANDLE, nullptr);
        EXPECT_EQ(WriteAll(2, kLine), EBADF);
    }
    EXPECT_EQ(WriteAll(-1, kLine), EBADF);
}

// On a console the text arrives as characters, whatever the code page: read
// back from the screen, the Ukrainian letters are there.
TEST(WriteAllWindowsTest, AConsoleShowsTheUkrainianText) {
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO before{};
    if (!::GetConsoleScreenBufferInfo(output, &before)) {
        GTEST_SKIP() << "standard output is no console here";
    }
    ASSERT_EQ(WriteAll(1, "\rЗчитувач їЄґ"), 0);
    const std::wstring expected = WideFromUtf8("Зчитувач їЄґ");
    std::wstring shown(expected.size(), L'\0');
    DWORD read = 0;
    const COORD start{0, before.dwCursorPosition.Y};
    ASSERT_TRUE(::ReadConsoleOutputCharacterW(output, shown.data(),
                                              static_cast<DWORD>(shown.size()), start, &read));
    WriteAll(1, "\n");
    EXPECT_EQ(shown, expected);
}

}  // namespace
