/*
 * Reads strings out of a compiled gettext catalog in place, copying nothing. The constructor
 * checks the header and both string tables and fills in the count and table offsets only when all
 * of it holds; until then the count is 0 and a search ends before its first step. Find searches
 * the table of originals by halves and takes the translation at the same index in the other table.
 * Each number goes through Word, which applies the byte order the constructor found.
 */
#include "MessageCatalog.h"

namespace {

constexpr uint32_t kMagic = 0x950412de;
constexpr uint32_t kSwappedMagic = 0xde120495;
constexpr uint32_t kHeaderSize = 28;
// Each table entry: a length and an offset.
constexpr uint32_t kEntrySize = 8;

uint32_t Swap(uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0xFF00) | ((value << 8) & 0xFF0000) | (value << 24);
}

}  // namespace

MessageCatalog::MessageCatalog(std::span<const uint8_t> catalog) : data(catalog) {
    if (data.size() < kHeaderSize) {
        return;
    }
    // Read while swapped is still false, so a file of the other byte order shows its magic
    // reversed: 0xde120495 instead of 0x950412de.
    const uint32_t magic = Word(0);
    if (magic != kMagic && magic != kSwappedMagic) {
        return;
    }
    swapped = magic == kSwappedMagic;
    // Major revision 0 is the only one whose layout this reads.
    if ((Word(4) >> 16) != 0) {
        return;
    }
    const uint32_t n = Word(8);
    const uint32_t o = Word(12);
    const uint32_t t = Word(16);
    // The offset is compared first, so the subtraction cannot wrap, and dividing the room left
    // avoids n * kEntrySize, which could overflow 32 bits. With 100 bytes and a table at 28, (100
    // - 28) / 8 allows 9 entries.
    const auto fits = [this, n](uint32_t table) {
        return table <= data.size() && n <= (data.size() - table) / kEntrySize;
    };
    if (!fits(o) || !fits(t)) {
        return;
    }
    count = n;
    originals = o;
    translations = t;
}

uint32_t MessageCatalog::Word(uint32_t offset) const {
    // Callers checked that four bytes lie at `offset`.
    const uint32_t value = static_cast<uint32_t>(data[offset]) |
                           static_cast<uint32_t>(data[offset + 1]) << 8 |
                           static_cast<uint32_t>(data[offset + 2]) << 16 |
                           static_cast<uint32_t>(data[offset + 3]) << 24;
    return swapped ? Swap(value) : value;
}

std::optional<std::string_view> MessageCatalog::StringAt(uint32_t entry) const {
    const uint32_t length = Word(entry);
    const uint32_t offset = Word(entry + 4);
    // The length must be less than the room left, which keeps one byte for the NUL: at offset 90
    // of 100 bytes at most 9 characters fit. An offset equal to the size fails here too, before
    // the NUL is read.
    if (offset > data.size() || length >= data.size() - offset || data[offset + length] != 0) {
        return std::nullopt;
    }
    return std::string_view(reinterpret_cast<const char*>(data.data() + offset), length);
}

std::optional<std::string_view> MessageCatalog::Find(std::string_view msgid) const {
    // msgfmt sorts the originals by their bytes.
    uint32_t low = 0;
    uint32_t high = count;
    // The match, if there is one, lies in [low, high): low moves past a smaller original, while
    // high moves onto a larger one, which is thereby excluded.
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        const std::optional<std::string_view> original = StringAt(originals + middle * kEntrySize);
        // Without a readable original there is nothing to compare, so the search cannot choose a
        // half and gives up.
        if (!original) {
            return std::nullopt;
        }
        const int order = original->compare(msgid);
        if (order == 0) {
            std::optional<std::string_view> translation =
                StringAt(translations + middle * kEntrySize);
            if (!translation || translation->empty()) {
                return std::nullopt;
            }
            return translation;
        }
        if (order < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return std::nullopt;
}
