// The audit file on Windows: created with its owner alone in its DACL (read
// back as audit_acl_probe reads it), appended to and flushed line by line,
// and refused when it is no disk file of this user's own.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "AclEntries.h"
#include "AuditFile.h"
#include "ExitStatus.h"

namespace {

namespace fs = std::filesystem;

// A folder of its own for each test, removed after.
class AuditFileWindowsTest : public testing::Test {
  protected:
    void SetUp() override {
        folder = fs::temp_directory_path() /
                 ("ktinit-audit-" + std::to_string(GetCurrentProcessId()) + "-" +
                  testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    std::string PathOf(const std::string& name) const { return (folder / name).string(); }

    fs::path folder;
};

constexpr char kLocalSystem[] = "S-1-5-18";

bool RunningUnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string Contents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The reason Open gave, or "" when it opened the file.
std::string Refusal(const std::string& path) {
    try {
        AuditFile::Open(path);
        return {};
    } catch (const CliError& error) {
        EXPECT_EQ(error.Status(), ExitStatus::CantCreate) << error.what();
        return error.what();
    }
}

TEST_F(AuditFileWindowsTest, CreatedWithItsOwnerAloneInAProtectedDacl) {
    const std::string path = PathOf("audit.jsonl");
    AuditFile::Open(path);
    DWORD error = 0;
    const std::optional<FileSecurity> security = ReadFileSecurity(fs::path(path).wstring(), error);
    ASSERT_TRUE(security) << "GetNamedSecurityInfoW: " << error;
    const std::string user = ProcessUserSid();
    ASSERT_FALSE(user.empty());
    EXPECT_EQ(security->owner, user);
    std::string entries;
    for (const AclEntry& entry : security->entries) {
        entries += EntryLine(entry) + "\n";
    }
    if (RunningUnderWine()) {
        // Wine keeps no DACL: it makes the file's Unix mode from the one
        // given, and one from the mode when asked. 0600 reads back as its
        // owner and the local system; anything more (Everyone, Users) is a
        // file others may read.
        for (const AclEntry& entry : security->entries) {
            EXPECT_TRUE(entry.sid == user || entry.sid == kLocalSystem) << entries;
        }
    } else {
        EXPECT_TRUE(security->isProtected) << "inherits from the folder";
        ASSERT_EQ(security->entries.size(), 1u) << entries;
        EXPECT_EQ(EntryLine(security->entries[0]), EntryLine({user, FILE_ALL_ACCESS, "allow"}));
    }

    // Opened again, the file keeps its DACL and is accepted.
    EXPECT_EQ(Refusal(path), "");
}

TEST_F(AuditFileWindowsTest, AppendsWholeLinesEachMadeFromTheLastAndCutsATornOne) {
    const std::string path = PathOf("audit.jsonl");
    {
        AuditFile file = AuditFile::Open(path);
        ASSERT_EQ(file.Append("{\"seq\":1}\n"), 0);
        std::string seen;
        int64_t lines = -1;
        ASSERT_EQ(file.Append([&](std::string_view last, const std::function<int64_t()>& count) {
            seen = std::string(last);
            lines = count();
            return std::string("{\"seq\":2}\n");
        }),
                  0);
        EXPECT_EQ(seen, "{\"seq\":1}");
        EXPECT_EQ(lines, 1);
        // Flushed per record: another reader sees both lines at once.
        EXPECT_EQ(Contents(path), "{\"seq\":1}\n{\"seq\":2}\n");
    }
    // A write cut short by a crash left half a line.
    {
        std::ofstream torn(path, std::ios::binary | std::ios::app);
        torn << "{\"se";
    }
    AuditFile file = AuditFile::Open(path);
    std::string seen;
    ASSERT_EQ(file.Append([&](std::string_view last, const std::function<int64_t()>&) {
        seen = std::string(last);
        return std::string("{\"seq\":3}\n");
    }),
              0);
    EXPECT_EQ(seen, "{\"seq\":2}");
    EXPECT_EQ(Contents(path), "{\"seq\":1}\n{\"seq\":2}\n{\"seq\":3}\n");
}

TEST_F(AuditFileWindowsTest, RefusesWhatIsNoDiskFileOfItsOwn) {
    // A device.
    EXPECT_NE(Refusal("NUL").find("must be a regular file"), std::string::npos) << "NUL";

    // A named pipe somebody serves.
    const std::wstring pipeName =
        L"\\\\.\\pipe\\ktinit-audit-" + std::to_wstring(GetCurrentProcessId());
    const std::unique_ptr<void, decltype(&CloseHandle)> pipe(
        CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096, 4096, 0,
                         nullptr),
        &CloseHandle);
    ASSERT_NE(pipe.get(), INVALID_HANDLE_VALUE);
    EXPECT_NE(Refusal(fs::path(pipeName).string()).find("must be a regular file"),
              std::string::npos)
        << "a pipe";

    // A folder.
    EXPECT_NE(Refusal(folder.string()), "") << "a folder";

    // A second name for the file.
    const std::string linked = PathOf("linked.jsonl");
    AuditFile::Open(linked);
    ASSERT_TRUE(CreateHardLinkW(fs::path(PathOf("other.jsonl")).c_str(), fs::path(linked).c_str(),
                                nullptr));
    EXPECT_NE(Refusal(linked).find("more than one hard link (2)"), std::string::npos);
}

// A file whose DACL lets others write was open to changes before the program
// came: refused, as a file others may write is on Linux.
TEST_F(AuditFileWindowsTest, RefusesAFileOthersMayChange) {
    const std::string path = PathOf("shared.jsonl");
    std::ofstream(path, std::ios::binary) << "";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:(A;;FA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
    PACL dacl = nullptr;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    const DWORD set =
        SetNamedSecurityInfoW(fs::path(path).wstring().data(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr);
    LocalFree(descriptor);
    ASSERT_EQ(set, static_cast<DWORD>(ERROR_SUCCESS));
    const std::string refusal = Refusal(path);
    EXPECT_NE(refusal.find("other users may change it (S-1-1-0 may write)"), std::string::npos)
        << refusal;
}

// A symbolic link planted where the file should be would send the records
// elsewhere: refused as a reparse point, its target left untouched.
TEST_F(AuditFileWindowsTest, RefusesASymbolicLink) {
    const std::string target = PathOf("target.jsonl");
    AuditFile::Open(target);
    const std::string link = PathOf("link.jsonl");
    // Wine 8's CreateSymbolicLinkW answers success and makes nothing.
    if (!CreateSymbolicLinkW(fs::path(link).c_str(), fs::path(target).c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
        GetFileAttributesW(fs::path(link).c_str()) == INVALID_FILE_ATTRIBUTES) {
        GTEST_SKIP() << "no symbolic link can be made here";
    }
    EXPECT_NE(Refusal(link).find("reparse point"), std::string::npos);
    EXPECT_EQ(Contents(target), "");
}

}  // namespace
