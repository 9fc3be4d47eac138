#pragma once
// A standard handle pointed elsewhere for one test, and put back after.

#include <windows.h>

class StandardHandle {
  public:
    StandardHandle(DWORD which, HANDLE replacement) : which(which), saved(::GetStdHandle(which)) {
        ::SetStdHandle(which, replacement);
    }
    ~StandardHandle() { ::SetStdHandle(which, saved); }
    StandardHandle(const StandardHandle&) = delete;
    StandardHandle& operator=(const StandardHandle&) = delete;

  private:
    DWORD which;
    HANDLE saved;
};

// Both ends of an anonymous pipe.
struct Pipe {
    WinHandle read;
    WinHandle write;
    Pipe() {
        HANDLE readEnd = nullptr;
        HANDLE writeEnd = nullptr;
        if (::CreatePipe(&readEnd, &writeEnd, nullptr, 64 * 1024)) {
            read = WinHandle(readEnd);
            write = WinHandle(writeEnd);
        }
    }
};
