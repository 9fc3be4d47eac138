#pragma once
// A compiled gettext catalog (the .mo format msgfmt writes) held in memory:
// the program's translations are built into it, so that the Linux and the
// Windows programs read the same catalogs without a libintl.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

class MessageCatalog {
  public:
    // `data` outlives the catalog. A malformed catalog translates nothing:
    // every offset and length is checked against `data` before use.
    explicit MessageCatalog(std::span<const uint8_t> data);

    // The translation of `msgid`, or nothing when the catalog has none (or an
    // empty one, which gettext also treats as untranslated).
    std::optional<std::string_view> Find(std::string_view msgid) const;
    // How many messages the catalog holds, its header among them.
    uint32_t Size() const { return count; }

  private:
    // The string whose length and offset stand at `entry`, or nothing when
    // it does not lie inside the data with its terminating NUL.
    std::optional<std::string_view> StringAt(uint32_t entry) const;
    uint32_t Word(uint32_t offset) const;

    std::span<const uint8_t> data;
    bool swapped = false;
    uint32_t count = 0;
    uint32_t originals = 0;
    uint32_t translations = 0;
};
