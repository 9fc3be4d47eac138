// The process hardening and the card password's removal on Windows, read
// back from the system. Under Wine a step the system does not implement is
// skipped with a word saying which.
#include <windows.h>

// After windows.h, which they need.
#include <aclapi.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "CardPassword.h"
#include "ProcessHardening.h"
#include "WinHandle.h"

namespace {

// The process's own environment block, where the system keeps the variables
// (GetEnvironmentStringsW answers a copy): after the command line in the
// process parameters.
const wchar_t* ProcessEnvironmentBlock() {
    const auto* parameters = NtCurrentTeb()->ProcessEnvironmentBlock->ProcessParameters;
    const auto* afterCommandLine =
        reinterpret_cast<const unsigned char*>(&parameters->CommandLine) +
        sizeof(parameters->CommandLine);
    return *reinterpret_cast<const wchar_t* const*>(afterCommandLine);
}

// The block's characters up to its double null.
std::size_t BlockLength(const wchar_t* block) {
    std::size_t length = 0;
    while (block[length] != L'\0' || block[length + 1] != L'\0') {
        ++length;
    }
    return length + 2;
}

TEST(CardPasswordWindowsTest, TakenPasswordLeavesNeitherCopyOfTheEnvironment) {
    constexpr char kVariable[] = "KTINIT_TEST_CARD_PASSWORD";
    constexpr wchar_t kDigits[] = L"73519468";
    ASSERT_TRUE(::SetEnvironmentVariableW(L"KTINIT_TEST_CARD_PASSWORD", kDigits));
    ASSERT_EQ(::_putenv_s(kVariable, "73519468"), 0);
    // Another variable after it, so that the removal moves the block's tail.
    ASSERT_TRUE(::SetEnvironmentVariableW(L"KTINIT_TEST_AFTER", L"x"));
    const wchar_t* block = ProcessEnvironmentBlock();
    const std::size_t length = BlockLength(block);
    ASSERT_NE(std::wstring_view(block, length).find(kDigits), std::wstring_view::npos);

    const std::optional<CardPassword> password = TakeCardPasswordFromVariable(kVariable);
    ASSERT_TRUE(password);
    EXPECT_EQ(password->Bytes()[0], '7');
    EXPECT_EQ(std::getenv(kVariable), nullptr);
    EXPECT_EQ(::GetEnvironmentVariableW(L"KTINIT_TEST_CARD_PASSWORD", nullptr, 0), 0u);
    // The block the variable stood in, as long as it was, holds no copy.
    EXPECT_EQ(std::wstring_view(ProcessEnvironmentBlock(), length).find(kDigits),
              std::wstring_view::npos);
    EXPECT_FALSE(TakeCardPasswordFromVariable(kVariable));
    ::SetEnvironmentVariableW(L"KTINIT_TEST_AFTER", nullptr);
}

// The process's DACL as it was, put back at the end of a test: the tests
// that start a copy of the program (death tests) need its handles. The
// process's own pseudo-handle may change it whatever the DACL says.
class SavedProcessDacl {
  public:
    SavedProcessDacl() {
        ::GetSecurityInfo(::GetCurrentProcess(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION,
                          nullptr, nullptr, &dacl, nullptr, &descriptor);
    }
    ~SavedProcessDacl() {
        if (descriptor != nullptr) {
            ::SetSecurityInfo(::GetCurrentProcess(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, dacl, nullptr);
            ::LocalFree(descriptor);
        }
    }
    SavedProcessDacl(const SavedProcessDacl&) = delete;
    SavedProcessDacl& operator=(const SavedProcessDacl&) = delete;

  private:
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
};

// The DACL HardenProcess sets, read back: the user may wait, end and query;
// the owner's rights are reading the descriptor only.
TEST(HardeningWindowsTest, ProcessObjectIsClosedToTheUsersOtherProcesses) {
    const SavedProcessDacl saved;
    EXPECT_TRUE(HardenProcess());
    EXPECT_EQ(::GetErrorMode() & (SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX),
              static_cast<UINT>(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX));

    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD read =
        ::GetSecurityInfo(::GetCurrentProcess(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION,
                          nullptr, nullptr, &dacl, nullptr, &descriptor);
    if (read == ERROR_CALL_NOT_IMPLEMENTED) {
        GTEST_SKIP() << "GetSecurityInfo on a process is not implemented here";
    }
    ASSERT_EQ(read, static_cast<DWORD>(ERROR_SUCCESS));
    const std::unique_ptr<void, decltype(&::LocalFree)> owned(descriptor, ::LocalFree);
    ASSERT_NE(dacl, nullptr);
    ASSERT_EQ(dacl->AceCount, 2);

    std::array<DWORD, SECURITY_MAX_SID_SIZE / sizeof(DWORD)> ownerRights{};
    DWORD size = sizeof ownerRights;
    ASSERT_TRUE(::CreateWellKnownSid(WinCreatorOwnerRightsSid, nullptr, ownerRights.data(), &size));
    std::array<DWORD, 64> user{};
    HANDLE token = nullptr;
    ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
    const WinHandle ownedToken(token);
    ASSERT_TRUE(::GetTokenInformation(token, TokenUser, user.data(), sizeof user, &size));
    const PSID userSid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;

    bool userSeen = false;
    bool ownerSeen = false;
    for (WORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        ASSERT_TRUE(::GetAce(dacl, i, &entry));
        const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        ASSERT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        const PSID sid = const_cast<DWORD*>(&ace->SidStart);
        if (::EqualSid(sid, userSid)) {
            userSeen = true;
            EXPECT_EQ(ace->Mask, static_cast<ACCESS_MASK>(SYNCHRONIZE | PROCESS_TERMINATE |
                                                          PROCESS_QUERY_LIMITED_INFORMATION));
        } else if (::EqualSid(sid, ownerRights.data())) {
            ownerSeen = true;
            EXPECT_EQ(ace->Mask, static_cast<ACCESS_MASK>(READ_CONTROL));
        }
    }
    EXPECT_TRUE(userSeen);
    EXPECT_TRUE(ownerSeen);

    // Opened by its id, as another process of the user would: no memory reads.
    const WinHandle reader(::OpenProcess(PROCESS_VM_READ, FALSE, ::GetCurrentProcessId()));
    if (reader) {
        GTEST_SKIP() << "the system grants what the descriptor denies (no access checks)";
    }
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    const WinHandle waiter(::OpenProcess(SYNCHRONIZE, FALSE, ::GetCurrentProcessId()));
    EXPECT_TRUE(waiter);
}

}  // namespace
