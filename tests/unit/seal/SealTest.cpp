// Sealing codes to keepers: the recipients as --seal-to names them, and
// real age and gpg runs with throw-away identities and keys, each sealed code
// opened again by the keeper's own tool.
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Recipients.h"
#include "SealError.h"
#include "Sealer.h"

namespace {

namespace fs = std::filesystem;

// Test values only.
constexpr char kCode[] = "31415926";
// The form of an X25519 recipient, not a key age would take.
const std::string kX25519Form = "age1qpzry9x8gf2tvdw0s3jn54khce6mua7lqpzry9x8gf2tvdw0s3jn54khce";
const std::string kEd25519 =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl keeper@desk";
const std::string kRsa = "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQC7vbqajDRETmNTc+x5";
const std::string kFingerprint40 = "e262968a66a0097af343a1c93f04e68e264da100";

// `command` through the shell; its standard output, and its exit status.
std::string Shell(const std::string& command, int* status = nullptr) {
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    if (pipe == nullptr) {
        return out;
    }
    std::array<char, 4096> buffer{};
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
        out.append(buffer.data(), n);
    }
    const int ended = ::pclose(pipe);
    if (status != nullptr) {
        *status = WIFEXITED(ended) ? WEXITSTATUS(ended) : -1;
    }
    return out;
}

std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// The tools the keepers use. Missing, the tests are skipped, except on CI,
// where that is a failure.
std::optional<std::string> MissingTool() {
    for (const char* tool : {"age", "age-keygen", "gpg", "gpgconf"}) {
        int status = 0;
        Shell(std::string("command -v ") + tool + " >/dev/null", &status);
        if (status != 0) {
            return tool;
        }
    }
    return std::nullopt;
}

#define REQUIRE_TOOLS()                                       \
    do {                                                      \
        if (const auto missing = MissingTool()) {             \
            const char* ci = std::getenv("CI");               \
            if (ci != nullptr && std::string(ci) == "true") { \
                FAIL() << *missing << " is not installed";    \
            }                                                 \
            GTEST_SKIP() << *missing << " is not installed";  \
        }                                                     \
    } while (false)

class TempDir {
  public:
    TempDir() {
        // Short, under /tmp: gpg-agent's socket path must fit.
        std::string pattern = "/tmp/ktseal-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) {
            path = pattern;
        }
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

std::optional<SealProblem> ProblemOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const SealError& error) {
        return error.Problem();
    }
    return std::nullopt;
}

// --- recipients ------------------------------------------------------------

struct RecipientCase {
    const char* what;
    std::string name;
    // The recipient as kept, or nothing when refused as malformed.
    std::optional<std::string> age;
    std::optional<std::string> openpgp;
};

TEST(RecipientsTest, EachFormIsTakenOrRefusedAsMalformed) {
    const std::string upper = "E262968A66A0097AF343A1C93F04E68E264DA100";
    const std::string fp64(64, 'b');
    const std::vector<RecipientCase> cases = {
        {"X25519", "age:" + kX25519Form, kX25519Form, {}},
        {"ssh-ed25519 with comment", "age:" + kEd25519, kEd25519, {}},
        {"ssh-rsa", "age:" + kRsa, kRsa, {}},
        {"40 hex digits, upper-cased", "openpgp:" + kFingerprint40, {}, upper},
        {"64 hex digits", "openpgp:" + fp64, {}, std::string(64, 'B')},
        {"X25519 in upper case", "age:AGE1" + kX25519Form.substr(4), {}, {}},
        {"X25519 one short", "age:" + kX25519Form.substr(1), {}, {}},
        {"age plugin recipient", "age:age1yubikey1qwerty", {}, {}},
        {"ssh-dss", "age:ssh-dss AAAAB3NzaC1kc3MAAACBAP", {}, {}},
        {"ssh key without its key", "age:ssh-ed25519 ", {}, {}},
        {"ssh key type mismatch", "age:ssh-ed25519 AAAAB3NzaC1yc2EAAAADAQAB", {}, {}},
        {"recipient without kind", kX25519Form, {}, {}},
        {"long key id", "openpgp:3F04E68E264DA100", {}, {}},
        {"fingerprint with 0x", "openpgp:0x" + upper.substr(2), {}, {}},
        {"fingerprint with spaces",
         "openpgp:E262 968A 66A0 097A F343 A1C9 3F04 E68E 264D A100",
         {},
         {}},
        {"41 hex digits", "openpgp:" + upper + "0", {}, {}},
        {"e-mail address", "openpgp:keeper@example.org", {}, {}},
        {"unknown kind", "pgp:" + upper, {}, {}},
        {"file without path", "age-file:", {}, {}},
        {"empty", "", {}, {}},
    };
    for (const RecipientCase& c : cases) {
        SCOPED_TRACE(c.what);
        const bool valid = c.age || c.openpgp;
        if (!valid) {
            EXPECT_EQ(ProblemOf([&] { ParseRecipients({c.name}); }), SealProblem::BadRecipient);
            continue;
        }
        const Recipients recipients = ParseRecipients({c.name});
        EXPECT_EQ(recipients.age,
                  c.age ? std::vector<std::string>{*c.age} : std::vector<std::string>{});
        EXPECT_EQ(recipients.openpgp,
                  c.openpgp ? std::vector<std::string>{*c.openpgp} : std::vector<std::string>{});
    }
}

TEST(RecipientsTest, AgeFileHoldsOneRecipientALine) {
    TempDir dir;
    const struct {
        const char* what;
        std::optional<std::string> content;  // nothing: no file
        std::optional<SealProblem> problem;
    } cases[] = {
        {"two recipients, comments and empty lines",
         "# keepers\n\n" + kX25519Form + "\r\n  " + kEd25519 + "  \n", std::nullopt},
        {"no such file", std::nullopt, SealProblem::MissingFile},
        {"comments only", "# nobody yet\n\n", SealProblem::BadRecipient},
        {"a line that is no recipient", kX25519Form + "\nkeeper@example.org\n",
         SealProblem::BadRecipient},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = dir.path / ("keepers" + std::to_string(n++));
        if (c.content) {
            std::ofstream(path, std::ios::binary) << *c.content;
        }
        const std::string name = "age-file:" + path.string();
        if (c.problem) {
            EXPECT_EQ(ProblemOf([&] { ParseRecipients({name}); }), c.problem);
            continue;
        }
        const Recipients recipients = ParseRecipients({name, "age:" + kX25519Form});
        // The one named twice is sealed to once.
        EXPECT_EQ(recipients.age, (std::vector<std::string>{kX25519Form, kEd25519}));
    }
}

TEST(RecipientsTest, RecordsShowAgeRecipientsShortened) {
    EXPECT_EQ(ShortAgeRecipient(kX25519Form), "age1qpzry9…54khce");
    EXPECT_EQ(ShortAgeRecipient(kEd25519), "ssh-ed25519 …h2l9GKJl");
}

// --- age -------------------------------------------------------------------

class AgeSealTest : public testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_TOOLS();
        for (const char* name : {"first", "second"}) {
            const fs::path identity = dir.path / name;
            int status = 0;
            Shell("age-keygen -o " + Quoted(identity.string()) + " 2>/dev/null", &status);
            ASSERT_EQ(status, 0);
            std::string recipient = Shell("age-keygen -y " + Quoted(identity.string()));
            recipient.erase(recipient.find_last_not_of('\n') + 1);
            identities.push_back(identity);
            recipients.push_back(recipient);
        }
    }

    std::string Open(const std::string& message, const fs::path& identity) {
        const fs::path file = dir.path / "message";
        std::ofstream(file, std::ios::binary) << message;
        return Shell("age -d -i " + Quoted(identity.string()) + " " + Quoted(file.string()));
    }

    TempDir dir;
    std::vector<fs::path> identities;
    std::vector<std::string> recipients;
};

// One message, to a recipient named and one from a file: each identity
// opens it.
TEST_F(AgeSealTest, EveryRecipientOpensTheOneMessage) {
    const fs::path file = dir.path / "keepers";
    std::ofstream(file) << "# the second keeper\n" << recipients[1] << "\n";
    const Sealer sealer({"age:" + recipients[0], "age-file:" + file.string()}, std::nullopt);
    const SealedCode sealed = sealer.Seal(kCode);

    ASSERT_TRUE(sealed.age.has_value());
    EXPECT_FALSE(sealed.openpgp.has_value());
    EXPECT_TRUE(sealed.age->starts_with("-----BEGIN AGE ENCRYPTED FILE-----\n")) << *sealed.age;
    EXPECT_EQ(sealed.age->find(kCode), std::string::npos);
    for (const fs::path& identity : identities) {
        EXPECT_EQ(Open(*sealed.age, identity), kCode);
    }
    EXPECT_EQ(sealed.keepers,
              (std::vector<std::string>{"age " + ShortAgeRecipient(recipients[0]),
                                        "age " + ShortAgeRecipient(recipients[1])}));
    // Each seal is a message of its own.
    EXPECT_NE(sealer.Seal(kCode).age, sealed.age);
}

// A recipient of the right form that age refuses (its checksum broken) is
// refused when the sealer is made; without age, it cannot be made.
TEST_F(AgeSealTest, RecipientsAreCheckedByAgeWhenTheSealerIsMade) {
    std::string broken = recipients[0];
    broken[30] = broken[30] == 'q' ? 'p' : 'q';
    ASSERT_TRUE(IsAgeRecipient(broken));
    EXPECT_EQ(ProblemOf([&] { Sealer({"age:" + broken}, std::nullopt); }),
              SealProblem::BadRecipient);

    const std::string path = std::getenv("PATH");
    ::setenv("PATH", dir.path.c_str(), 1);
    const auto problem = ProblemOf([&] { Sealer({"age:" + recipients[0]}, std::nullopt); });
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(problem, SealProblem::Unavailable);
}

// --- OpenPGP ---------------------------------------------------------------

// Throw-away keys in a GNUPGHOME of the suite's own: usable, expired (made
// with the clock set years back), revoked (its revocation imported), and one
// that can only sign.
class OpenPgpSealTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (MissingTool()) {
            return;
        }
        home = std::make_unique<TempDir>();
        ::setenv("GNUPGHOME", home->path.c_str(), 1);
        good = MakeKey("Keeper <keeper@example.org>", "future-default default never");
        expired = MakeKey("Former <former@example.org>", "future-default default 1y",
                          "--faked-system-time 20200101T000000");
        signOnly = MakeKey("Signer <signer@example.org>", "ed25519 sign never");
        revoked = MakeKey("Revoked <revoked@example.org>", "future-default default never");
        Shell("sed 's/^:-----BEGIN/-----BEGIN/' " + Quoted(home->path.string()) +
              "/openpgp-revocs.d/" + revoked + ".rev | gpg --batch --quiet --import 2>/dev/null");
        // The encryption subkey's own fingerprint.
        const std::string listing = Shell("gpg --with-colons --list-keys " + good);
        const std::size_t sub = listing.find("\nsub:");
        const std::size_t fpr = listing.find("\nfpr:", sub);
        goodSubkey = listing.substr(fpr + 13, 40);
    }
    static void TearDownTestSuite() {
        if (home) {
            Shell("gpgconf --kill all");
            home.reset();
        }
    }
    void SetUp() override { REQUIRE_TOOLS(); }

    static std::string MakeKey(const std::string& uid, const std::string& algoUsageExpiry,
                               const std::string& extra = {}) {
        Shell("gpg --batch --quiet --passphrase '' " + extra + " --quick-gen-key " + Quoted(uid) +
              " " + algoUsageExpiry + " 2>/dev/null");
        const std::string listing = Shell("gpg --with-colons --list-keys " + Quoted(uid));
        const std::size_t fpr = listing.find("\nfpr:");
        return fpr == std::string::npos ? std::string() : listing.substr(fpr + 13, 40);
    }

    std::string Open(const std::string& message) {
        const fs::path file = dir.path / "message";
        std::ofstream(file, std::ios::binary) << message;
        return Shell("gpg --batch --quiet --pinentry-mode loopback --passphrase '' -d " +
                     Quoted(file.string()) + " 2>/dev/null");
    }

    static inline std::unique_ptr<TempDir> home;
    static inline std::string good, expired, signOnly, revoked, goodSubkey;
    TempDir dir;
};

TEST_F(OpenPgpSealTest, OnlyAKeyThatCanEncryptIsTaken) {
    const struct {
        const char* what;
        std::string fingerprint;
        bool taken;
    } cases[] = {
        {"usable", good, true},
        {"expired", expired, false},
        {"revoked", revoked, false},
        {"signing only", signOnly, false},
        {"a subkey's fingerprint", goodSubkey, false},
        {"not in the keyring", std::string(40, 'A'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.fingerprint.size(), 40u) << "the key was not made";
        const auto problem = ProblemOf([&] { Sealer({"openpgp:" + c.fingerprint}, std::nullopt); });
        if (c.taken) {
            EXPECT_EQ(problem, std::nullopt);
        } else {
            EXPECT_EQ(problem, SealProblem::BadRecipient);
        }
    }
}

// With both kinds, one message each; the key's owner opens the OpenPGP one.
TEST_F(OpenPgpSealTest, BothKindsGiveOneMessageEach) {
    const fs::path identity = dir.path / "identity";
    Shell("age-keygen -o " + Quoted(identity.string()) + " 2>/dev/null");
    std::string recipient = Shell("age-keygen -y " + Quoted(identity.string()));
    recipient.erase(recipient.find_last_not_of('\n') + 1);

    const Sealer sealer({"openpgp:" + good, "age:" + recipient}, std::nullopt);
    const SealedCode sealed = sealer.Seal(kCode);
    ASSERT_TRUE(sealed.openpgp.has_value());
    ASSERT_TRUE(sealed.age.has_value());
    EXPECT_TRUE(sealed.openpgp->starts_with("-----BEGIN PGP MESSAGE-----\n")) << *sealed.openpgp;
    EXPECT_EQ(Open(*sealed.openpgp), kCode);
    const fs::path file = dir.path / "age-message";
    std::ofstream(file, std::ios::binary) << *sealed.age;
    EXPECT_EQ(Shell("age -d -i " + Quoted(identity.string()) + " " + Quoted(file.string())), kCode);
    EXPECT_EQ(sealed.keepers,
              (std::vector<std::string>{"age " + ShortAgeRecipient(recipient), "openpgp " + good}));
}

std::vector<fs::path> PrivateHomes() {
    std::vector<fs::path> homes;
    for (const fs::directory_entry& entry : fs::directory_iterator("/tmp")) {
        if (entry.path().filename().string().starts_with("ktinit-seal-")) {
            homes.push_back(entry.path());
        }
    }
    std::sort(homes.begin(), homes.end());
    return homes;
}

// --seal-keyring: the keys from a file, whatever the user's keyring holds;
// the private home it is imported into is gone with the sealer, also when
// making it failed.
TEST_F(OpenPgpSealTest, KeyringFileStandsForTheUsersKeyring) {
    const std::vector<fs::path> homesBefore = PrivateHomes();
    const fs::path keyring = dir.path / "keepers.asc";
    Shell("gpg --armor --export " + good + " > " + Quoted(keyring.string()));
    std::optional<std::string> sealed;
    {
        // An empty keyring of the user's: only the file can hold the key.
        TempDir empty;
        ::setenv("GNUPGHOME", empty.path.c_str(), 1);
        EXPECT_EQ(ProblemOf([&] { Sealer({"openpgp:" + good}, std::nullopt); }),
                  SealProblem::BadRecipient);
        EXPECT_EQ(
            ProblemOf([&] { Sealer({"openpgp:" + good}, (dir.path / "missing.asc").string()); }),
            SealProblem::MissingFile);
        EXPECT_EQ(ProblemOf([&] { Sealer({"openpgp:" + good}, "/dev/null"); }),
                  SealProblem::BadRecipient)
            << "a keyring without keys";
        sealed = Sealer({"openpgp:" + good}, keyring.string()).Seal(kCode).openpgp;
        Shell("gpgconf --kill all");
        ::setenv("GNUPGHOME", home->path.c_str(), 1);
    }
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(Open(*sealed), kCode);
    EXPECT_EQ(PrivateHomes(), homesBefore);
}

}  // namespace
