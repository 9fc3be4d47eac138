#pragma once
// The reader list as PC/SC hands it over: names each ended by a NUL, the whole
// list ended by one more NUL.

#include <string>
#include <string_view>
#include <vector>

// The names in list order. Stays inside `list` even when the service left out
// the terminating NULs; stops at the first empty name.
inline std::vector<std::string> SplitReaderList(std::string_view list) {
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
