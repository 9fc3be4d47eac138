#include "ProcessMemory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace processmemory {

QString MaskedCode::Unmasked() const {
    QString text(static_cast<qsizetype>(masked.size()), Qt::Uninitialized);
    for (std::size_t i = 0; i < masked.size(); ++i) {
        text[static_cast<qsizetype>(i)] = QChar(static_cast<char16_t>(masked[i] ^ kMask));
    }
    return text;
}

std::size_t MaskedCode::Utf16Copies() const {
    constexpr std::size_t kChunk = 1 << 20;
    constexpr std::size_t kNeedle = sizeof(char16_t) * 8;
    // A region of its own (large blocks are mapped apart), skipped below: it
    // holds what was read last.
    std::vector<unsigned char> buffer(kChunk + kNeedle);
    const auto own = reinterpret_cast<std::uintptr_t>(buffer.data());
    const int mem = ::open("/proc/self/mem", O_RDONLY);
    if (mem < 0) {
        return SIZE_MAX;
    }
    const auto matches = [&](const unsigned char* at) {
        for (std::size_t i = 0; i < masked.size(); ++i) {
            char16_t c;
            std::memcpy(&c, at + 2 * i, sizeof c);
            if (static_cast<char16_t>(c ^ kMask) != masked[i]) {
                return false;
            }
        }
        return true;
    };
    std::size_t copies = 0;
    std::ifstream maps("/proc/self/maps");
    // Reserved at once: growing it would allocate small blocks, and those take
    // the freed blocks where copies are left first.
    std::string line;
    line.reserve(4096);
    while (std::getline(maps, line)) {
        // sscanf, not streams: they would allocate.
        unsigned long start = 0;
        unsigned long end = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, perms) != 3 || perms[0] != 'r' ||
            perms[1] != 'w') {
            continue;
        }
        if (own >= start && own < end) {
            continue;
        }
        // Chunks overlap by one needle less a byte, so that no copy is cut.
        for (std::uintptr_t at = start; at < end; at += kChunk) {
            const std::size_t want = std::min<std::uintptr_t>(kChunk + kNeedle - 1, end - at);
            const ssize_t got = ::pread(mem, buffer.data(), want, static_cast<off_t>(at));
            if (got < static_cast<ssize_t>(kNeedle)) {
                continue;
            }
            const std::size_t last =
                std::min<std::size_t>(static_cast<std::size_t>(got), kChunk + kNeedle - 1) -
                kNeedle;
            for (std::size_t i = 0; i <= last && i < kChunk; ++i) {
                if (matches(buffer.data() + i)) {
                    ++copies;
                }
            }
        }
    }
    ::close(mem);
    std::memset(buffer.data(), 0, buffer.size());
    return copies;
}

void Wipe(QString& text) {
    if (!text.isEmpty() && text.isDetached()) {
        // data() of a string that is not shared is its buffer, not a copy.
        auto* chars = reinterpret_cast<volatile char16_t*>(text.data());
        for (qsizetype i = 0; i < text.size(); ++i) {
            chars[i] = 0;
        }
    }
    text = QString();
}

}  // namespace processmemory
