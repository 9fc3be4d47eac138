// Reader discovery of TVeltraCard: which readers qualify for EnumReaders,
// FindReaderByATR and FindAnyReader, and how the reader list is fetched and
// walked, down to the exact PC/SC calls.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "FakePCSC.h"
#include "VeltraCard.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A length-prefixed byte string: count byte, then the bytes.
Bytes Counted(const Bytes& bytes) {
    // Sized up front: growing a one-byte vector trips a false array-bounds
    // warning of GCC 12 at -O3.
    Bytes counted(bytes.size() + 1);
    // The count is a single byte, so the helper is good for strings of at most 255 bytes.
    counted[0] = static_cast<uint8_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), counted.begin() + 1);
    return counted;
}

Bytes Repeat(uint8_t value, std::size_t n) {
    // The parentheses matter: with braces this would be a list of two bytes, n and value, instead
    // of n copies of value.
    return Bytes(n, value);
}

struct TableReader {
    std::string name;
    DWORD state;
    // The result of the state query for this reader. A failure here leaves the reader in the list,
    // so the walk still has to step over it.
    LONG queryResult = SCARD_S_SUCCESS;
};

// Every way a reader can or cannot qualify, in list order.
const std::vector<TableReader> kMixedReaders = {
    {"Empty", SCARD_STATE_EMPTY},
    {"WithCard", SCARD_STATE_PRESENT},
    {"Unknown", SCARD_STATE_UNKNOWN},
    {"Failing", SCARD_STATE_PRESENT, SCARD_E_READER_UNAVAILABLE},
    {"Shared", SCARD_STATE_PRESENT | SCARD_STATE_INUSE},
    {"NoService", 0, SCARD_E_NO_SERVICE},
    {"Mute", SCARD_STATE_MUTE},
};

void AddReaders(FakePCSC& fake, const std::vector<TableReader>& readers) {
    for (const TableReader& r : readers) {
        // Every reader gets the same short ATR, even an empty one, so only the state and the query
        // result can tell the readers apart.
        fake.SetReader(r.name, r.state, {0x3B, 0x00}, r.queryResult);
    }
}

// --- EnumReaders -----------------------------------------------------------------

struct EnumCase {
    bool withcard;
    // Counts from 1 among the qualifying readers, not among all those listed.
    int id;
    std::string expected;
    // The number of state queries up to the reader found. The second qualifying reader is Shared,
    // fifth in the list, so five queries are made; an id that is never reached costs all seven.
    std::size_t stateQueries;
};

class EnumReadersTest : public ::testing::TestWithParam<EnumCase> {};

TEST_P(EnumReadersTest, CountsQualifyingReadersInListOrder) {
    const EnumCase& c = GetParam();
    FakePCSC fake;
    AddReaders(fake, kMixedReaders);
    TVeltraCard card(fake);

    EXPECT_EQ(card.EnumReaders(c.withcard, c.id), c.expected);
    EXPECT_EQ(fake.CountOf(PcscCall::GetStatusChange), c.stateQueries);
    // The first call fetches the size and the second fills the buffer. The list is fetched once
    // per enumeration, not once per reader.
    EXPECT_EQ(fake.CountOf(PcscCall::ListReaders), 2u);
    // Some of the scripted state queries fail on the way. They merely disqualify a reader or are
    // tolerated, and must not show up as an error of the card object.
    EXPECT_EQ(card.ErrorCode(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Readers, EnumReadersTest,
                         ::testing::Values(
                             // Without a card every listed reader qualifies and none is asked.
                             EnumCase{false, 1, "Empty", 0}, EnumCase{false, 3, "Unknown", 0},
                             EnumCase{false, 7, "Mute", 0}, EnumCase{false, 8, "", 0},
                             EnumCase{false, -1, "", 0},
                             // With a card: no EMPTY and no UNKNOWN, a failed query disqualifies,
                             // a missing service does not; the walk stops at the reader found.
                             EnumCase{true, 1, "WithCard", 2}, EnumCase{true, 2, "Shared", 5},
                             EnumCase{true, 3, "NoService", 6}, EnumCase{true, 4, "Mute", 7},
                             EnumCase{true, 5, "", 7}, EnumCase{true, -1, "", 7}));

TEST(EnumReaders, IdZeroAnswersNoneWithoutAnyCall) {
    FakePCSC fake;
    AddReaders(fake, kMixedReaders);
    TVeltraCard card(fake);
    // Whatever the setup called is dropped, so the empty record below speaks of EnumReaders alone.
    fake.ClearCalls();

    EXPECT_EQ(card.EnumReaders(false, 0), "<None>");
    EXPECT_EQ(card.EnumReaders(true, 0), "<None>");
    EXPECT_TRUE(fake.Calls().empty());
}

TEST(EnumReaders, MakesExactCalls) {
    FakePCSC fake;
    fake.SetReader("A", SCARD_STATE_EMPTY);
    fake.SetReader("B", SCARD_STATE_PRESENT, {0x3B, 0x00});
    {
        // The inner scope destroys the card before the transcript is compared, so that the release
        // of the context is part of the expected lines.
        TVeltraCard card(fake);
        EXPECT_EQ(card.EnumReaders(true, 1), "B");
    }
    // The length 5 is the size of the list \"A\", \"B\" with its terminators: one letter and one
    // zero for each name, then the final zero. Each reader is asked in a call of its own with a
    // zero timeout, so the query does not wait for a change of state.
    const std::vector<std::string> expected = {
        "EstablishContext(scope=SCARD_SCOPE_USER)",
        "ListReaders(ctx=1, groups=null, buf=null, len=0)",
        "ListReaders(ctx=1, groups=null, buf=set(00), len=5)",
        "GetStatusChange(ctx=1, timeout=0, states=[{reader=\"A\" current=SCARD_STATE_UNAWARE "
        "event=SCARD_STATE_UNAWARE cbAtr=0 "
        "user=null}])",
        "GetStatusChange(ctx=1, timeout=0, states=[{reader=\"B\" current=SCARD_STATE_UNAWARE "
        "event=SCARD_STATE_UNAWARE cbAtr=0 "
        "user=null}])",
        "ReleaseContext(ctx=1)",
    };
    EXPECT_EQ(fake.Transcript(), expected);
}

// --- FindReaderByATR and FindAnyReader --------------------------------------------

TEST(FindReaderByATR, EmptyPatternCountsReadersWithCardPresent) {
    FakePCSC fake;
    AddReaders(fake, kMixedReaders);
    TVeltraCard card(fake);
    // Just a count byte of zero. It serves as pattern and as mask, and no byte may be read behind
    // it.
    const Bytes empty = Counted({});

    // Unlike EnumReaders, a missing service disqualifies the reader.
    EXPECT_EQ(card.FindReaderByATR(1, empty.data(), empty.data()), "WithCard");
    // Failing lies between WithCard and Shared and is skipped, since its query did not succeed
    // even though its scripted state says a card is present.
    EXPECT_EQ(card.FindReaderByATR(2, empty.data(), empty.data()), "Shared");
    // Mute is not empty but lacks the PRESENT bit, so it does not count here although EnumReaders
    // accepts it.
    EXPECT_EQ(card.FindReaderByATR(3, empty.data(), empty.data()), "");
    EXPECT_EQ(card.FindReaderByATR(-1, empty.data(), empty.data()), "");
}

struct AtrCase {
    const char* what;
    Bytes cardAtr;
    Bytes pattern;
    Bytes mask;
    // When false, the search must come back with an empty name, since Token is the only reader
    // with a card.
    bool matches;
};

class AtrPatternTest : public ::testing::TestWithParam<AtrCase> {};

TEST_P(AtrPatternTest, MatchesByLengthAndMaskedBytes) {
    const AtrCase& c = GetParam();
    FakePCSC fake;
    // An empty reader comes first, so finding Token under id 1 shows that ids count matches and
    // not list positions.
    fake.SetReader("Other", SCARD_STATE_EMPTY);
    fake.SetReader("Token", SCARD_STATE_PRESENT, c.cardAtr);
    TVeltraCard card(fake);
    const Bytes pattern = Counted(c.pattern);
    const Bytes mask = Counted(c.mask);

    EXPECT_EQ(card.FindReaderByATR(1, pattern.data(), mask.data()), c.matches ? "Token" : "")
        << c.what;
}

// Twenty bytes, to go with the 20-byte masks below. Prefix and Extended turn it into ATRs of 19
// and 21 bytes that miss the length by one on either side.
const Bytes kAtr20 = {0x3B, 0x98, 0x1F, 0x81, 0x31, 0xFE, 0x43, 0x30, 0x5A, 0x55,
                      0x44, 0x00, 0x00, 0x00, 0x07, 0xF6, 0x01, 0x02, 0x03, 0x04};

Bytes Prefix(const Bytes& bytes, std::size_t n) {
    // The caller must keep n within the size of bytes, as nothing here stops the end iterator from
    // passing the end.
    return Bytes(bytes.begin(), bytes.begin() + n);
}

Bytes Extended(const Bytes& bytes, uint8_t extra) {
    Bytes longer = bytes;
    longer.push_back(extra);
    return longer;
}

// The card's byte is masked and then compared with the pattern byte as it stands. With mask F0, 3B
// becomes 30 and 98 becomes 90, so the pattern 30 90 matches while 3B 98 does not, although it
// equals the ATR. A mask of zero bytes ignores the content but not the length, as the 19-byte and
// 21-byte ATRs show; only an empty mask drops the length check as well.
INSTANTIATE_TEST_SUITE_P(
    Patterns, AtrPatternTest,
    ::testing::Values(
        AtrCase{"empty mask matches any ATR", kAtr20, {}, {}, true},
        AtrCase{"same length, all bits", kAtr20, kAtr20, Repeat(0xFF, 20), true},
        AtrCase{"ATR one byte shorter", Prefix(kAtr20, 19), kAtr20, Repeat(0x00, 20), false},
        AtrCase{"ATR one byte longer", Extended(kAtr20, 0x00), kAtr20, Repeat(0x00, 20), false},
        AtrCase{"masked high nibbles", {0x3B, 0x98}, {0x30, 0x90}, {0xF0, 0xF0}, true},
        AtrCase{"pattern bit outside the mask", {0x3B, 0x98}, {0x3B, 0x98}, {0xF0, 0xF0}, false},
        AtrCase{"zero mask ignores the bytes", {0x3B, 0x98}, {0x00, 0x00}, {0x00, 0x00}, true},
        AtrCase{"one byte differs", {0x3B, 0x98}, {0x3B, 0x99}, {0xFF, 0xFF}, false},
        AtrCase{"longest ATR a state record holds", Repeat(0x5A, 33), Repeat(0x5A, 33),
                Repeat(0xFF, 33), true}));

TEST(FindReaderByATR, ReadsNoPatternByteBeyondTheCutOrTheCount) {
    FakePCSC fake;
    fake.SetReader("Token", SCARD_STATE_PRESENT, {0x3B, 0x00});
    TVeltraCard card(fake);

    // A mask announcing 40 bytes is cut to 36; the buffers end right there.
    Bytes longMask = Repeat(0x00, 37);
    // The count says 40 but only 36 bytes follow it in either buffer. Trusting the count would
    // read past the end of the vector, which a memory checker can catch.
    longMask[0] = 40;
    Bytes longPattern = longMask;
    // The ATR has two bytes and the cut pattern 36, so nothing matches, even though a zero mask
    // would accept any content.
    EXPECT_EQ(card.FindReaderByATR(1, longPattern.data(), longMask.data()), "");

    // A pattern shorter than its mask is not read past its own count; the
    // missing pattern byte counts as 0.
    const Bytes shortPattern = Counted({0x3B});
    const Bytes mask = Counted({0xFF, 0xFF});
    // The ATR is 3B 00. The mask's count of 2 sets the length to match; the first byte equals the
    // pattern, and the second is compared with the assumed 0. The result is a match although the
    // pattern counts only one byte.
    EXPECT_EQ(card.FindReaderByATR(1, shortPattern.data(), mask.data()), "Token");
}

TEST(FindReaderByATR, AtrLengthBeyondTheStateRecordNeverMatchesAPattern) {
    FakePCSC fake;
    FakePCSC::Answer present;
    present.state = SCARD_STATE_PRESENT;
    // The array is 33 bytes in pcsc-lite's record, 36 in WinSCard's.
    constexpr std::size_t kRecordAtr = sizeof(pcsc::ReaderState::rgbAtr);
    present.bytes = Repeat(0x00, kRecordAtr);
    present.length = static_cast<DWORD>(kRecordAtr + 3);  // more than the record's ATR array holds
    // This only puts the reader into the list. The state that matters comes from the two queued
    // replies, one for each search below.
    fake.SetReader("Token", 0);
    fake.Queue(PcscCall::GetStatusChange, present);
    fake.Queue(PcscCall::GetStatusChange, present);
    TVeltraCard card(fake);
    const Bytes zeros = Counted(Repeat(0x00, 36));
    const Bytes empty = Counted({});

    // With a 33-byte array the service reports 36 bytes, exactly the length of this pattern. A
    // check that only compared lengths would go on to compare bytes outside the array.
    EXPECT_EQ(card.FindReaderByATR(1, zeros.data(), zeros.data()), "");
    // An empty pattern looks at the state and not at the ATR, so the odd length does not
    // disqualify the reader.
    EXPECT_EQ(card.FindReaderByATR(1, empty.data(), empty.data()), "Token");
}

struct AnyReaderCase {
    const char* what;
    std::vector<TableReader> readers;
    std::string withCard;     // FindAnyReader(true)
    std::string withoutCard;  // FindAnyReader(false)
};

class FindAnyReaderTest : public ::testing::TestWithParam<AnyReaderCase> {};

// Both arguments are tried on the same list. They differ in how strict they are: true needs the
// PRESENT bit and a successful query, while false also settles for a mute reader or one whose
// query lost the service. An empty reader satisfies neither.
TEST_P(FindAnyReaderTest, BothBranchesLookForAReaderHoldingACard) {
    const AnyReaderCase& c = GetParam();
    FakePCSC fake;
    AddReaders(fake, c.readers);
    TVeltraCard card(fake);

    EXPECT_EQ(card.FindAnyReader(true), c.withCard) << c.what;
    EXPECT_EQ(card.FindAnyReader(false), c.withoutCard) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Readers, FindAnyReaderTest,
    ::testing::Values(
        AnyReaderCase{"only an empty reader", {{"Empty", SCARD_STATE_EMPTY}}, "", ""},
        AnyReaderCase{"mixed readers", kMixedReaders, "WithCard", "WithCard"},
        // The branch without a card goes through EnumReaders(true, 1): a reader
        // that is merely not empty, or whose query lost the service, counts.
        AnyReaderCase{"mute reader first",
                      {{"Mute", SCARD_STATE_MUTE}, {"Card", SCARD_STATE_PRESENT}},
                      "Card",
                      "Mute"},
        AnyReaderCase{"service lost on the first reader",
                      {{"Gone", 0, SCARD_E_NO_SERVICE}, {"Card", SCARD_STATE_PRESENT}},
                      "Card",
                      "Gone"},
        // Windows: the service stopped with its last reader.
        AnyReaderCase{"service stopped on the first reader",
                      {{"Gone", 0, SCARD_E_SERVICE_STOPPED}, {"Card", SCARD_STATE_PRESENT}},
                      "Card",
                      "Gone"}));

// --- Reader list fetch -------------------------------------------------------------

using ReaderQuery = std::function<std::string(TVeltraCard&)>;

TEST(ReaderList, FailedSizeQueryFindsNothingAndAsksNoReader) {
    // Each public way into the reader list is covered, so that none of them goes on after a failed
    // size query.
    const std::vector<std::pair<const char*, ReaderQuery>> queries = {
        {"EnumReaders(false)", [](TVeltraCard& c) { return c.EnumReaders(false, 1); }},
        {"EnumReaders(true)", [](TVeltraCard& c) { return c.EnumReaders(true, 1); }},
        {"FindReaderByATR",
         [](TVeltraCard& c) {
             const uint8_t empty[1] = {0};
             return c.FindReaderByATR(1, empty, empty);
         }},
        {"FindAnyReader(true)", [](TVeltraCard& c) { return c.FindAnyReader(true); }},
        {"FindAnyReader(false)", [](TVeltraCard& c) { return c.FindAnyReader(false); }},
    };
    for (LONG failure : {SCARD_E_NO_READERS_AVAILABLE, SCARD_E_NO_SERVICE, SCARD_E_NO_MEMORY}) {
        for (const auto& [what, query] : queries) {
            // A new fake for each combination keeps the call counts below from adding up over the
            // loop.
            FakePCSC fake;
            fake.SetReader("Card", SCARD_STATE_PRESENT);
            // The size query fails although it reports a size.
            fake.QueueListReaders(failure, FakePCSC::MultiString({"Card"}));
            TVeltraCard card(fake);

            EXPECT_EQ(query(card), "") << what;
            // A single ListReaders call means that the buffer was never requested after the
            // failure.
            EXPECT_EQ(fake.CountOf(PcscCall::ListReaders), 1u) << what;
            EXPECT_EQ(fake.CountOf(PcscCall::GetStatusChange), 0u) << what;
        }
    }
}

struct ListCase {
    const char* what;
    // Set apart from the length of fill, so that a case can announce more or fewer bytes than the
    // service then offers.
    DWORD size;                      // answered to the size query
    LONG fillResult;                 // answer of the fill call
    std::string fill;                // bytes the service offers to the fill call
    std::vector<std::string> names;  // what EnumReaders(false, 1, 2, ...) finds
};

class MalformedListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(MalformedListTest, WalkStaysInsideTheBuffer) {
    const ListCase& c = GetParam();
    FakePCSC fake;
    TVeltraCard card(fake);

    std::vector<std::string> found;
    // Each id is a separate enumeration and needs its own pair of replies. The first empty name
    // ends the loop, and running to 4 leaves room to notice names that should not be there, as the
    // longest expected list has two.
    for (int id = 1; id <= 4; ++id) {
        fake.QueueListReaders(SCARD_S_SUCCESS, "", c.size);
        fake.QueueListReaders(c.fillResult, c.fill);
        const std::string name = card.EnumReaders(false, id);
        if (name.empty()) {
            break;
        }
        found.push_back(name);
    }
    EXPECT_EQ(found, c.names) << c.what;
}

using namespace std::string_literals;

// The s suffix keeps the embedded zeros; a plain literal turned into a string would end at the
// first one. Announced size and filled bytes both limit the walk: with 3 announced, ABCDEF is cut
// to ABC, and with 20 announced but 7 filled, the untouched rest must read as the end of the list.
// A last name without a terminator ends where the buffer ends. A failed fill that writes nothing
// yields no names.
INSTANTIATE_TEST_SUITE_P(
    Lists, MalformedListTest,
    ::testing::Values(
        ListCase{"well formed", 7, SCARD_S_SUCCESS, "AB\0CD\0\0"s, {"AB", "CD"}},
        ListCase{"no terminator at all", 7, SCARD_S_SUCCESS, "ReaderA"s, {"ReaderA"}},
        ListCase{"final terminator missing", 3, SCARD_S_SUCCESS, "A\0B"s, {"A", "B"}},
        ListCase{"filled less than announced", 20, SCARD_S_SUCCESS, "AB\0CD\0\0"s, {"AB", "CD"}},
        ListCase{"offered more than announced", 3, SCARD_S_SUCCESS, "ABCDEF\0\0"s, {"ABC"}},
        ListCase{"fill failed, buffer untouched", 10, SCARD_E_NO_SERVICE, ""s, {}},
        ListCase{"empty list", 1, SCARD_S_SUCCESS, "\0"s, {}},
        ListCase{"size zero", 0, SCARD_S_SUCCESS, "AB\0\0"s, {}}));

TEST(ReaderList, ResultOfTheFillCallIsNotTested) {
    FakePCSC fake;
    // Five bytes are just enough for A and B with their terminators, so the fill reply fits whole
    // despite its error code.
    fake.QueueListReaders(SCARD_S_SUCCESS, "", 5);
    fake.QueueListReaders(SCARD_E_INSUFFICIENT_BUFFER, FakePCSC::MultiString({"A", "B"}));
    TVeltraCard card(fake);

    // Asking for the second name shows that the buffer was walked to its end and that its content
    // alone decides.
    EXPECT_EQ(card.EnumReaders(false, 2), "B");
}

TEST(ReaderList, LongestReaderNamePassesWhole) {
    const std::string longName(255, 'R');
    FakePCSC fake;
    fake.SetReader(longName, SCARD_STATE_PRESENT, {0x3B, 0x00});
    fake.SetReader("Next", SCARD_STATE_PRESENT, {0x3B, 0x00});
    TVeltraCard card(fake);
    const Bytes empty = Counted({});

    EXPECT_EQ(card.EnumReaders(false, 1), longName);
    // Reaching Next as the second reader shows that the walk steps over the whole long name. A
    // name cut short would leave its tail to be counted as another reader.
    EXPECT_EQ(card.EnumReaders(true, 2), "Next");
    EXPECT_EQ(card.FindReaderByATR(1, empty.data(), empty.data()), longName);
    const std::vector<PcscCallRecord> queries = fake.Calls(PcscCall::GetStatusChange);
    // The checks on the record and on its states come first because front() and the index would be
    // undefined on empty vectors.
    ASSERT_FALSE(queries.empty());
    ASSERT_EQ(queries.front().states.size(), 1u);
    // EnumReaders(false, 1) asks for no state, so this first query comes from the enumeration with
    // a card. It shows that the name reaches the service at full length, not just the caller.
    EXPECT_EQ(queries.front().states[0].reader, longName);
}

}  // namespace
