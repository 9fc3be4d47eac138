// derive-key's output file on Windows: new, its owner's alone, never over an
// existing name.
#include <windows.h>

// After windows.h, which it needs.
#include <aclapi.h>
#include <io.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>

#include "ExitStatus.h"
#include "KeyOutputFile.h"
#include "WindowsSecurity.h"
#include "WriteAll.h"

namespace {

namespace fs = std::filesystem;

TEST(KeyOutputFileWindowsTest, NewFileForItsOwnerAlone) {
    const fs::path path = fs::temp_directory_path() / L"ktinit-ключ.hex";
    fs::remove(path);
    const std::string utf8 = reinterpret_cast<const char*>(path.u8string().c_str());

    const int fd = CreateKeyOutputFile(utf8);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(WriteAll(fd, "00112233\n"), 0);
    EXPECT_EQ(SyncKeyOutputFile(fd), 0);
    ::_close(fd);
    EXPECT_EQ(fs::file_size(path), 9u);

    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                      nullptr, nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    const std::unique_ptr<void, decltype(&::LocalFree)> owned(descriptor, ::LocalFree);
    ASSERT_NE(dacl, nullptr);
    // The user has full access and nobody else any: Local System aside,
    // which Wine adds where it keeps no descriptor (a file system without
    // extended attributes) and derives the DACL from the file's mode.
    const UserSid user;
    std::array<DWORD, SECURITY_MAX_SID_SIZE / sizeof(DWORD)> system{};
    DWORD size = sizeof system;
    ASSERT_TRUE(::CreateWellKnownSid(WinLocalSystemSid, nullptr, system.data(), &size));
    bool userSeen = false;
    for (WORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        ASSERT_TRUE(::GetAce(dacl, i, &entry));
        const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        const PSID sid = const_cast<DWORD*>(&ace->SidStart);
        if (::EqualSid(sid, user.Get())) {
            userSeen = true;
            EXPECT_EQ(ace->Mask, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));
        } else {
            EXPECT_TRUE(::EqualSid(sid, system.data())) << "entry " << i;
        }
    }
    EXPECT_TRUE(userSeen);

    // An existing name is never written through.
    try {
        CreateKeyOutputFile(utf8);
        ADD_FAILURE() << "an existing file was opened";
    } catch (const CliError& error) {
        EXPECT_EQ(error.Status(), ExitStatus::CantCreate);
    }
    RemoveKeyOutputFile(utf8);

    EXPECT_FALSE(fs::exists(path));
}

}  // namespace
