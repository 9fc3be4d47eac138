// The administrative keys: the counter-mode core against NIST's CAVS vectors
// (read from the installed python3-cryptography-vectors), the program's own
// construction against values computed with another SP 800-108
// implementation, the master's two forms, and the check values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "AdminKeyDerivation.h"
#include "AdminMaster.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes the digits two at a time, so "f79c" gives F7 9C. The text needs an even number of digits,
// as a single last one never forms a pair, and std::stoi throws on a pair that does not begin with
// a number.
Bytes FromHex(const std::string& hex) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

Bytes Of(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The carriage return counts as a blank, so a vector file with Windows line ends reads the same as
// one without.
std::string Trimmed(std::string text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), space));
    // base() of the reverse iterator points just past the last character kept, so only the
    // trailing blanks go. A line of blanks is already empty here, and nothing more is erased.
    text.erase(std::find_if_not(text.rbegin(), text.rend(), space).base(), text.end());
    return text;
}

#ifdef _WIN32
// Wine maps the Linux file system to drive Z:.
constexpr char kVectors[] =
    "Z:/usr/lib/python3/dist-packages/cryptography_vectors/KDF/nist-800-108-KBKDF-CTR.txt";
#else
constexpr char kVectors[] =
    "/usr/lib/python3/dist-packages/cryptography_vectors/KDF/nist-800-108-KBKDF-CTR.txt";
#endif

// One record of the vector file: the input key, the fixed input data and the expected output,
// whose length in bits is `bits`. ReadSection fills it by position, so the order of the members
// matters.
struct CavsVector {
    int count = 0;
    int bits = 0;
    Bytes ki, fixed, ko;
};

// The vectors of the section with a 32-bit counter before the fixed data
// under CMAC with AES-128.
std::vector<CavsVector> ReadSection(std::ifstream& file) {
    // Compared as a whole with the heading lines read, so the three must stand in the order the
    // file gives them.
    const std::vector<std::string> wanted = {"[PRF=CMAC_AES128]", "[CTRLOCATION=BEFORE_FIXED]",
                                             "[RLEN=32_BITS]"};
    std::vector<std::string> heading;
    bool inside = false;
    std::vector<CavsVector> vectors;
    std::map<std::string, std::string> fields;
    // Closes the record being read. It is kept only inside the wanted section and once its KO was
    // seen. The fields are cleared in either case, so no value of one record can pass into the
    // next.
    const auto take = [&] {
        if (inside && fields.count("KO") != 0) {
            vectors.push_back({std::stoi(fields["COUNT"]), std::stoi(fields["L"]),
                               FromHex(fields["KI"]), FromHex(fields["FixedInputData"]),
                               FromHex(fields["KO"])});
        }
        fields.clear();
    };
    std::string line;
    while (std::getline(file, line)) {
        line = Trimmed(line);
        if (line.starts_with("[")) {
            // The pending record belongs to the section above this heading, so it is closed before
            // `inside` can change.
            take();
            // A heading is three lines long. A fourth bracketed line therefore opens the next
            // section and starts the list anew; with one line in it the list no longer equals
            // `wanted`, and `inside` turns false at once.
            if (!heading.empty() && heading.size() == 3) {
                heading.clear();
            }
            heading.push_back(line);
            inside = heading == wanted;
            continue;
        }
        const std::size_t equals = line.find('=');
        // A blank line, or one without an equals sign, ends a record. Ending twice does no harm,
        // as the second call finds no KO.
        if (line.empty() || equals == std::string::npos) {
            take();
            continue;
        }
        fields[Trimmed(line.substr(0, equals))] = Trimmed(line.substr(equals + 1));
    }
    // The last record may end with the file instead of a blank line.
    take();
    return vectors;
}

TEST(AdminKeyDerivationTest, CounterModeCorePassesTheNistVectors) {
    std::ifstream file(kVectors);
    // Without the installed package the test is skipped on a developer's machine but fails where
    // CI is "true", so that a build server cannot pass without having run the vectors.
    if (!file) {
        const char* ci = std::getenv("CI");
        if (ci != nullptr && std::string(ci) == "true") {
            FAIL() << "the CAVS vectors are missing: " << kVectors
                   << " (package python3-cryptography-vectors)";
        }
        GTEST_SKIP() << "the CAVS vectors are missing: " << kVectors
                     << " (package python3-cryptography-vectors)";
    }
    const std::vector<CavsVector> vectors = ReadSection(file);
    // The section holds 40 vectors of 4 lengths: 128, 160, 256 and 320 bits.
    ASSERT_EQ(vectors.size(), 40u);
    for (const CavsVector& v : vectors) {
        SCOPED_TRACE("COUNT=" + std::to_string(v.count) + " L=" + std::to_string(v.bits));
        // Asserted before the copy below, which has no bound of its own and would write past the
        // key if KI were longer.
        ASSERT_EQ(v.ki.size(), 16u);
        // Not every length is a whole number of 16-byte AES blocks: 160 bits are 20 bytes and 320
        // bits are 40, so the core must also cut its last block short.
        ASSERT_EQ(static_cast<int>(v.ko.size()) * 8, v.bits);
        CrKey key{};
        std::copy(v.ki.begin(), v.ki.end(), key.begin());
        // The size of the buffer is the only statement of how many bytes are wanted, so it is set
        // from the expected output before the call.
        Bytes out(v.ko.size());
        DeriveCounterMode(key, v.fixed, out);
        EXPECT_EQ(out, v.ko);
    }
}

const CrKey kMaster = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                       0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};
const std::array<uint8_t, 8> kSerial = {0x05, 0x22, 0, 0, 0, 0x01, 0x23, 0x45};

// Computed with another SP 800-108 implementation from the construction the
// README gives (label, 0x00, model and serial, L): these values may never
// change, or tokens issued earlier could no longer be unblocked.
TEST(AdminKeyDerivationTest, KeysFollowTheDocumentedConstruction) {
    // The two calls differ in the model alone, and the expected keys below differ too: the model
    // is part of what is derived from.
    const CrKey kt521 = DeriveAdminKey(kMaster, 521, kSerial);
    const CrKey kt522 = DeriveAdminKey(kMaster, 522, kSerial);
    EXPECT_EQ(Bytes(kt521.begin(), kt521.end()), FromHex("f79cb1c9953ca32e5f2e5341e82f983f"));
    EXPECT_EQ(Bytes(kt522.begin(), kt522.end()), FromHex("4bf006cf1a8bb71b4e13831f45ef1782"));
    EXPECT_EQ(MasterCheck(kMaster), (KeyCheck{0x6D, 0xE3, 0x64}));
    EXPECT_EQ(KeyCheckValue(kt522), (KeyCheck{0x70, 0xBF, 0x5F}));
    // Another serial, another key.
    std::array<uint8_t, 8> next = kSerial;
    // Flips the lowest bit of the last byte, 0x45 to 0x44: the smallest change of a serial must
    // already give another key.
    next.back() ^= 1;
    EXPECT_NE(DeriveAdminKey(kMaster, 522, next), kt522);
    EXPECT_THROW(DeriveAdminKey(kMaster, 0, kSerial), KeyDerivationError);
}

// A known AES-128 answer (the key 00 01 .. 0F), so that the check value is the
// encrypted zero block and not some other function of the key.
TEST(AdminKeyDerivationTest, CheckValueIsTheZeroBlockEncrypted) {
    CrKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<uint8_t>(i);
    }
    EXPECT_EQ(KeyCheckValue(key), (KeyCheck{0xC6, 0xA1, 0x3B}));
}

// An input and the master it must give; no value means that the input is refused.
struct MasterCase {
    const char* name;
    Bytes input;
    std::optional<Bytes> master;
};

class AdminMasterFormTest : public testing::TestWithParam<MasterCase> {};

TEST_P(AdminMasterFormTest, TakesSixteenBytesOrThirtyTwoHexDigits) {
    const MasterCase& c = GetParam();
    CrKey master{};
    // Filled with a pattern and not left at zero, so that a refused input which cleared the key
    // would show in the comparison with `before`.
    master.fill(0x5A);
    const CrKey before = master;
    ASSERT_EQ(ParseAdminMaster(c.input, master), c.master.has_value());
    if (c.master) {
        EXPECT_EQ(Bytes(master.begin(), master.end()), *c.master);
    } else {
        EXPECT_EQ(master, before);
    }
}

const std::string kHex = "00112233445566778899aabbccddeeff";
// Built from kHex during static initialization, which runs in the order of definition within a
// file, so kHex has to stand above it.
const Bytes kHexMaster = FromHex(kHex);
// Sixteen raw bytes with a newline inside, a zero byte and a newline at the end. They must come
// back unchanged: nothing is trimmed from the raw form, and a zero byte does not end it.
Bytes RawWithLineEnds() {
    Bytes raw(16, 0x41);
    raw[3] = '\n';
    raw[7] = 0x00;
    raw.back() = '\n';
    return raw;
}

// The rows fix the edges of both forms. Hex may be followed by exactly one newline, while "\r\n"
// or a second newline is refused; raw bytes may not, since 16 and a newline make 17. The names
// become parts of test names, so they hold letters and digits only and must differ.
INSTANTIATE_TEST_SUITE_P(
    Forms, AdminMasterFormTest,
    testing::Values(MasterCase{"RawBytesAsTheyAre", RawWithLineEnds(), RawWithLineEnds()},
                    MasterCase{"Hex", Of(kHex), kHexMaster},
                    MasterCase{"HexUpperCaseWithFinalNewline",
                               Of("00112233445566778899AABBCCDDEEFF\n"), kHexMaster},
                    MasterCase{"HexWithCarriageReturn", Of(kHex + "\r\n"), std::nullopt},
                    MasterCase{"HexWithTwoNewlines", Of(kHex + "\n\n"), std::nullopt},
                    MasterCase{"HexNotHex", Of("00112233445566778899aabbccddeefg"), std::nullopt},
                    MasterCase{"ThirtyOneDigits", Of(kHex.substr(1)), std::nullopt},
                    MasterCase{"ThirtyThreeDigits", Of(kHex + "0"), std::nullopt},
                    MasterCase{"FifteenBytes", Bytes(15, 0x41), std::nullopt},
                    MasterCase{"SeventeenBytes", Bytes(17, 0x41), std::nullopt},
                    MasterCase{"SixteenBytesAndNewline", Of("AAAAAAAAAAAAAAAA\n"), std::nullopt},
                    MasterCase{"Empty", Bytes(), std::nullopt}),
    [](const testing::TestParamInfo<MasterCase>& info) { return info.param.name; });

TEST(AdminMasterTest, HeldMaskedAndDerivesAsTheConstruction) {
    const AdminMaster master(kMaster);
    EXPECT_EQ(master.DeriveKey(522, kSerial), DeriveAdminKey(kMaster, 522, kSerial));
    EXPECT_EQ(master.Check(), MasterCheck(kMaster));
    // Looks for the master as one unbroken run at any offset, so a plain copy inside a longer
    // buffer is found as well.
    const auto holds = [](std::span<const uint8_t> bytes) {
        return std::search(bytes.begin(), bytes.end(), kMaster.begin(), kMaster.end()) !=
               bytes.end();
    };
    // Both parts are searched, as a plain master in either of them would defeat the masking.
    EXPECT_FALSE(holds(master.Masked().MaskedBytes()));
    EXPECT_FALSE(holds(master.Masked().PadBytes()));
}

}  // namespace
