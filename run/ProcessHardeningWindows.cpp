// Windows has no core files and no dumpable flag. What it offers: no error
// report (and its dump of the process) when the program crashes, and a
// security descriptor on the process object that lets other processes of the
// same user do no more than wait for it, end it and ask its name: no memory
// reads, no threads injected, no debugger attached, and no changing the
// descriptor back (the owner's implicit right to do so is taken away too).
// Administrators holding the debug privilege pass any descriptor.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// After windows.h, which they need.
#include <aclapi.h>

#include <array>
#include <vector>

#include "ProcessHardening.h"
#include "WinHandle.h"

namespace {

// WER_FAULT_REPORTING_FLAG_NOHEAP: MinGW's werapi.h does not compile.
constexpr DWORD kReportWithoutHeap = 1;

// Under the system's own emulations (Wine) some of these calls exist but do
// nothing: a step the platform does not offer is no failure, as on the
// POSIX systems without one.
bool Done(DWORD error) {
    return error == ERROR_SUCCESS || error == ERROR_CALL_NOT_IMPLEMENTED;
}

bool Done(HRESULT result) {
    return SUCCEEDED(result) || result == E_NOTIMPL ||
           result == HRESULT_FROM_WIN32(ERROR_CALL_NOT_IMPLEMENTED);
}

// Ends the process with the exception's code before the default filter
// could start an error report with a dump of its memory.
LONG WINAPI EndAtOnce(EXCEPTION_POINTERS* exception) {
    ::TerminateProcess(::GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

// No dialog for a crash or a missing disk; a report that still comes (a
// fault the filter never sees) holds no heap, where the secrets are.
bool NoErrorReports() {
    ::SetErrorMode(::GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    ::SetUnhandledExceptionFilter(EndAtOnce);
    // In kernel32 since Windows 7, and in no import library of MinGW.
    using WerSetFlagsFunction = HRESULT(WINAPI*)(DWORD);
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    const FARPROC found = kernel != nullptr ? ::GetProcAddress(kernel, "WerSetFlags") : nullptr;
    if (found == nullptr) {
        return true;
    }
    const auto werSetFlags = reinterpret_cast<WerSetFlagsFunction>(reinterpret_cast<void*>(found));
    return Done(werSetFlags(kReportWithoutHeap));
}

// The SID of the user the process runs as, in `buffer`; null when the token
// cannot tell.
PSID UserSid(std::vector<DWORD>& buffer) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return nullptr;
    }
    const WinHandle owned(token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) {
        return nullptr;
    }
    buffer.assign(size / sizeof(DWORD) + 1, 0);
    if (!::GetTokenInformation(token, TokenUser, buffer.data(),
                               static_cast<DWORD>(buffer.size() * sizeof(DWORD)), &size)) {
        return nullptr;
    }
    return reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
}

// The user: wait for the process, end it, ask its name and state. The
// owner's rights (S-1-3-4): read the descriptor, which replaces the implicit
// READ_CONTROL and WRITE_DAC that the owner has otherwise.
DWORD RestrictProcessObject() {
    std::vector<DWORD> userBuffer;
    const PSID user = UserSid(userBuffer);
    if (user == nullptr) {
        return ::GetLastError();
    }
    std::array<DWORD, SECURITY_MAX_SID_SIZE / sizeof(DWORD)> ownerBuffer{};
    const PSID owner = ownerBuffer.data();
    SID_IDENTIFIER_AUTHORITY creator = SECURITY_CREATOR_SID_AUTHORITY;
    if (!::InitializeSid(owner, &creator, 1)) {
        return ::GetLastError();
    }
    *::GetSidSubAuthority(owner, 0) = SECURITY_CREATOR_OWNER_RIGHTS_RID;

    const DWORD aceBase = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD);
    const DWORD aclSize = sizeof(ACL) + 2 * aceBase + ::GetLengthSid(user) + ::GetLengthSid(owner);
    std::vector<DWORD> aclBuffer(aclSize / sizeof(DWORD) + 1, 0);
    const auto acl = reinterpret_cast<ACL*>(aclBuffer.data());
    if (!::InitializeAcl(acl, aclSize, ACL_REVISION) ||
        !::AddAccessAllowedAce(acl, ACL_REVISION,
                               SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION,
                               user) ||
        !::AddAccessAllowedAce(acl, ACL_REVISION, READ_CONTROL, owner)) {
        return ::GetLastError();
    }
    // Protected: nothing is inherited into it.
    return ::SetSecurityInfo(::GetCurrentProcess(), SE_KERNEL_OBJECT,
                             DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                             nullptr, nullptr, acl, nullptr);
}

}  // namespace

bool HardenProcess() {
    const bool noReports = NoErrorReports();
    return Done(RestrictProcessObject()) && noReports;
}
