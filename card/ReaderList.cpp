#include "ReaderList.h"

#include <string_view>

namespace {

// A list size beyond this is a broken answer, not a reader list; a buffer of
// that size would only exhaust memory.
constexpr DWORD kMaxReaderListBytes = 1u << 20;

// The names in list order. Stays inside `list` even when the service left out
// the terminating NULs; stops at the first empty name.
std::vector<std::string> SplitReaderList(std::string_view list) {
    std::vector<std::string> names;
    std::size_t pos = 0;
    while (pos < list.size() && list[pos] != '\0') {
        std::size_t end = list.find('\0', pos);
        if (end == std::string_view::npos) {
            end = list.size();
        }
        names.emplace_back(list.substr(pos, end - pos));
        pos = end + 1;
    }
    return names;
}

}  // namespace

ReaderListFetch FetchReaderList(pcsc::WinPCSC& api, SCARDCONTEXT context) {
    ReaderListFetch fetch;
    DWORD size = 0;
    fetch.result = api.ListReaders(context, nullptr, nullptr, &size);
    if (fetch.result != SCARD_S_SUCCESS || size == 0 || size > kMaxReaderListBytes) {
        return fetch;
    }
    std::vector<char> buffer(size, '\0');
    DWORD filled = size;
    fetch.result = api.ListReaders(context, nullptr, buffer.data(), &filled);
    fetch.names = SplitReaderList(std::string_view(buffer.data(), buffer.size()));
    return fetch;
}
