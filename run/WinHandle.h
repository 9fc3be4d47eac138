#pragma once
// A Windows HANDLE closed with CloseHandle on every path: one owner, moved,
// never copied. Windows only.

#include <windows.h>

#include <utility>

class WinHandle {
  public:
    WinHandle() = default;
    // Takes `handle`; INVALID_HANDLE_VALUE and null both mean none.
    explicit WinHandle(HANDLE handle) : handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    WinHandle(WinHandle&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
    WinHandle& operator=(WinHandle&& other) noexcept {
        if (this != &other) {
            Close();
            handle = std::exchange(other.handle, nullptr);
        }
        return *this;
    }
    WinHandle(const WinHandle&) = delete;
    WinHandle& operator=(const WinHandle&) = delete;
    ~WinHandle() { Close(); }

    HANDLE Get() const { return handle; }
    explicit operator bool() const { return handle != nullptr; }
    // Gives the handle up without closing it.
    HANDLE Release() { return std::exchange(handle, nullptr); }
    void Close() {
        if (handle != nullptr) {
            ::CloseHandle(handle);
            handle = nullptr;
        }
    }

  private:
    HANDLE handle = nullptr;
};
