// Sealing codes to keepers: the recipients as --seal-to names them, and
// real age and gpg runs with throw-away identities and keys, each sealed code
// opened again by the keeper's own tool.
#include <gpgme.h>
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

#include "Keepers.h"
#include "Recipients.h"
#include "SealError.h"
#include "Sealer.h"

namespace {

namespace fs = std::filesystem;

// Test values only.
constexpr char kCode[] = "31415926";
// The form of an X25519 recipient, not a key age would take.
const std::string kX25519Form = "age1qpzry9x8gf2tvdw0s3jn54khce6mua7lqpzry9x8gf2tvdw0s3jn54khce";
// Carries a trailing comment, keeper@desk, so the tests can show that parsing keeps it while
// ShortAgeRecipient drops it.
const std::string kEd25519 =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl keeper@desk";
// Goes to ParseRecipients alone and never to the age program, so it needs the form of a key but
// not a working one.
const std::string kRsa = "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQC7vbqajDRETmNTc+x5";
// In lower case on purpose: the parser has to turn it into the upper-case form that the test
// expects.
const std::string kFingerprint40 = "e262968a66a0097af343a1c93f04e68e264da100";

using bench::ShellOutput;
using bench::ShellQuoted;

// Owns a fresh directory for as long as the object lives, so whatever uses files in it, such as a
// gpg-agent, has to be stopped before the object goes.
class TempDir {
  public:
    TempDir() {
        // Short, under /tmp: gpg-agent's socket path must fit.
        std::string pattern = "/tmp/ktseal-XXXXXX";
        // mkdtemp writes the chosen name over the X's in place, so it needs a writable buffer. It
        // creates the directory for the owner alone, as gpg expects of a home. On failure the path
        // stays empty.
        if (::mkdtemp(pattern.data()) != nullptr) {
            path = pattern;
        }
    }
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

// Turns the outcome of an action into a value to compare: nothing when it finishes, the problem
// when it throws a SealError. Any other exception passes through and fails the test.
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
    // The whole argument with its kind in front, as in "openpgp:E262…".
    std::string name;
    // The recipient as kept, or nothing when refused as malformed.
    std::optional<std::string> age;
    // Upper-cased when kept. A valid case sets either this or the age field; leaving both empty
    // means that BadRecipient is expected.
    std::optional<std::string> openpgp;
};

TEST(RecipientsTest, EachFormIsTakenOrRefusedAsMalformed) {
    const std::string upper = "E262968A66A0097AF343A1C93F04E68E264DA100";
    const std::string fp64(64, 'b');
    // The refused names include near misses that a simpler check would let through. The "0x" case
    // drops two digits to stay at 40 characters, so its length alone does not give it away, and
    // the mismatched ssh key names ed25519 before a body that begins like the ssh-rsa one.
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
        // Both whole lists are compared, so a recipient that lands in the list of the other kind
        // fails too.
        EXPECT_EQ(recipients.age,
                  c.age ? std::vector<std::string>{*c.age} : std::vector<std::string>{});
        EXPECT_EQ(recipients.openpgp,
                  c.openpgp ? std::vector<std::string>{*c.openpgp} : std::vector<std::string>{});
    }
}

TEST(RecipientsTest, AgeFileHoldsOneRecipientALine) {
    TempDir dir;
    // The first file mixes a CRLF line end with blanks before and after a recipient; both have to
    // be stripped for the kept strings to equal the constants.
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
        // A new file name for each case: the case without content must not find the file an
        // earlier case wrote.
        const fs::path path = dir.path / ("keepers" + std::to_string(n++));
        if (c.content) {
            // Binary mode leaves the "\r\n" as written. The temporary stream closes at the end of
            // the statement, so the content is on disk before it is parsed.
            std::ofstream(path, std::ios::binary) << *c.content;
        }
        const std::string name = "age-file:" + path.string();
        if (c.problem) {
            EXPECT_EQ(ProblemOf([&] { ParseRecipients({name}); }), c.problem);
            continue;
        }
        // The X25519 recipient is both in the file and named directly, three mentions in all, yet
        // two entries come out, in the order first met.
        const Recipients recipients = ParseRecipients({name, "age:" + kX25519Form});
        // The one named twice is sealed to once.
        EXPECT_EQ(recipients.age, (std::vector<std::string>{kX25519Form, kEd25519}));
    }
}

TEST(RecipientsTest, RecordsShowAgeRecipientsShortened) {
    // The first ten characters and the last six remain around the ellipsis.
    EXPECT_EQ(ShortAgeRecipient(kX25519Form), "age1qpzry9…54khce");
    // For an ssh key the type and the last eight characters of the key itself remain; its comment
    // is left out.
    EXPECT_EQ(ShortAgeRecipient(kEd25519), "ssh-ed25519 …h2l9GKJl");
}

// --- age -------------------------------------------------------------------

class AgeSealTest : public testing::Test {
  protected:
    void SetUp() override {
        KTINIT_REQUIRE_KEEPER_TOOLS();
        // Each keeper is made in a directory of its own, apart from the one the tests put their
        // files in.
        keepers = {bench::MakeAgeKeeper(first.path), bench::MakeAgeKeeper(second.path)};
    }

    // GoogleTest builds a new fixture for each test, so directories and identities are not shared
    // between tests.
    TempDir first, second, dir;
    std::vector<bench::AgeKeeper> keepers;
};

// One message, to a recipient named and one from a file: each identity
// opens it.
TEST_F(AgeSealTest, EveryRecipientOpensTheOneMessage) {
    const fs::path file = dir.path / "keepers";
    std::ofstream(file) << "# the second keeper\n" << keepers[1].recipient << "\n";
    // The order of the names matters here: the records checked below list the keepers in the same
    // order.
    const Sealer sealer({"age:" + keepers[0].recipient, "age-file:" + file.string()}, std::nullopt);
    const SealedCode sealed = sealer.Seal(kCode);

    // Fatal, because the lines below dereference the message.
    ASSERT_TRUE(sealed.age.has_value());
    EXPECT_FALSE(sealed.openpgp.has_value());
    EXPECT_TRUE(sealed.age->starts_with("-----BEGIN AGE ENCRYPTED FILE-----\n")) << *sealed.age;
    // The armored text could contain these eight characters by chance, but at a given place in
    // base64 that is about one in 64^8, or 2.8 × 10^14.
    EXPECT_EQ(sealed.age->find(kCode), std::string::npos);
    for (const bench::AgeKeeper& keeper : keepers) {
        // Each identity is tried by itself against the same text, which shows that no keeper
        // depends on another.
        EXPECT_EQ(bench::OpenWithAge(*sealed.age, keeper, dir.path), kCode);
    }
    EXPECT_EQ(sealed.keepers,
              (std::vector<std::string>{"age " + ShortAgeRecipient(keepers[0].recipient),
                                        "age " + ShortAgeRecipient(keepers[1].recipient)}));
    // Each seal is a message of its own.
    EXPECT_NE(sealer.Seal(kCode).age, sealed.age);
}

// A program started with its standard descriptors closed gets them for its
// own pipes: the age child still reads the code and writes the message.
TEST_F(AgeSealTest, SealsWithTheStandardDescriptorsClosed) {
    // Made while the descriptors are still open, so that only Seal runs without them.
    const Sealer sealer({"age:" + keepers[0].recipient}, std::nullopt);
    std::array<int, 3> saved{};
    for (int fd = 0; fd < 3; ++fd) {
        // With 0, 1 and 2 in use, dup hands out numbers from 3 up, so the copies survive the
        // closing loop.
        saved[fd] = ::dup(fd);
        ASSERT_GE(saved[fd], 0);
    }
    // From here until the descriptors are restored there must be no assertion: its output would
    // have nowhere to go, and a fatal one would return with the descriptors still closed.
    for (int fd = 0; fd < 3; ++fd) {
        ::close(fd);
    }
    std::optional<SealedCode> sealed;
    // A SealError is caught and kept as a value, so the restoring loop below runs in that case
    // too. The result is judged after it.
    std::optional<SealProblem> problem = ProblemOf([&] { sealed = sealer.Seal(kCode); });
    for (int fd = 0; fd < 3; ++fd) {
        ::dup2(saved[fd], fd);
        ::close(saved[fd]);
    }
    ASSERT_EQ(problem, std::nullopt);
    ASSERT_TRUE(sealed && sealed->age);
    EXPECT_EQ(bench::OpenWithAge(*sealed->age, keepers[0], dir.path), kCode);
}

// A recipient of the right form that age refuses (its checksum broken) is
// refused when the sealer is made; without age, it cannot be made.
TEST_F(AgeSealTest, RecipientsAreCheckedByAgeWhenTheSealerIsMade) {
    std::string broken = keepers[0].recipient;
    // Swaps one character for another of the Bech32 alphabet, 'q' becoming 'p' and anything else
    // 'q'. The text keeps its length and form, while the checksum no longer matches.
    broken[30] = broken[30] == 'q' ? 'p' : 'q';
    // Makes sure the form check lets the broken recipient pass, so that the refusal below has to
    // come from age itself.
    ASSERT_TRUE(IsAgeRecipient(broken));
    EXPECT_EQ(ProblemOf([&] { Sealer({"age:" + broken}, std::nullopt); }),
              SealProblem::BadRecipient);

    // Copied into a string, since setenv may invalidate what getenv points to.
    const std::string path = std::getenv("PATH");
    ::setenv("PATH", dir.path.c_str(), 1);
    // This test puts nothing in dir, so no program can be found through PATH. PATH is restored
    // before the result is checked.
    const auto problem = ProblemOf([&] { Sealer({"age:" + keepers[0].recipient}, std::nullopt); });
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(problem, SealProblem::Unavailable);
}

// --- OpenPGP ---------------------------------------------------------------

// Throw-away keys in a GNUPGHOME of the suite's own: usable, expired (made
// with the clock set years back), revoked (its revocation imported), and one
// that can only sign.
class OpenPgpSealTest : public testing::Test {
  protected:
    // GoogleTest runs this once before the first test of the suite, and the tests share the keys.
    // When a tool is missing, home stays null, which the teardown checks for.
    static void SetUpTestSuite() {
        if (bench::MissingKeeperTool()) {
            return;
        }
        home = std::make_unique<TempDir>();
        ::setenv("GNUPGHOME", home->path.c_str(), 1);
        good = bench::MakeOpenPgpKeeper(home->path, "Keeper <keeper@example.org>");
        // Made as of 1 January 2020 with a life of one year, so it has long run out by the real
        // clock.
        expired = bench::MakeOpenPgpKeeper(home->path, "Former <former@example.org>",
                                           "future-default default 1y",
                                           "--faked-system-time 20200101T000000");
        // Usage "sign" gives a primary key with no encryption subkey, and "never" rules out expiry
        // as the reason for its refusal.
        signOnly = bench::MakeOpenPgpKeeper(home->path, "Signer <signer@example.org>",
                                            "ed25519 sign never");
        revoked = bench::MakeOpenPgpKeeper(home->path, "Revoked <revoked@example.org>");
        // gpg stores a revocation certificate with each new key and puts a colon before its BEGIN
        // line against accidental import. The sed call removes that colon, and the import then
        // revokes the key.
        ShellOutput("sed 's/^:-----BEGIN/-----BEGIN/' " + ShellQuoted(home->path.string()) +
                    "/openpgp-revocs.d/" + revoked +
                    ".rev | gpg --batch --quiet --import 2>/dev/null");
        // The encryption subkey's own fingerprint.
        const std::string listing = ShellOutput("gpg --with-colons --list-keys " + good);
        const std::size_t sub = listing.find("\nsub:");
        // Searching from the sub record onwards skips the fingerprint of the primary key, which is
        // listed earlier.
        const std::size_t fpr = listing.find("\nfpr:", sub);
        // The fingerprint is the tenth field: a newline, "fpr" and nine colons make 13 characters
        // to skip, and 40 hex digits follow.
        goodSubkey = listing.substr(fpr + 13, 40);
    }
    static void TearDownTestSuite() {
        if (home) {
            // The agent keeps its socket in this home, so it is stopped before the directory is
            // removed.
            bench::StopGpgAgent(home->path);
            home.reset();
        }
    }
    void SetUp() override { KTINIT_REQUIRE_KEEPER_TOOLS(); }

    std::string Open(const std::string& message) {
        return bench::OpenWithGpg(message, home->path, dir.path);
    }

    // Held by pointer so that the directory is made in the suite's setup and removed in its
    // teardown, not at program start and exit.
    static inline std::unique_ptr<TempDir> home;
    static inline std::string good, expired, signOnly, revoked, goodSubkey;
    TempDir dir;
};

TEST_F(OpenPgpSealTest, OnlyAKeyThatCanEncryptIsTaken) {
    // The subkey belongs to the usable key and is the very one that encrypts, yet naming it is
    // refused: a keeper is named by the primary key's fingerprint.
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
        // A key that could not be made would leave an empty fingerprint. That would be refused as
        // malformed, and the cases expecting a refusal would pass for the wrong reason.
        ASSERT_EQ(c.fingerprint.size(), 40u) << "the key was not made";
        const auto problem = ProblemOf([&] { Sealer({"openpgp:" + c.fingerprint}, std::nullopt); });
        if (c.taken) {
            EXPECT_EQ(problem, std::nullopt);
        } else {
            EXPECT_EQ(problem, SealProblem::BadRecipient);
        }
    }
}

// Without gpg, GPGME's OpenPGP engine, no OpenPGP keeper can be named.
TEST_F(OpenPgpSealTest, WithoutTheEngineTheSealerCannotBeMade) {
    // GPGME requires this call before its other functions, as it initialises the library.
    gpgme_check_version(nullptr);
    gpgme_engine_info_t engines = nullptr;
    // The list belongs to GPGME and must not be freed here.
    ASSERT_EQ(gpgme_get_engine_info(&engines), 0);
    std::string gpg;
    for (gpgme_engine_info_t e = engines; e != nullptr; e = e->next) {
        if (e->protocol == GPGME_PROTOCOL_OpenPGP && e->file_name != nullptr) {
            // Copied, because setting the engine below may replace the string in GPGME's own list.
            gpg = e->file_name;
        }
    }
    ASSERT_FALSE(gpg.empty());
    // Changes the default for the whole process, pointing it at a file that does not exist.
    ASSERT_EQ(gpgme_set_engine_info(GPGME_PROTOCOL_OpenPGP, (dir.path / "no-gpg").c_str(), nullptr),
              0);
    const auto problem = ProblemOf([&] { Sealer({"openpgp:" + good}, std::nullopt); });
    // Put back before the check, so later tests find the real engine whatever the outcome.
    gpgme_set_engine_info(GPGME_PROTOCOL_OpenPGP, gpg.c_str(), nullptr);
    EXPECT_EQ(problem, SealProblem::Unavailable);
}

// With both kinds, one message each; the key's owner opens the OpenPGP one.
TEST_F(OpenPgpSealTest, BothKindsGiveOneMessageEach) {
    const bench::AgeKeeper keeper = bench::MakeAgeKeeper(dir.path);
    // The OpenPGP keeper is named first, but the records checked below put the age keeper first:
    // they go by kind, not by the order of the names.
    const Sealer sealer({"openpgp:" + good, "age:" + keeper.recipient}, std::nullopt);
    const SealedCode sealed = sealer.Seal(kCode);
    ASSERT_TRUE(sealed.openpgp.has_value());
    ASSERT_TRUE(sealed.age.has_value());
    EXPECT_TRUE(sealed.openpgp->starts_with("-----BEGIN PGP MESSAGE-----\n")) << *sealed.openpgp;
    EXPECT_EQ(Open(*sealed.openpgp), kCode);
    EXPECT_EQ(bench::OpenWithAge(*sealed.age, keeper, dir.path), kCode);
    EXPECT_EQ(sealed.keepers,
              (std::vector<std::string>{"age " + ShortAgeRecipient(keeper.recipient),
                                        "openpgp " + good}));
}

// Lists the directories with this prefix under /tmp. They are sorted because directory iteration
// has no fixed order and the lists are compared as a whole.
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
    // Taken before any sealer of this test exists, so homes that were there already do not count
    // against it.
    const std::vector<fs::path> homesBefore = PrivateHomes();
    const fs::path keyring = dir.path / "keepers.asc";
    // Has to run while GNUPGHOME still names the suite's home, the one that holds the key.
    ShellOutput("gpg --armor --export " + good + " > " + ShellQuoted(keyring.string()));
    std::optional<std::string> sealed;
    {
        // An empty keyring of the user's: only the file can hold the key.
        TempDir empty;
        ::setenv("GNUPGHOME", empty.path.c_str(), 1);
        // Shows that the user's keyring really lacks the key, so the success further down must
        // come from the file.
        EXPECT_EQ(ProblemOf([&] { Sealer({"openpgp:" + good}, std::nullopt); }),
                  SealProblem::BadRecipient);
        EXPECT_EQ(
            ProblemOf([&] { Sealer({"openpgp:" + good}, (dir.path / "missing.asc").string()); }),
            SealProblem::MissingFile);
        // The file exists and reads as empty, so the problem is the recipient without a key and
        // not a missing file.
        EXPECT_EQ(ProblemOf([&] { Sealer({"openpgp:" + good}, "/dev/null"); }),
                  SealProblem::BadRecipient)
            << "a keyring without keys";
        // The temporary sealer is destroyed at the end of this statement, and its private home
        // should go with it.
        sealed = Sealer({"openpgp:" + good}, keyring.string()).Seal(kCode).openpgp;
        // Stopped before the end of the block, where the directory it works in is removed.
        bench::StopGpgAgent(empty.path);
        ::setenv("GNUPGHOME", home->path.c_str(), 1);
    }
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(Open(*sealed), kCode);
    // Covers the sealers above whose construction threw as well as the one that sealed.
    EXPECT_EQ(PrivateHomes(), homesBefore);
}

}  // namespace
