// The audit file and the audit trail: how the file is opened and kept, and
// what the operator is told when the journal or the file is not there.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AuditFile.h"
#include "AuditTrail.h"
#include "ExitStatus.h"
#include "FakeJournal.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TokenRecord Sample(const char* reader) {
    TokenRecord record;
    record.reader = reader;
    record.model = 522;
    record.outcome = RecordOutcome::Initialized;
    record.pinTries = 7;
    record.label = "Label";
    return record;
}

class AuditTest : public testing::Test {
  protected:
    AuditTrail Trail(FakeJournal& journal, std::optional<AuditFile> file) {
        return AuditTrail(journal, std::move(file), {"operator", "station-3"},
                          [this](const std::string& text) { notices.push_back(text); });
    }

    TempFolder folder{"ktinit-audit"};
    const fs::path dir = folder.Path();
    std::vector<std::string> notices;
};

TEST_F(AuditTest, FileIsCreatedPrivateAndOnlyEverAppendedTo) {
    const fs::path path = dir / "audit.jsonl";
    {
        // A umask that would leave the owner unable to write, and one that
        // would let others read: the file is 0600 either way.
        const mode_t previous = ::umask(0277);
        AuditFile file = AuditFile::Open(path.string());
        ::umask(previous);
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(file.Append("{\"n\":1}\n"), 0);
    }
    {
        const mode_t previous = ::umask(0);
        AuditFile file = AuditFile::Open(path.string());
        ::umask(previous);
        EXPECT_EQ(file.Append("{\"n\":2}\n"), 0);
    }
    EXPECT_EQ(ReadFile(path), "{\"n\":1}\n{\"n\":2}\n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // A file the operator made is kept as it is: its lines and its mode.
    const fs::path shared = dir / "shared.jsonl";
    WriteFile(shared, "{\"n\":0}\n");
    fs::permissions(shared, fs::perms(0640));
    EXPECT_EQ(AuditFile::Open(shared.string()).Append("{\"n\":1}\n"), 0);
    EXPECT_EQ(ReadFile(shared), "{\"n\":0}\n{\"n\":1}\n");
    EXPECT_EQ(fs::status(shared).permissions(), fs::perms(0640));
}

// A file someone else could change: refused before any record, as it was.
struct SharedFileCase {
    const char* name;
    // Makes `path` so; false when this machine does not let it.
    std::function<bool(const fs::path& path)> make;
    const char* says;
};

void PrintTo(const SharedFileCase& c, std::ostream* os) {
    *os << c.name;
}

class AuditSharedFileTest : public AuditTest, public testing::WithParamInterface<SharedFileCase> {};

TEST_P(AuditSharedFileTest, IsRefused) {
    const SharedFileCase& c = GetParam();
    const fs::path path = dir / "audit.jsonl";
    WriteFile(path, "{\"n\":0}\n");
    fs::permissions(path, fs::perms(0600));
    if (!c.make(path)) {
        // Only a user namespace that maps nobody else stops a chown; the
        // tests of the project's CI run as root, where it must work.
        const char* ci = std::getenv("CI");
        ASSERT_FALSE(ci && std::string(ci) == "true") << "cannot make the case: " << c.name;
        GTEST_SKIP() << "this user cannot make the case";
    }
    try {
        AuditFile::Open(path.string());
        ADD_FAILURE() << "opened";
    } catch (const CliError& error) {
        EXPECT_EQ(error.Status(), ExitStatus::CantCreate);
        const std::string text = error.what();
        EXPECT_NE(text.find(path.string()), std::string::npos) << text;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
    }
    EXPECT_EQ(ReadFile(path), "{\"n\":0}\n");
}

bool Chmod(const fs::path& path, mode_t mode) {
    return ::chmod(path.c_str(), mode) == 0;
}

INSTANTIATE_TEST_SUITE_P(
    Audit, AuditSharedFileTest,
    testing::Values(
        SharedFileCase{"WritableByGroup", [](const fs::path& p) { return Chmod(p, 0620); },
                       "група або інші"},
        SharedFileCase{"WritableByOthers", [](const fs::path& p) { return Chmod(p, 0602); },
                       "група або інші"},
        SharedFileCase{"SecondHardLink",
                       [](const fs::path& p) {
                           fs::create_hard_link(p, p.parent_path() / "elsewhere");
                           return true;
                       },
                       "жорсткого посилання"},
        SharedFileCase{"OwnedByAnotherUser",
                       [](const fs::path& p) { return ::chown(p.c_str(), 65534, 65534) == 0; },
                       "іншому користувачеві"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AuditTest, WhatIsNoRegularFileIsRefusedBeforeAnyRecord) {
    const fs::path target = dir / "target";
    WriteFile(target, "kept\n");
    fs::create_symlink(target, dir / "link");
    fs::create_symlink(dir / "made-through-link", dir / "dangling");
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (const char* name : {"link", "dangling", "folder", "fifo", "missing/audit.jsonl"}) {
        SCOPED_TRACE(name);
        try {
            AuditFile::Open((dir / name).string());
            ADD_FAILURE() << "opened";
        } catch (const CliError& error) {
            EXPECT_EQ(error.Status(), ExitStatus::CantCreate);
            EXPECT_NE(std::string(error.what()).find((dir / name).string()), std::string::npos)
                << error.what();
        }
    }
    EXPECT_EQ(ReadFile(target), "kept\n");
    EXPECT_FALSE(fs::exists(dir / "made-through-link"));
}

TEST_F(AuditTest, MissingOrFailingJournalIsToldOnceAndRecordsGoOn) {
    struct Case {
        const char* name;
        bool present;
        int result;
        std::size_t noticesBeforeAnyRecord;
    };
    const Case cases[] = {
        {"NoSocket", false, -ENOENT, 1},
        {"SendRefused", true, -ECONNREFUSED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notices.clear();
        FakeJournal journal;
        journal.present = c.present;
        journal.result = c.result;
        const fs::path path = dir / (std::string(c.name) + ".jsonl");
        AuditTrail trail = Trail(journal, AuditFile::Open(path.string()));
        EXPECT_EQ(notices.size(), c.noticesBeforeAnyRecord);
        for (const char* reader : {"A", "B", "C"}) {
            trail.Record(Sample(reader));
        }
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_NE(notices[0].find("журнал"), std::string::npos) << notices[0];
        EXPECT_NE(notices[0].find(path.string()), std::string::npos) << notices[0];
        // Still tried: a journal that comes back gets the rest.
        EXPECT_EQ(journal.entries.size(), 3u);
        const std::string lines = ReadFile(path);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3);
        EXPECT_FALSE(trail.Failed());
    }
}

// The file size limit stands in for a full disk: the same failed write.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &previous);
        rlimit limit = previous;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        previousHandler = ::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous);
        ::signal(SIGXFSZ, previousHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit previous{};
    sighandler_t previousHandler = SIG_DFL;
};

TEST_F(AuditTest, FailedFileIsToldOnceTakesNothingMoreAndJournalGoesOn) {
    const fs::path path = dir / "audit.jsonl";
    WriteFile(path, "{\"n\":0}\n");
    FakeJournal journal;
    AuditTrail trail = Trail(journal, AuditFile::Open(path.string()));
    {
        const FileSizeLimit limit(fs::file_size(path));
        trail.Record(Sample("A"));
    }
    EXPECT_TRUE(trail.Failed());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find(path.string()), std::string::npos) << notices[0];
    // The limit is gone: a record now would fit, yet the file takes none,
    // so that it never holds a record after a gap.
    trail.Record(Sample("B"));
    EXPECT_EQ(ReadFile(path), "{\"n\":0}\n");
    EXPECT_EQ(notices.size(), 1u);
    EXPECT_EQ(journal.entries.size(), 2u);
}

// A line the file can take only part of (the size limit stands in for a
// nearly full disk): the file keeps what it held, never half a line, and
// the reason told is the real one; once there is room, the line is whole.
TEST_F(AuditTest, LineThatDoesNotFitIsCutOffAndTheReasonIsTold) {
    const fs::path path = dir / "audit.jsonl";
    const std::string earlier = "{\"n\":0}\n";
    WriteFile(path, earlier);
    AuditFile file = AuditFile::Open(path.string());
    const std::string line = "{\"n\":1,\"pad\":\"" + std::string(300, 'x') + "\"}\n";
    {
        const FileSizeLimit limit(earlier.size() + 100);
        const int error = file.Append(line);
        EXPECT_EQ(error, EFBIG) << std::strerror(error);
    }
    EXPECT_EQ(ReadFile(path), earlier);
    EXPECT_EQ(file.Append(line), 0);
    EXPECT_EQ(ReadFile(path), earlier + line);
}

// Another writer that holds the file's lock (another program's append, a
// script under flock(1) rotating the file) is waited for: no line lands
// while it works.
TEST_F(AuditTest, AppendWaitsWhileAnotherHoldsTheFilesLock) {
    const fs::path path = dir / "audit.jsonl";
    AuditFile file = AuditFile::Open(path.string());
    const int other = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    std::atomic<bool> appended = false;
    std::thread writer([&] {
        EXPECT_EQ(file.Append("{\"n\":1}\n"), 0);
        appended = true;
    });
    // Not a measure of speed: however slow the machine, nothing may be
    // written before the lock is let go.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(appended);
    const std::string first = "{\"n\":0}\n";
    EXPECT_EQ(::write(other, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    ::flock(other, LOCK_UN);
    writer.join();
    ::close(other);
    EXPECT_EQ(ReadFile(path), first + "{\"n\":1}\n");
}

}  // namespace
