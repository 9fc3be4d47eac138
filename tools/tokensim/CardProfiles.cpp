/*
 * Builds the starting contents of the two card models and adjusts them before a card runs.
 * MakeProfile returns a fresh profile by value, so SetCounters, SetSerial and ApplyFaults alter
 * only the caller's copy. A profile ties together data that must agree: password commands, record
 * instructions, and the places of label and counters, which refer to DFs by name. FindDf and
 * FindFile resolve those names when they are needed.
 */
#include "CardProfiles.h"

#include <algorithm>
#include <stdexcept>

#include "Atr.h"

namespace tokensim {

namespace {

constexpr std::uint16_t kCounterFid = 0x0002;
constexpr std::uint16_t kMarkerFid = 0x0017;
constexpr std::size_t kLabelSize = 32;

Bytes Ascii(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

Bytes Concat(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The text followed by 00 bytes up to `size`.
Bytes ZeroFilled(std::string_view text, std::size_t size) {
    // Text longer than the size would be cut by the resize; "KT-521" in 16 bytes gets ten zeros.
    Bytes bytes = Ascii(text);
    bytes.resize(size, 0x00);
    return bytes;
}

// The name is the byte FA and then the text, so "ZUDRSAD" gives 8 bytes.
Bytes Aid(std::string_view name) {
    return Concat({0xFA}, Ascii(name));
}

AccessConditions Access(std::uint8_t read, std::uint8_t update) {
    return {read, update, 0, 0, 0, 0, 0, 0};
}

ElementaryFile CardInfoFile(std::string_view model) {
    return {0xFF01, ZeroFilled(model, 16), Access(kAccessAlways, kAccessAdministrative)};
}

// The counters are the four bytes at offset 2, here 05 00 02 00; the profiles' counter places must
// match this layout.
ElementaryFile CounterFile() {
    return {kCounterFid,
            {0x00, 0x01, 0x05, 0x00, 0x02, 0x00, 0x00, 0x00},
            Access(kAccessAlways, kAccessAdministrative)};
}

// Both values are 8 bytes, the size a code must have: 05 is "1111" filled up with FF. Try counter
// 33 means three tries, all left.
std::map<std::uint8_t, Key> CommonKeys() {
    return {
        {0x05, {{0x31, 0x31, 0x31, 0x31, 0xFF, 0xFF, 0xFF, 0xFF}, 0x33}},
        {0x06, {Ascii("12345678"), 0x33}},
    };
}

// Yields 00 11 22 up to FF; the last step, 15 * 0x11 = 255, still fits a byte.
Bytes AdministrativeKey() {
    Bytes key;
    for (int i = 0; i < 16; ++i) {
        key.push_back(static_cast<std::uint8_t>(i * 0x11));
    }
    return key;
}

const std::string_view kPreviousLabel = "Previous owner";

CardProfile Kt521() {
    CardProfile profile;
    profile.name = "kt521";
    profile.atr = Kt521Atr();
    profile.serial = {0x05, 0x21, 0x00, 0x00, 0x00, 0x01, 0x23, 0x45};
    // An empty DF name makes a command valid everywhere. The second is tied to RSAD because 46
    // with P1 P2 0000 writes the record in SG4145 and DATAau.
    profile.passwordCommands = {{0x48, 0x4D46, ""}, {0x46, 0x0000, "RSAD"}};
    profile.unblockCodeOf = {{0x05, 0x06}};
    // The offset skips the 8 bytes placed before the label in the SG4145 record below, so both
    // must change together.
    profile.label = {"SG4145", 8, kLabelSize};
    profile.counters = {"RSAD", kCounterFid, 2, kCounterBytes};

    auto& dfs = profile.contents.dfs;
    // The master file has to be first, since a reset session points at index 0 and selection by
    // name starts at 1.
    dfs.push_back({"MF", {}, true, {CardInfoFile("KT-521")}, std::nullopt});
    dfs.push_back({"RSAD", Aid("ZUDRSAD"), true, {CounterFile()}, AppRecord{0x48, Bytes(8, 0)}});
    dfs.push_back({"SG4145",
                   Aid("ZUDSG4145"),
                   true,
                   {},
                   AppRecord{0x46, Concat({0x01, 0, 0, 0, 0, 0, 0, 0},
                                          ZeroFilled(kPreviousLabel, kLabelSize))}});
    dfs.push_back({"DATAau", Aid("ZUDDATAau"), true, {}, AppRecord{0x46, Bytes(4, 0)}});

    profile.contents.keys = CommonKeys();
    // At 32 and 16 bytes these keys are too long to be presented as codes; they can only be
    // rewritten. EE allows 14 tries.
    profile.contents.keys[0x09] = {Bytes(32, 0xC3), 0x33};
    profile.contents.keys[0x11] = {AdministrativeKey(), 0xEE};
    return profile;
}

CardProfile Kt522() {
    CardProfile profile;
    profile.name = "kt522";
    profile.atr = Kt522Atr();
    profile.serial = {0x05, 0x22, 0x00, 0x00, 0x00, 0x01, 0x23, 0x45};
    profile.passwordCommands = {{0x56, 0x4D4A, ""}};
    profile.unblockCodeOf = {{0x05, 0x06}};
    // Offset 2 matches the two bytes in front of the label in this application's record.
    profile.label = {"DS2v0", 2, kLabelSize};
    profile.counters = {"DS2v0", kCounterFid, 2, kCounterBytes};
    // Only the KT-521 profile leaves this unset, so the debug fault does nothing there. The lookup
    // uses just DF and identifier, not offset and length.
    profile.markerFile = FilePlace{"DS2v0", kMarkerFid, 0, 0};

    auto& dfs = profile.contents.dfs;
    dfs.push_back({"MF", {}, true, {CardInfoFile("KT-522")}, std::nullopt});
    // Reading and updating both need the password, unless the debug fault opens the file.
    const ElementaryFile markerFile{kMarkerFid, Bytes(32, 0x00),
                                    Access(kAccessAdministrative, kAccessAdministrative)};
    dfs.push_back({"DS2v0",
                   Aid("ZUDDS2v0"),
                   true,
                   {CounterFile(), markerFile},
                   AppRecord{0x58, Concat({0x00, 0x00}, ZeroFilled(kPreviousLabel, kLabelSize))}});

    profile.contents.keys = CommonKeys();
    profile.contents.keys[0x08] = {AdministrativeKey(), 0xEE};
    return profile;
}

// Returns a pointer into the contents, valid until the DF or file lists are resized. It also finds
// files of absent applications.
ElementaryFile* FindFile(CardContents& contents, const FilePlace& place) {
    const auto df = FindDf(contents, place.df);
    if (!df) {
        return nullptr;
    }
    auto& files = contents.dfs[*df].files;
    const auto file =
        std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.fid == place.fid; });
    return file == files.end() ? nullptr : &*file;
}

}  // namespace

CardProfile MakeProfile(Model model) {
    return model == Model::kKt521 ? Kt521() : Kt522();
}

std::vector<std::string> ApplicationNames(Model model) {
    std::vector<std::string> names;
    const auto profile = MakeProfile(model);
    for (std::size_t i = 1; i < profile.contents.dfs.size(); ++i) {
        names.push_back(profile.contents.dfs[i].name);
    }
    return names;
}

void ApplyFaults(CardProfile& profile, const CardFaults& faults) {
    for (const auto& name : faults.lackingApps) {
        const auto df = FindDf(profile.contents, name);
        // Index 0 is refused as well, because a card cannot lack its master file.
        if (!df || *df == 0) {
            throw std::invalid_argument("a " + profile.name + " card has no application " + name);
        }
        // The entry is only marked, not erased, so the other DFs keep their indices and SELECT
        // skips this one.
        profile.contents.dfs[*df].present = false;
    }
    if (faults.debugCard && profile.markerFile) {
        if (auto* file = FindFile(profile.contents, *profile.markerFile)) {
            file->access = Access(kAccessAlways, kAccessAlways);
        }
    }
}

// Writes straight into the file, past the access conditions. Only the counter bytes change: at
// offset 2 with 4 bytes, the two bytes before and after them stay.
void SetCounters(CardProfile& profile, std::span<const std::uint8_t> counters) {
    if (counters.size() != profile.counters.length) {
        throw std::invalid_argument("the counters are " + std::to_string(profile.counters.length) +
                                    " bytes");
    }
    auto* file = FindFile(profile.contents, profile.counters);
    // A wrong length is the caller's mistake, but a missing or too small file means the profile
    // contradicts itself, hence the different exception.
    if (file == nullptr || file->content.size() < profile.counters.offset + counters.size()) {
        throw std::logic_error("the card profile has no counter file");
    }
    std::copy(counters.begin(), counters.end(),
              file->content.begin() + static_cast<long>(profile.counters.offset));
}

void SetSerial(CardProfile& profile, std::span<const std::uint8_t> serial) {
    // GetSerial takes kSerialBytes from the front without checking, so a shorter serial must not
    // get in.
    if (serial.size() != kSerialBytes) {
        throw std::invalid_argument("a serial number is " + std::to_string(kSerialBytes) +
                                    " bytes");
    }
    profile.serial.assign(serial.begin(), serial.end());
}

// Returns an index rather than a pointer so that const and mutable callers can both use it. Absent
// applications are found too; callers that care must test present.
std::optional<std::size_t> FindDf(const CardContents& contents, std::string_view name) {
    for (std::size_t i = 0; i < contents.dfs.size(); ++i) {
        if (contents.dfs[i].name == name) {
            return i;
        }
    }
    return std::nullopt;
}

}  // namespace tokensim
