// Windows has no core files and no dumpable flag. What it offers: no error
// report (and its dump of the process) when the program crashes, and a
// security descriptor on the process object that lets other processes of the
// same user do no more than wait for it, end it and ask its name: no memory
// reads, no threads injected, no debugger attached, and no changing the
// descriptor back (the owner's implicit right to do so is taken away too).
// Administrators holding the debug privilege pass any descriptor.
#include <windows.h>

// After windows.h, which they need.
#include <aclapi.h>

#include <array>

#include "ProcessHardening.h"
#include "WindowsSecurity.h"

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

// The user: wait for the process, end it, ask its name and state. The
// owner's rights (S-1-3-4): read the descriptor, which replaces the implicit
// READ_CONTROL and WRITE_DAC that the owner has otherwise.
DWORD RestrictProcessObject() {
    const UserSid user;
    if (user.Get() == nullptr) {
        return ::GetLastError();
    }
    std::array<DWORD, SECURITY_MAX_SID_SIZE / sizeof(DWORD)> ownerBuffer{};
    const PSID owner = ownerBuffer.data();
    SID_IDENTIFIER_AUTHORITY creator = SECURITY_CREATOR_SID_AUTHORITY;
    if (!::InitializeSid(owner, &creator, 1)) {
        return ::GetLastError();
    }
    *::GetSidSubAuthority(owner, 0) = SECURITY_CREATOR_OWNER_RIGHTS_RID;
    AllowingAcl acl({
        {user.Get(), SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION},
        {owner, READ_CONTROL},
    });
    if (acl.Get() == nullptr) {
        return ::GetLastError();
    }
    return ::SetSecurityInfo(::GetCurrentProcess(), SE_KERNEL_OBJECT,
                             DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                             nullptr, nullptr, acl.Get(), nullptr);
}

}  // namespace

bool HardenProcess() {
    const bool noReports = NoErrorReports();
    return Done(RestrictProcessObject()) && noReports;
}
