// File and key commands of TVeltraCard on the scripted PC/SC service: the
// commands they send, what they take from the answers (never more than the
// card returned), and chunked transfers of transparent files.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "CardProbe.h"
#include "PlatformText.h"

namespace {

using namespace cardtest;
using Lines = std::vector<std::string>;

// Runs file and key commands against answers queued in advance and compares the commands sent, the
// out values and the stored error. Connecting comes first in each test, because it clears the call
// record, and answers must be queued before the operation that consumes them. Single commands
// share one table of failures, followed by suites for their special cases. For the chunked
// transfers, the header list of a row drives both the card's answers and the expected commands.
// The helper here appends the status 90 00 to answer data.
Bytes Ok(const Bytes& data = {}) {
    return Concat(data, {0x90, 0x00});
}

// googletest creates a new fixture for each test, so no queued answer, recorded call or stored
// error passes from one to the next.
class FileCommands : public ::testing::Test {
  protected:
    void SetUp() override { ConnectThroughFake(fake, card); }

    // Must stay above card, whose initialiser uses it: members are built from top to bottom and
    // destroyed in reverse, so the fake outlives the card.
    FakePCSC fake;
    CardProbe card{fake};
};

TEST_F(FileCommands, ReadCommandsSendTheirCommandAndTakeTheFirstBytesOfTheAnswer) {
    fake.QueueTransmit(SCARD_S_SUCCESS, Ok(Pattern(10, 0x10)));  // more than needed
    fake.QueueTransmit(SCARD_S_SUCCESS, Ok(Pattern(8, 0x20)));
    fake.QueueTransmit(SCARD_S_SUCCESS, Ok({0xFF}));
    std::array<uint8_t, 8> serial{};
    std::array<uint8_t, 8> challenge{};
    int kfpc = 0;

    EXPECT_TRUE(card.GetSerial(serial));
    EXPECT_TRUE(card.GetChallenge(challenge));
    EXPECT_TRUE(card.GetKeyKfpc(0x05, kfpc));

    // The last byte of each command is the number of bytes asked for: 8, 8 and 1. The key number
    // 0x05 travels in P2.
    EXPECT_EQ(fake.SentApdus(), (Lines{"80 F6 00 00 08", "00 84 00 00 08", "80 F2 00 05 01"}));
    // Only 0x10 to 0x17 are taken; the two further bytes of the answer are ignored.
    EXPECT_EQ(Bytes(serial.begin(), serial.end()), Pattern(8, 0x10));
    EXPECT_EQ(Bytes(challenge.begin(), challenge.end()), Pattern(8, 0x20));
    // The byte is read as unsigned. 0xFF must give 255, since -1 is what a failed call leaves.
    EXPECT_EQ(kfpc, 255);
}

// --- Failures and short answers of the single-command operations --------------------

// The out values an operation may touch; every field starts at a marker.
struct Outputs {
    std::array<uint8_t, 8> area;
    // 77 differs from the values left on failure, which are -1, 0 and 0x0505, so an untouched
    // field can be told from one that was reset.
    int kfpc = 77;
    int size = 77;
    int access = 77;
    Outputs() { area.fill(kUntouched); }
    // The defaulted comparison covers each field, so a newly added out value is checked without
    // further code.
    bool operator==(const Outputs&) const = default;
};

struct Operation {
    const char* name;
    Bytes shortData;  // fewer data bytes than the operation takes
    // False for ExchangeSync, which reports failure by its return value even while RaiseError is
    // on.
    bool raises;
    std::function<bool(CardProbe&, Outputs&)> run;
    std::function<void(Outputs&)> failed;  // turns the markers into the values left on failure
};

// The short data is chosen for each operation: seven of eight bytes for the serial and the
// challenge, none for the counter, three of four for ExchangeSync. The two selections get a size
// tag 80 02 followed by one byte in place of two. The area keeps its markers even though seven
// bytes did arrive, so nothing is copied before the length is known to suffice.
const Operation kOperations[] = {
    {"GetSerial", Pattern(7), true, [](CardProbe& c, Outputs& o) { return c.GetSerial(o.area); },
     [](Outputs&) {}},
    {"GetChallenge", Pattern(7), true,
     [](CardProbe& c, Outputs& o) { return c.GetChallenge(o.area); }, [](Outputs&) {}},
    {"GetKeyKfpc",
     {},
     true,
     [](CardProbe& c, Outputs& o) { return c.GetKeyKfpc(0x05, o.kfpc); },
     [](Outputs& o) { o.kfpc = -1; }},
    {"SelectEFGetAC",
     {0x80, 0x02, 0x00},
     true,
     [](CardProbe& c, Outputs& o) { return c.SelectEFGetAC(0x2F01, o.size, o.access); },
     [](Outputs& o) {
         // Size and access are both reset, whichever way the selection fails.
         o.size = 0;
         o.access = 0x0505;
     }},
    {"SelectEF",
     {0x62, 0x04, 0x80, 0x02, 0x01},
     true,
     [](CardProbe& c, Outputs& o) { return c.SelectEF(0x2F01, o.size); },
     [](Outputs& o) { o.size = 0; }},
    {"ExchangeSync", Pattern(3), false,
     [](CardProbe& c, Outputs&) {
         // The answer goes into the sync bytes of the card and not into Outputs, so the markers
         // stay as they are.
         return c.ExchangeSync({1, 2, 3, 4});
     },
     [](Outputs&) {}},
};

struct Failure {
    const char* name;
    Bytes answer;  // empty: the data that falls short, then 90 00
    uint32_t error;
    uint16_t status;
    const char* text;
};

// A short answer still keeps the status the card sent: the error code is kErrShortAnswer while
// CardStatus stays 0x9000.
const Failure kFailures[] = {
    {"Refused", {0x6A, 0x82}, kErrCardStatus, 0x6A82, "Card Error 6A82"},
    {"ShortAnswer", {}, kErrShortAnswer, 0x9000, "Error 60000002"},
};

class FailedOperationTest
    : public ::testing::TestWithParam<std::tuple<Operation, Failure, bool /* RaiseError */>> {};

TEST_P(FailedOperationTest, LeavesTheOutValuesOfFailureAndRaisesLikeAFailedCommand) {
    const auto& [operation, failure, raise] = GetParam();
    FakePCSC fake;
    CardProbe card(fake);
    ConnectThroughFake(fake, card);
    card.SetRaiseError(raise);
    fake.QueueTransmit(SCARD_S_SUCCESS,
                       failure.answer.empty() ? Ok(operation.shortData) : failure.answer);
    Outputs outputs;

    // Starts at true so that a returned false is noticed. A raised error leaves it unchanged, and
    // for that reason the raising branch does not look at it.
    bool ok = true;
    const std::optional<std::string> raised =
        CardErrorOf([&] { return operation.run(card, outputs); }, &ok);
    if (raise && operation.raises) {
        EXPECT_EQ(raised, failure.text);
    } else {
        EXPECT_EQ(raised, std::nullopt);
        EXPECT_FALSE(ok);
    }
    // The expected state is a fresh set of markers with the operation's own failure values
    // applied; for SelectEF that changes only the size, from 77 to 0.
    Outputs expected;
    operation.failed(expected);
    EXPECT_TRUE(outputs == expected);
    EXPECT_EQ(card.ErrorCode(), failure.error);
    EXPECT_EQ(card.CardStatus(), failure.status);
    EXPECT_EQ(card.ErrorStr(), failure.text);
    // Neither a refusal nor a short answer leads to a second attempt.
    EXPECT_EQ(fake.CountOf(PcscCall::Transmit), 1u);
}

// Six operations, two failures and two modes make 24 tests.
INSTANTIATE_TEST_SUITE_P(Operations, FailedOperationTest,
                         ::testing::Combine(::testing::ValuesIn(kOperations),
                                            ::testing::ValuesIn(kFailures), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name +
                                    (std::get<2>(info.param) ? "_Raising" : "_Quiet");
                         });

// --- ExchangeSync ----------------------------------------------------------------------

TEST_F(FileCommands, ExchangeSyncKeepsTheAnswerThenTheBytesSent) {
    fake.QueueTransmit(SCARD_S_SUCCESS, Ok({0xA1, 0xA2, 0xA3, 0xA4, 0xA5}));

    EXPECT_TRUE(card.ExchangeSync({0x01, 0x02, 0x03, 0x04}));
    EXPECT_EQ(fake.SentApdus(), Lines{"80 80 00 00 04 01 02 03 04 00"});
    // The first half holds the first four answer bytes, with 0xA5 dropped, and the second half the
    // four bytes sent.
    EXPECT_EQ(card.Sync(), (std::array<uint8_t, 8>{0xA1, 0xA2, 0xA3, 0xA4, 1, 2, 3, 4}));
}

TEST_F(FileCommands, ExchangeSyncIsNeitherResentAfterAResetNorRaising) {
    card.SetRaiseError(true);
    // The nines stand for an earlier exchange and show afterwards which half was replaced.
    card.SetSync({9, 9, 9, 9, 9, 9, 9, 9});
    // An open transaction and a reset are the conditions under which CardCommandWiped sends its
    // command again. ExchangeSync must not: no reconnect, and a single transmit.
    ASSERT_TRUE(card.BeginExclusive());
    fake.QueueTransmit(SCARD_W_RESET_CARD, {});

    EXPECT_FALSE(card.ExchangeSync({0x01, 0x02, 0x03, 0x04}));
    EXPECT_EQ(card.ErrorCode(), kResetCard);
    EXPECT_EQ(fake.CountOf(PcscCall::Reconnect), 0u);
    EXPECT_EQ(fake.CountOf(PcscCall::Transmit), 1u);
    EXPECT_EQ(card.Sync(), (std::array<uint8_t, 8>{9, 9, 9, 9, 1, 2, 3, 4}))
        << "the bytes sent are kept before anything is sent";
}

// --- SelectEFGetAC ---------------------------------------------------------------------

struct SelectCase {
    const char* name;
    Bytes answer;
    bool ok;
    int size;
    int access;
    uint32_t error;
};

class SelectEFGetACTest : public ::testing::TestWithParam<SelectCase> {};

TEST_P(SelectEFGetACTest, FindsSizeAndAccessConditionsInTheAnswer) {
    const SelectCase& c = GetParam();
    FakePCSC fake;
    CardProbe card(fake);
    ConnectThroughFake(fake, card);
    fake.QueueTransmit(SCARD_S_SUCCESS, c.answer);
    // Both start at a marker because each row, failed or not, expects the call to set them.
    int size = 77;
    int access = 77;

    EXPECT_EQ(card.SelectEFGetAC(0xFF01, size, access), c.ok);
    // The file id follows the length 02 with its high byte first, and the closing 00 asks for the
    // answer.
    EXPECT_EQ(fake.SentApdus(), Lines{"00 A4 00 00 02 FF 01 00"});
    // An answer that ends too early clears both values, even when the size was complete: 80 02 00
    // 40 86 02 12 leaves 0 and not 64.
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(access, c.access);
    EXPECT_EQ(card.ErrorCode(), c.error);
}

// The size is the two bytes behind 80 02, high byte first: 00 40 gives 64. Access conditions count
// only when 86 follows the size directly, and their length byte is not examined, so 86 07 AB CD
// gives 0xABCD. The search goes by bytes and not by nesting: in 83 02 80 02 00 10 the value of tag
// 83 is taken as a size tag, which gives 16. Without any size the call still succeeds, with 0 and
// 0x0505.
INSTANTIATE_TEST_SUITE_P(
    Answers, SelectEFGetACTest,
    ::testing::Values(
        SelectCase{"NoData", Ok(), true, 0, 0x0505, 0},
        SelectCase{"NoSizeTag", Ok({0x62, 0x04, 0x83, 0x02, 0xFF, 0x01}), true, 0, 0x0505, 0},
        SelectCase{"SizeAndAccess",
                   Ok({0x62, 0x08, 0x80, 0x02, 0x00, 0x40, 0x86, 0x02, 0x12, 0x34}), true, 64,
                   0x1234, 0},
        SelectCase{
            "AccessNotRightBehindSize",
            Ok({0x62, 0x0B, 0x80, 0x02, 0x00, 0x40, 0x82, 0x01, 0x01, 0x86, 0x02, 0x12, 0x34}),
            true, 64, 0x0505, 0},
        SelectCase{"TagBytesInsideAnotherValue", Ok({0x83, 0x02, 0x80, 0x02, 0x00, 0x10}), true, 16,
                   0x0505, 0},
        SelectCase{"AccessLengthNotExamined", Ok({0x80, 0x02, 0x01, 0x00, 0x86, 0x07, 0xAB, 0xCD}),
                   true, 256, 0xABCD, 0},
        SelectCase{"SizeCutShort", Ok({0x62, 0x03, 0x80, 0x02, 0x00}), false, 0, 0x0505,
                   kErrShortAnswer},
        SelectCase{"AccessCutShort", Ok({0x80, 0x02, 0x00, 0x40, 0x86, 0x02, 0x12}), false, 0,
                   0x0505, kErrShortAnswer},
        SelectCase{"AccessTagLast", Ok({0x80, 0x02, 0x00, 0x40, 0x86}), false, 0, 0x0505,
                   kErrShortAnswer},
        SelectCase{"Refused", {0x6A, 0x82}, false, 0, 0x0505, kErrCardStatus}),
    [](const auto& info) { return std::string(info.param.name); });

// --- SelectApp -------------------------------------------------------------------------

struct AppCase {
    const char* name;
    std::u16string appName;
    // Passed to SelectApp in place of the string's own size; it may be smaller or negative.
    int length;
    std::optional<std::string> sent;  // nullopt: nothing sent
    uint32_t error;
};

class SelectAppTest : public ::testing::TestWithParam<AppCase> {};

TEST_P(SelectAppTest, SendsOneLowBytePerCharacter) {
    const AppCase& c = GetParam();
    FakePCSC fake;
    TVeltraCard card(fake);
    ConnectThroughFake(fake, card);

    EXPECT_EQ(card.SelectApp(c.appName.data(), c.length), c.error == 0);
    // A rejected length must be noticed before anything goes out, so these rows expect an empty
    // list.
    EXPECT_EQ(fake.SentApdus(), c.sent ? Lines{*c.sent} : Lines{});
    EXPECT_EQ(card.ErrorCode(), c.error);
}

std::string Repeated(const char* hex, int n) {
    std::string text;
    for (int i = 0; i < n; ++i) {
        // The space goes in front of each byte, matching the separator of the printed commands.
        text += std::string(" ") + hex;
    }
    return text;
}

// Each UTF-16 unit is reduced to its low byte, so U+0441 is sent as 41, the same as the letter A.
// The longest name has 249 characters: with five header bytes and the closing 00 the command
// reaches 255 bytes, the largest count that the one byte at the front of a command buffer can
// hold. One character more would make 256.
INSTANTIATE_TEST_SUITE_P(
    Names, SelectAppTest,
    ::testing::Values(AppCase{"Ascii", u"ABC", 3, "00 A4 04 00 03 41 42 43 00", 0},
                      AppCase{"LowByteOfWideCharacter", u"\u0441Z", 2, "00 A4 04 00 02 41 5A 00",
                              0},
                      AppCase{"OnlyTheGivenLength", u"ABCD", 2, "00 A4 04 00 02 41 42 00", 0},
                      AppCase{"Empty", u"", 0, "00 A4 04 00 00 00", 0},
                      AppCase{"Longest", std::u16string(249, u'a'), 249,
                              "00 A4 04 00 F9" + Repeated("61", 249) + " 00", 0},
                      AppCase{"TooLongForTheBuffer", std::u16string(250, u'a'), 250, std::nullopt,
                              kErrInvalidParameter},
                      AppCase{"NegativeLength", u"A", -1, std::nullopt, kErrInvalidParameter}),
    [](const auto& info) { return std::string(info.param.name); });

// --- ReadBinary and WriteBinary -----------------------------------------------------

struct TransferCase {
    const char* name;
    bool write;
    uint16_t fid;
    int fpos;
    // May be zero or negative; nothing is transferred then.
    int len;
    std::vector<Bytes> headers;  // every command sent, without the data of a write
};

// The commands of a transfer of `fileData` with the given headers: a write
// command carries the next slice of the data behind its header.
Lines ExpectedApdus(const TransferCase& c, const Bytes& fileData) {
    Lines apdus;
    std::size_t at = 0;
    for (const Bytes& header : c.headers) {
        Bytes apdu = header;
        // D6 is the instruction byte of a write and the only one here that carries file data.
        if (header[1] == 0xD6) {
            // The fifth header byte is the chunk length. The position counts within the data
            // handed over and not within the file, so it starts at 0 even when the transfer begins
            // at offset 200.
            apdu.insert(apdu.end(), fileData.begin() + at, fileData.begin() + at + header[4]);
            at += header[4];
        }
        apdus.push_back(HexBytes(apdu));
    }
    return apdus;
}

// The card answers every command: a read chunk with the next Le bytes of the file.
void QueueCardAnswers(FakePCSC& fake, const TransferCase& c, const Bytes& fileData) {
    std::size_t at = 0;
    for (const Bytes& header : c.headers) {
        // B0 is the instruction byte of a read. Selections and writes get the bare status 90 00.
        if (header[1] == 0xB0) {
            fake.QueueTransmit(SCARD_S_SUCCESS,
                               Ok(Bytes(fileData.begin() + at, fileData.begin() + at + header[4])));
            at += header[4];
        } else {
            fake.QueueTransmit(SCARD_S_SUCCESS, Ok());
        }
    }
}

class TransferTest : public ::testing::TestWithParam<TransferCase> {};

TEST_P(TransferTest, MovesTheFileInChunksWithTheRightAddressing) {
    const TransferCase& c = GetParam();
    FakePCSC fake;
    CardProbe card(fake);
    ConnectThroughFake(fake, card);
    // The attributes are queued before the transfer because the block size is read ahead of the
    // first chunk.
    QueueIfs240(fake);
    // A negative length is raised to 0 first; converted to an unsigned size it would become a huge
    // number.
    const Bytes fileData = Pattern(std::max(c.len, 0), 0x40);
    QueueCardAnswers(fake, c, fileData);
    // Room for the data and a guard behind it.
    Bytes buffer(fileData.size() + 4, kUntouched);
    if (c.write) {
        std::copy(fileData.begin(), fileData.end(), buffer.begin());
    }

    const bool ok = c.write ? card.WriteBinary(c.fid, buffer.data(), c.fpos, c.len)
                            : card.ReadBinary(c.fid, c.fpos, buffer.data(), c.len);
    EXPECT_TRUE(ok);
    EXPECT_EQ(fake.SentApdus(), ExpectedApdus(c, fileData));
    // After a read this shows that the file arrived and that the four guard bytes behind it were
    // not touched. After a write it shows that the source was left unchanged.
    EXPECT_EQ(buffer, Concat(fileData, Bytes(4, kUntouched)));
    // Catches an answer that was queued but never fetched.
    EXPECT_EQ(fake.UnusedAnswers(), 0u);
}

// Selects file 0003 by its two-byte id, high byte first, with a closing 00.
const Bytes kSelect0003{0x00, 0xA4, 0x00, 0x00, 0x02, 0x00, 0x03, 0x00};

// Fids 2, 3 and 31 travel in P1 as 0x80 plus the fid, leaving P2 for the offset: 255 still fits,
// while 256 needs a selection first. Fids from 32 on are selected, even for a length of 0, and fid
// 0 reads the current file. Further chunks carry the offset in P1 and P2. In the three-chunk
// write, 500 bytes from offset 200 become 240, 240 and 20 bytes at 0x00C8, 0x01B8 and 0x02A8.
INSTANTIATE_TEST_SUITE_P(
    Chunks, TransferTest,
    ::testing::Values(
        TransferCase{"ReadShortFidTwoChunks",
                     false,
                     3,
                     0,
                     300,
                     {{0x00, 0xB0, 0x83, 0x00, 0xF0}, {0x00, 0xB0, 0x00, 0xF0, 0x3C}}},
        TransferCase{
            "ReadShortFidLastShortOffset", false, 3, 255, 10, {{0x00, 0xB0, 0x83, 0xFF, 0x0A}}},
        TransferCase{"ReadShortFidBeyondShortOffsets",
                     false,
                     3,
                     256,
                     10,
                     {kSelect0003, {0x00, 0xB0, 0x01, 0x00, 0x0A}}},
        TransferCase{
            "ReadCurrentFileByOffset", false, 0, 300, 10, {{0x00, 0xB0, 0x01, 0x2C, 0x0A}}},
        TransferCase{
            "ReadLongFid",
            false,
            0xFF01,
            0,
            10,
            {{0x00, 0xA4, 0x00, 0x00, 0x02, 0xFF, 0x01, 0x00}, {0x00, 0xB0, 0x00, 0x00, 0x0A}}},
        TransferCase{"ReadHighestShortFid", false, 31, 0, 10, {{0x00, 0xB0, 0x9F, 0x00, 0x0A}}},
        TransferCase{
            "ReadFid32IsSelected",
            false,
            32,
            0,
            10,
            {{0x00, 0xA4, 0x00, 0x00, 0x02, 0x00, 0x20, 0x00}, {0x00, 0xB0, 0x00, 0x00, 0x0A}}},
        TransferCase{"ReadNothingStillSelects",
                     false,
                     40,
                     0,
                     0,
                     {{0x00, 0xA4, 0x00, 0x00, 0x02, 0x00, 0x28, 0x00}}},
        TransferCase{"ReadExactlyOneChunk", false, 0, 0, 240, {{0x00, 0xB0, 0x00, 0x00, 0xF0}}},
        TransferCase{"WriteShortFid", true, 2, 2, 4, {{0x00, 0xD6, 0x82, 0x02, 0x04}}},
        TransferCase{"WriteThreeChunksAcrossOffsets",
                     true,
                     0x2F01,
                     200,
                     500,
                     {{0x00, 0xA4, 0x00, 0x00, 0x02, 0x2F, 0x01, 0x00},
                      {0x00, 0xD6, 0x00, 0xC8, 0xF0},
                      {0x00, 0xD6, 0x01, 0xB8, 0xF0},
                      {0x00, 0xD6, 0x02, 0xA8, 0x14}}},
        TransferCase{"WriteNothing", true, 0, 0, -5, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Transfer, BlockSizeComesFromTheReaderBeforeTheFirstChunk) {
    FakePCSC fake;
    CardProbe card(fake);
    ConnectThroughFake(fake, card);
    fake.QueueGetAttrib(SCARD_E_UNSUPPORTED_FEATURE, {});  // 96 bytes a chunk
    Bytes data(100, 0x5A);

    EXPECT_TRUE(card.WriteBinary(0, data.data(), 0, 100));
    // Connecting has cleared the record, so the first call seen belongs to WriteBinary, and it
    // must be the attribute query.
    EXPECT_EQ(fake.Calls().front().kind, PcscCall::GetAttrib);
    const Lines sent = fake.SentApdus();
    ASSERT_EQ(sent.size(), 2u);
    // Fourteen characters cover five bytes of two digits and the four spaces between them. 0x60 is
    // 96, so the second command writes the remaining 4 bytes at offset 0x60.
    EXPECT_EQ(sent[0].substr(0, 14), "00 D6 00 00 60");
    EXPECT_EQ(sent[1].substr(0, 14), "00 D6 00 60 04");
}

struct TransferFailureCase {
    const char* name;
    bool write;
    uint16_t fid;
    std::vector<std::pair<LONG, Bytes>> answers;
    // Counts the failing command too, and the selection where there is one.
    std::size_t sent;
    uint32_t error;
    std::size_t delivered;  // bytes of the destination filled (reads)
    std::string text;
};

class TransferFailureTest
    : public ::testing::TestWithParam<std::tuple<TransferFailureCase, bool /* RaiseError */>> {};

TEST_P(TransferFailureTest, StopsAtTheFirstFailureAndKeepsWhatWasDone) {
    const auto& [c, raise] = GetParam();
    FakePCSC fake;
    CardProbe card(fake);
    ConnectThroughFake(fake, card);
    card.SetRaiseError(raise);
    QueueIfs240(fake);
    for (const auto& [result, answer] : c.answers) {
        fake.QueueTransmit(result, answer);
    }
    // 300 bytes at a block size of 240 need two chunks, of 240 and 60 bytes.
    const Bytes fileData = Pattern(300, 0x40);
    Bytes buffer(300, kUntouched);
    if (c.write) {
        buffer = fileData;
    }

    bool ok = true;
    const std::optional<std::string> raised = CardErrorOf(
        [&] {
            return c.write ? card.WriteBinary(c.fid, buffer.data(), 0, 300)
                           : card.ReadBinary(c.fid, 0, buffer.data(), 300);
        },
        &ok);
    // The explicit optional gives both branches of the conditional a common type.
    EXPECT_EQ(raised, raise ? std::optional<std::string>(c.text) : std::nullopt);
    // After a raised error the flag still has its initial true and says nothing.
    if (!raise) {
        EXPECT_FALSE(ok);
    }
    EXPECT_EQ(fake.CountOf(PcscCall::Transmit), c.sent);
    EXPECT_EQ(card.ErrorCode(), c.error);
    if (!c.write) {
        // A chunk is delivered whole or not at all. When the second one brings 59 of its 60 bytes,
        // the buffer keeps the first 240 and stays at 0xEE from there on.
        Bytes expected(300, kUntouched);
        std::copy_n(fileData.begin(), c.delivered, expected.begin());
        EXPECT_EQ(buffer, expected);
    }
}

// The second read chunk would start with 0x30, because the pattern from 0x40 wraps at 256: 64 +
// 240 = 304, less 256 is 48. In SelectionRefused the fid needs a selection, and its refusal ends
// the transfer before any read is sent, so one command goes out and no byte is delivered.
INSTANTIATE_TEST_SUITE_P(
    Failures, TransferFailureTest,
    ::testing::Combine(
        ::testing::Values(
            TransferFailureCase{"WriteSecondChunkRefused",
                                true,
                                3,
                                {{SCARD_S_SUCCESS, Ok()}, {SCARD_S_SUCCESS, {0x65, 0x81}}},
                                2,
                                kErrCardStatus,
                                0,
                                "Card Error 6581"},
            TransferFailureCase{
                "ReadSecondChunkRefused",
                false,
                3,
                {{SCARD_S_SUCCESS, Ok(Pattern(240, 0x40))}, {SCARD_S_SUCCESS, {0x6B, 0x00}}},
                2,
                kErrCardStatus,
                240,
                "Card Error 6B00"},
            TransferFailureCase{"ReadSecondChunkShort",
                                false,
                                3,
                                {{SCARD_S_SUCCESS, Ok(Pattern(240, 0x40))},
                                 {SCARD_S_SUCCESS, Ok(Pattern(59, 0x30))}},
                                2,
                                kErrShortAnswer,
                                240,
                                "Error 60000002"},
            TransferFailureCase{
                "ReadCardRemoved",
                false,
                3,
                {{SCARD_W_REMOVED_CARD, {}}},
                1,
                static_cast<uint32_t>(SCARD_W_REMOVED_CARD),
                0,
                PlatformText(static_cast<uint32_t>(SCARD_W_REMOVED_CARD), "Card was removed.")},
            TransferFailureCase{"SelectionRefused",
                                false,
                                0xFF01,
                                {{SCARD_S_SUCCESS, {0x6A, 0x82}}},
                                1,
                                kErrCardStatus,
                                0,
                                "Card Error 6A82"}),
        ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "_Raising" : "_Quiet");
    });

}  // namespace
