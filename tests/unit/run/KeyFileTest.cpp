/*
 * Runs ReadKeyFile against real files, a folder, a socket and a FIFO, and checks the result it
 * reports and what becomes of the caller's key. Each test gets a temporary folder of its own from
 * the fixture, and Write puts the key files there. Tests of a refusal start from the key
 * `untouched`, so that any byte written despite the refusal shows. The FIFO test needs a second
 * thread as the writer, which must be told to stop and joined before the test ends.
 */
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "KeyFile.h"
#include "SocketFile.h"

namespace {

class KeyFileTest : public testing::Test {
  protected:
    KeyFileTest() {
        // mkdtemp replaces the six X in place, so the pattern must be a writable string, and `dir`
        // is taken from it only after the call.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "ktinit-key.XXXXXX").string();
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    ~KeyFileTest() override { std::filesystem::remove_all(dir); }
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = (dir / name).string();
        // The stream is a temporary and is closed at the end of this statement, so the bytes are
        // in the file before its path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::filesystem::path dir;
    const CrKey untouched = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
};

TEST_F(KeyFileTest, SixteenBytesAreTheKeyInFileOrder) {
    std::string bytes;
    for (int i = 0; i < 16; ++i) {
        // The bytes run from 0xF0 to 0xFF, all negative where char is signed, so a wrong
        // conversion on the way to the key would show.
        bytes += static_cast<char>(0xF0 + i);
    }
    CrKey key = untouched;
    ASSERT_EQ(ReadKeyFile(Write("key16", bytes), key), KeyFileResult::Loaded);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(key[i], 0xF0 + i);
    }
}

TEST_F(KeyFileTest, OtherLengthsAreAWrongFormatAndLeaveTheKey) {
    // 15 and 17 are the nearest misses. Size 0 is a file that exists but is empty: a wrong format,
    // not a missing file.
    for (int size : {0, 15, 17, 32, 33, 4096}) {
        CrKey key = untouched;
        EXPECT_EQ(ReadKeyFile(Write("key" + std::to_string(size), std::string(size, 'k')), key),
                  KeyFileResult::WrongFormat)
            << size << " bytes";
        EXPECT_EQ(key, untouched);
    }
}

TEST_F(KeyFileTest, MissingFileIsNotFound) {
    CrKey key = untouched;
    EXPECT_EQ(ReadKeyFile((dir / "absent").string(), key), KeyFileResult::NotFound);
    // An empty path is reported like a missing file.
    EXPECT_EQ(ReadKeyFile(std::string(), key), KeyFileResult::NotFound);
    EXPECT_EQ(key, untouched);
}

// There, but not readable: told apart from a file that is missing, with the
// system's reason.
TEST_F(KeyFileTest, FolderAndSocketCannotBeReadAndSayWhy) {
    const std::string socketPath = (dir / "socket").string();
    ASSERT_TRUE(MakeSocketFile(socketPath));

    CrKey key = untouched;
    int error = 0;
    EXPECT_EQ(ReadKeyFile(dir.string(), key, &error), KeyFileResult::ReadFailed);
    EXPECT_EQ(error, EISDIR);
    // Reset, so that the second check cannot pass on a value left by the first call.
    error = 0;
    EXPECT_EQ(ReadKeyFile(socketPath, key, &error), KeyFileResult::CannotOpen);
    EXPECT_EQ(error, ENXIO);
    EXPECT_EQ(key, untouched);
}

// A FIFO is refused at once, with or without a writer, even when a writer
// would deliver 16 bytes. The writer keeps trying while the read runs, so a
// reader that waits for one is served 16 bytes instead of blocking the test.
TEST_F(KeyFileTest, FifoIsAWrongFormatAndNeverWaitedOn) {
    const std::string path = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // A reader that closes first must not end the test with SIGPIPE.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        while (!done) {
            // With O_NONBLOCK, opening a FIFO for writing fails with ENXIO while nobody has it
            // open for reading, so the thread tries again every millisecond until a reader appears
            // or `done` is set.
            int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                const std::array<char, 16> bytes{'k', 'k', 'k', 'k', 'k', 'k', 'k', 'k',
                                                 'k', 'k', 'k', 'k', 'k', 'k', 'k', 'k'};
                // The result is not checked, since the reader may have closed already; with
                // SIGPIPE blocked the write then just fails.
                [[maybe_unused]] ssize_t written = ::write(fd, bytes.data(), bytes.size());
                ::close(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    CrKey key = untouched;
    // EXPECT and not ASSERT: returning here would destroy a thread that is still joinable, which
    // ends the whole program.
    EXPECT_EQ(ReadKeyFile(path, key), KeyFileResult::WrongFormat);
    // Must come before join: a writer that never met a reader leaves its loop only through this
    // flag.
    done = true;
    writer.join();
    EXPECT_TRUE(key == untouched) << "the key was changed";
}

TEST_F(KeyFileTest, NameWithBlanksAndCyrillicLetters) {
    CrKey key{};
    EXPECT_EQ(ReadKeyFile(Write("ключ адміна.bin", std::string(16, 'a')), key),
              KeyFileResult::Loaded);
    EXPECT_EQ(key[0], 'a');
}

}  // namespace
