// The card channel of TVeltraCard on the scripted PC/SC service: connection,
// hand-over, transactions, and the exchange of one command with its resend and
// raise rules, down to the exact PC/SC calls and buffer bytes.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "CardProbe.h"
#include "PlatformText.h"

namespace {

using namespace cardtest;
using Lines = std::vector<std::string>;

// The status query as the transcript prints it for the first connection, whose handle is 1001. It
// asks for no reader names (null, length 0) and offers 64 bytes for the ATR; a change to either
// breaks the tests that compare whole transcripts.
const std::string kStatusCall = "Status(card=1001, names=null, namesLen=0, atrLen=64)";
// Fits a card connected in shared mode: the reconnect repeats that share mode, offers both
// protocols again and leaves the card as it is instead of resetting it.
const std::string kReconnectCall =
    "Reconnect(card=1001, share=SCARD_SHARE_SHARED, protocols=SCARD_PROTOCOL_T0|SCARD_PROTOCOL_T1, "
    "init=SCARD_LEAVE_CARD)";
// The seven bytes that go out for the command buffer used below: a four-byte header, the data
// length 02 and the file identifier 3F 00. The buffer's own leading length byte is not sent.
const std::string kSelectMf = "00 A4 00 00 02 3F 00";

// --- Connect, Disconnect, hand-over -----------------------------------------------

TEST(CardConnect, ConnectsInTheShareModeAndDeliversTheAtrFromTheStatusQuery) {
    // A new fake and a new card for both rounds, so the context is 1 and the transcript starts
    // empty whichever mode is tested.
    for (const bool exclusive : {false, true}) {
        FakePCSC fake;
        // The connect answers T1 and the status query T0. They differ on purpose: with equal
        // answers the protocol check below could not tell which of the two was kept.
        fake.QueueConnect(SCARD_S_SUCCESS, 77, SCARD_PROTOCOL_T1);
        fake.QueueStatus(SCARD_S_SUCCESS, SCARD_SPECIFIC, SCARD_PROTOCOL_T0, Pattern(16, 0x3B));
        TVeltraCard card(fake);
        card.SetName(kReader);
        card.SetExclusive(exclusive);
        // Drops the EstablishContext call that creating the card made, so that the transcript
        // begins with Connect.
        fake.ClearCalls();
        ConnectAtr atr;
        atr.fill(kUntouched);
        int atrLen = -1;

        EXPECT_TRUE(card.Connect(atr, atrLen));
        const Lines expected = {
            "Connect(ctx=1, reader=\"Reader\", share=" +
                std::string(exclusive ? "SCARD_SHARE_EXCLUSIVE" : "SCARD_SHARE_SHARED") +
                ", protocols=SCARD_PROTOCOL_T0|SCARD_PROTOCOL_T1)",
            "Status(card=77, names=null, namesLen=0, atrLen=64)"};
        EXPECT_EQ(fake.Transcript(), expected);
        EXPECT_EQ(card.CardHandle(), 77);
        EXPECT_EQ(atrLen, 16);
        // Compares one byte more than the ATR has: bytes 0 to 15 are the pattern and byte 16 must
        // still be the filler, so a copy that runs past the reported length is noticed.
        EXPECT_EQ(Bytes(atr.begin(), atr.begin() + 17), Concat(Pattern(16, 0x3B), {kUntouched}));
        EXPECT_EQ(card.Protocol(), SCARD_PROTOCOL_T0) << "the status query has the last word";
        EXPECT_EQ(card.ErrorCode(), 0u);
    }
}

// Three failures in a row on one object, each one step further: no reader name, a refused connect,
// and a connect that succeeds with a failing status query. The steps build on each other, so their
// order matters.
TEST(CardConnect, FailuresLeaveTheirCodeAndAFailedStatusQueryKeepsTheConnection) {
    FakePCSC fake;
    TVeltraCard card(fake);
    ConnectAtr atr{};
    int atrLen = -1;

    // A code planted beforehand. Without a name Connect returns false and sets the length to 0 but
    // leaves 1234 in place, so a caller cannot take ErrorCode as the reason for this failure.
    card.SetCardError(0x9000, 1234);
    EXPECT_FALSE(card.Connect(atr, atrLen)) << "no name";
    EXPECT_EQ(atrLen, 0);
    EXPECT_EQ(card.ErrorCode(), 1234u);

    card.SetName(kReader);
    fake.QueueConnect(SCARD_E_NO_SMARTCARD);
    EXPECT_FALSE(card.Connect(atr, atrLen));
    EXPECT_EQ(card.ErrorCode(), static_cast<uint32_t>(SCARD_E_NO_SMARTCARD));
    EXPECT_EQ(card.CardHandle(), 0);

    // No connect answer is queued, so the fake's default succeeds and hands out its first handle;
    // the status query alone fails. Connect then returns false with a handle that is still open,
    // so a false result does not mean that there is nothing to close.
    fake.QueueStatus(SCARD_W_REMOVED_CARD, 0, 0, {});
    EXPECT_FALSE(card.Connect(atr, atrLen));
    EXPECT_EQ(card.ErrorCode(), static_cast<uint32_t>(SCARD_W_REMOVED_CARD));
    EXPECT_EQ(atrLen, 0);
    EXPECT_EQ(card.CardHandle(), FakePCSC::kFirstCard);
}

// Two transaction levels are open, yet Connect sends a single EndTransaction. The order of the
// calls counts: the transaction is ended and the old handle 1001 closed before the new connection
// gets 1002.
TEST(CardConnect, ConnectingAgainClosesTheOldConnectionAndForgetsItsTransactions) {
    FakePCSC fake;
    CardProbe card(fake);
    ConnectThroughFake(fake, card);
    ASSERT_TRUE(card.BeginExclusive());
    ASSERT_TRUE(card.BeginExclusive());
    fake.ClearCalls();
    // The end fails, so the depth of 0 checked below cannot come from counting down: Connect
    // resets the count itself. Disconnect does not, as the next test shows.
    fake.QueueResult(PcscCall::EndTransaction, SCARD_E_NOT_TRANSACTED);
    ConnectAtr atr{};
    int atrLen = 0;

    EXPECT_TRUE(card.Connect(atr, atrLen));
    const Lines expected = {"EndTransaction(card=1001, disposition=SCARD_LEAVE_CARD)",
                            "Disconnect(card=1001, disposition=SCARD_LEAVE_CARD)",
                            "Connect(ctx=1, reader=\"Reader\", share=SCARD_SHARE_SHARED, "
                            "protocols=SCARD_PROTOCOL_T0|SCARD_PROTOCOL_T1)",
                            "Status(card=1002, names=null, namesLen=0, atrLen=64)"};
    EXPECT_EQ(fake.Transcript(), expected);
    EXPECT_EQ(card.TransactionDepth(), 0);
}

// What varies around Disconnect: the share mode, which decides the disposition, and the service's
// answer to EndTransaction, which decides whether the depth drops from 2 to 1 or stays at 2.
struct DisconnectCase {
    const char* name;
    bool exclusive;
    LONG endResult;
    int depthAfter;
};

class DisconnectTest : public ::testing::TestWithParam<DisconnectCase> {};

// Disconnect ends at most one level and does not reset the count, so an object with two levels
// keeps a depth of 1 or 2 without a connection. It returns true even when both service calls fail,
// and the handle becomes 0 all the same.
TEST_P(DisconnectTest, EndsOneOfTwoTransactionLevelsAndClosesTheConnection) {
    const DisconnectCase& c = GetParam();
    FakePCSC fake;
    CardProbe card(fake);
    card.SetExclusive(c.exclusive);
    ConnectThroughFake(fake, card);
    ASSERT_TRUE(card.BeginExclusive());
    ASSERT_TRUE(card.BeginExclusive());
    // A status word and a code set beforehand. Both must still be there after two failing service
    // calls, which shows that Disconnect overwrites neither the earlier error nor the status.
    card.SetCardError(0x6A82, kErrCardStatus);
    fake.ClearCalls();
    fake.QueueResult(PcscCall::EndTransaction, c.endResult);
    fake.QueueResult(PcscCall::Disconnect, SCARD_E_INVALID_HANDLE);  // ignored

    EXPECT_TRUE(card.Disconnect());
    const Lines expected = {
        "EndTransaction(card=1001, disposition=SCARD_LEAVE_CARD)",
        "Disconnect(card=1001, disposition=" +
            std::string(c.exclusive ? "SCARD_UNPOWER_CARD" : "SCARD_LEAVE_CARD") + ")"};
    EXPECT_EQ(fake.Transcript(), expected);
    EXPECT_EQ(card.TransactionDepth(), c.depthAfter);
    EXPECT_EQ(card.CardHandle(), 0);
    EXPECT_EQ(card.ErrorCode(), kErrCardStatus) << "Disconnect reports nothing";
    EXPECT_EQ(card.CardStatus(), 0x6A82);
}

// With two levels open, a successful end gives 2 - 1 = 1 in either share mode; a failed end leaves
// 2. Exclusive mode changes the disposition to SCARD_UNPOWER_CARD and nothing about the counting.
INSTANTIATE_TEST_SUITE_P(
    Cases, DisconnectTest,
    ::testing::Values(DisconnectCase{"Shared", false, SCARD_S_SUCCESS, 1},
                      DisconnectCase{"ExclusiveUnpowers", true, SCARD_S_SUCCESS, 1},
                      DisconnectCase{"FailedEndKeepsTheLevel", false, SCARD_E_NOT_TRANSACTED, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Sets each setting to something other than what a new object would show, then hands the object
// over. Settings, handle, protocol and block size must come along; the transaction depth, the
// first-command flag and the last error and status must start afresh.
TEST(CardHandOver, TakesOverContextConnectionAndSettingsAndTheOldObjectClosesNothing) {
    FakePCSC fake;
    auto old = std::make_unique<CardProbe>(fake);
    old->SetExclusive(true);
    old->SetRaiseError(true);
    ConnectThroughFake(fake, *old);
    // The old object works out its block size of 240 here, using the queued answers. The same
    // check on the new object must then make no service call, which proves that the result was
    // carried over and not asked for again.
    QueueIfs240(fake);
    old->CheckIfsSize();
    old->SetSync({1, 2, 3, 4, 5, 6, 7, 8});
    // Leaves one level open on the old object. The new one counts from 0, and so its closing calls
    // at the end of the test contain no EndTransaction.
    ASSERT_TRUE(old->BeginExclusive());
    old->SetCardError(0x6A82, kErrCardStatus);
    fake.ClearCalls();

    {
        // Takes the unique_ptr by move, so `old` must not be used after this line. From here on
        // the new object is the one that closes the connection and releases the context.
        CardProbe next(std::move(old));
        EXPECT_TRUE(fake.Calls().empty()) << "the hand-over closes and releases nothing";
        EXPECT_EQ(next.Name(), kReader);
        EXPECT_EQ(next.CardHandle(), FakePCSC::kFirstCard);
        EXPECT_EQ(next.Protocol(), SCARD_PROTOCOL_T1);
        EXPECT_TRUE(next.Exclusive());
        EXPECT_TRUE(next.RaiseError());
        EXPECT_EQ(next.IfsSize(), 240);
        EXPECT_EQ(next.Sync(), (std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
        EXPECT_EQ(next.TransactionDepth(), 0);
        EXPECT_FALSE(next.FirstCommandOfTransaction());
        // The old object held status 6A82 and an error code; the new one reports 0 for both, so a
        // caller must read the error before the hand-over.
        EXPECT_EQ(next.ErrorCode(), 0u);
        EXPECT_EQ(next.CardStatus(), 0);

        next.CheckIfsSize();
        EXPECT_TRUE(fake.Calls().empty()) << "the block size came along";
    }
    // Written by the new object's destructor at the end of the block above. One Disconnect and one
    // ReleaseContext show that the two objects did not both close, and the unpowering disposition
    // shows that exclusive mode came along.
    const Lines expected = {"Disconnect(card=1001, disposition=SCARD_UNPOWER_CARD)",
                            "ReleaseContext(ctx=1)"};
    EXPECT_EQ(fake.Transcript(), expected);
}

TEST(CardHandOver, WithoutAnObjectEstablishesAContextOfItsOwn) {
    FakePCSC fake;
    {
        // The inner block destroys the card before the transcript is read, so the release is part
        // of it. No Disconnect appears, since the handle was still 0.
        std::unique_ptr<TVeltraCard> card = TVeltraCard::CreateByCard(nullptr, fake);
        EXPECT_EQ(card->Name(), "");
        EXPECT_EQ(card->CardHandle(), 0);
        EXPECT_FALSE(card->RaiseError());
    }
    const Lines expected = {"EstablishContext(scope=SCARD_SCOPE_USER)", "ReleaseContext(ctx=1)"};
    EXPECT_EQ(fake.Transcript(), expected);
}

// A context the caller holds serves the object's queries and its connection,
// goes along with a hand-over, and is neither established nor released by any
// object: the caller keeps it for the next one.
TEST(CardHandOver, HeldContextServesTheObjectAndStaysWithTheCaller) {
    FakePCSC fake;
    constexpr SCARDCONTEXT kHeld = 41;
    // 41 differs from the context 1 that the fake hands out by itself, so ctx=41 in the transcript
    // can only be the caller's context.
    fake.QueueEstablish(SCARD_S_SUCCESS, kHeld);
    SCARDCONTEXT held = 0;
    ASSERT_EQ(fake.EstablishContext(SCARD_SCOPE_USER, &held), SCARD_S_SUCCESS);
    fake.SetReader(kReader, SCARD_STATE_PRESENT, Pattern(4, 0x3B));
    // Removes the test's own EstablishContext. Had an object established a context as well, its
    // call would show up below.
    fake.ClearCalls();
    {
        auto first = std::make_unique<CardProbe>(fake, held);
        std::array<uint8_t, kMaxQueryAtr> atr{};
        int atrSize = 0;
        EXPECT_TRUE(first->GetReaderState(kReader, atr.data(), atrSize));
        first->SetName(kReader);
        ConnectAtr connectAtr{};
        int connectAtrLen = 0;
        EXPECT_TRUE(first->Connect(connectAtr, connectAtrLen));
        // The second object goes first at the end of the block and closes the connection. The
        // transcript ends with that Disconnect and no ReleaseContext, so the new object knows that
        // the context it took over is not its own.
        CardProbe next(std::move(first));
    }
    const Lines expected = {
        "GetStatusChange(ctx=41, timeout=0, states=[{reader=\"Reader\" "
        "current=SCARD_STATE_UNAWARE event=SCARD_STATE_UNAWARE cbAtr=0 user=null}])",
        "Connect(ctx=41, reader=\"Reader\", share=SCARD_SHARE_SHARED, "
        "protocols=SCARD_PROTOCOL_T0|SCARD_PROTOCOL_T1)",
        kStatusCall, "Disconnect(card=1001, disposition=SCARD_LEAVE_CARD)"};
    EXPECT_EQ(fake.Transcript(), expected);
}

// --- Transactions ------------------------------------------------------------------

struct BeginCase {
    const char* name;
    bool connected;
    // The service's answers in the order of the BeginTransaction calls. The test demands that none
    // is left over, so the list must be exactly as long as the number of calls that need a queued
    // answer.
    std::vector<LONG> beginResults;
    // One answer for each reset in `beginResults`, because a reset is what makes the object
    // reconnect.
    std::vector<LONG> reconnectResults;
    bool ok;
    uint32_t error;
    Lines transcript;
};

class BeginExclusiveTest : public ::testing::TestWithParam<BeginCase> {};

// BeginExclusive loops: a reset answer leads to a reconnect and another begin, success raises the
// depth to 1, and another failure ends the loop with its code. A failed reconnect ends it too, and
// then the reconnect's code is the one reported, not the reset.
TEST_P(BeginExclusiveTest, ReconnectsAfterEveryResetUntilTheTransactionBegins) {
    const BeginCase& c = GetParam();
    FakePCSC fake;
    CardProbe card(fake);
    if (c.connected) {
        ConnectThroughFake(fake, card);
    }
    // Needed for the unconnected case as well, where the transcript still holds the
    // EstablishContext of the new card.
    fake.ClearCalls();
    for (const LONG result : c.beginResults) {
        fake.QueueBeginTransaction(result);
    }
    for (const LONG result : c.reconnectResults) {
        fake.QueueReconnect(result, SCARD_PROTOCOL_T0);
    }

    EXPECT_EQ(card.BeginExclusive(), c.ok);
    EXPECT_EQ(fake.Transcript(), c.transcript);
    EXPECT_EQ(card.ErrorCode(), c.error);
    EXPECT_EQ(card.TransactionDepth(), c.ok ? 1 : 0);
    EXPECT_TRUE(card.FirstCommandOfTransaction()) << "set whether or not the transaction began";
    // Catches a loop that gives up early: answers queued for calls that were not made would
    // remain.
    EXPECT_EQ(fake.UnusedAnswers(), 0u);
}

const std::string kBegin = "BeginTransaction(card=1001)";

// TwoResets traced: begin meets a reset, reconnect, begin meets a reset, reconnect, begin
// succeeds, which makes three begins and two reconnects. NotConnected queues nothing: the call
// still goes out with handle 0, and the fake itself answers SCARD_E_INVALID_HANDLE.
INSTANTIATE_TEST_SUITE_P(
    Cases, BeginExclusiveTest,
    ::testing::Values(BeginCase{"AtOnce", true, {SCARD_S_SUCCESS}, {}, true, 0, {kBegin}},
                      BeginCase{"TwoResets",
                                true,
                                {SCARD_W_RESET_CARD, SCARD_W_RESET_CARD, SCARD_S_SUCCESS},
                                {SCARD_S_SUCCESS, SCARD_S_SUCCESS},
                                true,
                                0,
                                {kBegin, kReconnectCall, kBegin, kReconnectCall, kBegin}},
                      BeginCase{"ReconnectFails",
                                true,
                                {SCARD_W_RESET_CARD},
                                {SCARD_W_REMOVED_CARD},
                                false,
                                static_cast<uint32_t>(SCARD_W_REMOVED_CARD),
                                {kBegin, kReconnectCall}},
                      BeginCase{"OtherFailureIsNotRetried",
                                true,
                                {SCARD_E_SHARING_VIOLATION},
                                {},
                                false,
                                static_cast<uint32_t>(SCARD_E_SHARING_VIOLATION),
                                {kBegin}},
                      BeginCase{"NotConnected",
                                false,
                                {},
                                {},
                                false,
                                static_cast<uint32_t>(SCARD_E_INVALID_HANDLE),
                                {"BeginTransaction(card=0)"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The connection starts with T1 and the reconnect answers T0. The object must take over the new
// value, since later commands are sent with the protocol it holds. The second begin has no queued
// answer and succeeds by the fake's default.
TEST(BeginExclusive, ReconnectAfterResetTakesTheNewProtocol) {
    FakePCSC fake;
    CardProbe card(fake);
    ConnectThroughFake(fake, card);
    fake.QueueBeginTransaction(SCARD_W_RESET_CARD);
    fake.QueueReconnect(SCARD_S_SUCCESS, SCARD_PROTOCOL_T0);

    ASSERT_TRUE(card.BeginExclusive());
    EXPECT_EQ(card.Protocol(), SCARD_PROTOCOL_T0);
}

// The first end is refused and the second succeeds. Both return true and leave the error code at
// 0, so TransactionDepth is what tells a caller whether a level was really ended: 1 after the
// refusal, 0 after the success.
TEST(EndExclusive, CountsDownOnlyWhenTheServiceEndedTheTransaction) {
    FakePCSC fake;
    CardProbe card(fake);
    ConnectThroughFake(fake, card);
    ASSERT_TRUE(card.BeginExclusive());
    card.SetCardError(0x9000, 0);
    fake.QueueResult(PcscCall::EndTransaction, SCARD_E_NOT_TRANSACTED);

    EXPECT_TRUE(card.EndExclusive());
    EXPECT_EQ(card.TransactionDepth(), 1);
    EXPECT_TRUE(card.EndExclusive());
    EXPECT_EQ(card.TransactionDepth(), 0);
    EXPECT_EQ(card.ErrorCode(), 0u);
}

// --- One exchange --------------------------------------------------------------------

struct ExchangeCase {
    const char* name;
    LONG result;
    // What the card sends back, with the two status bytes last.
    Bytes answer;
    std::optional<DWORD> receivedLength;  // reported instead of the answer's size
    bool ok;
    uint32_t error;
    // The last two answer bytes as one number, 90 00 giving 0x9000; kNoCardStatus when the
    // exchange brought no usable answer.
    uint16_t status;
    Bytes written;  // the buffer's first bytes afterwards; the rest stays as it was
    // Expected twice: from ErrorStr in both modes, and as the text of the raised error when
    // raising is on and the case fails.
    std::string text;
};

class CardCommandTest
    : public ::testing::TestWithParam<std::tuple<ExchangeCase, bool /* RaiseError */>> {};

// Command and response share one buffer here, so the answer overwrites the command. The code, the
// status and the buffer must come out the same whether or not an error is raised; raising merely
// replaces the false return value.
TEST_P(CardCommandTest, LeavesAnswerStatusAndCodeAndRaisesOnlyWhenAsked) {
    const auto& [c, raise] = GetParam();
    FakePCSC fake;
    TVeltraCard card(fake);
    ConnectThroughFake(fake, card);
    card.SetRaiseError(raise);
    fake.QueueTransmit(c.result, c.answer, c.receivedLength);
    const CardBuffer before = Command({0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00});
    CardBuffer buffer = before;

    // Starts as the opposite of what is expected, so the check below passes only if the call
    // really delivered its result.
    bool ok = !c.ok;
    const std::optional<std::string> raised =
        CardErrorOf([&] { return card.CardCommand(buffer, buffer); }, &ok);
    if (raise && !c.ok) {
        EXPECT_EQ(raised, c.text);
    } else {
        EXPECT_EQ(raised, std::nullopt);
        EXPECT_EQ(ok, c.ok);
    }
    // The size of SCARD_IO_REQUEST is computed because it differs between platforms. The 254 bytes
    // offered are room for 252 data bytes and the two status bytes.
    const Lines expected = {"Transmit(card=1001, pci=SCARD_PROTOCOL_T1/" +
                            std::to_string(sizeof(SCARD_IO_REQUEST)) + ", send=[" + kSelectMf +
                            "], recvPci=null, recv=set, recvLen=254)"};
    EXPECT_EQ(fake.Transcript(), expected);
    EXPECT_EQ(card.ErrorCode(), c.error);
    EXPECT_EQ(card.CardStatus(), c.status);
    // Compares the whole buffer, so bytes behind the answer must still be those of the command.
    // For the cases with an empty `written` the complete command must be intact.
    EXPECT_EQ(buffer, Overwritten(before, c.written));
    EXPECT_EQ(card.ErrorStr(), c.text);
}

const Bytes kLongestData = Pattern(252);

// The buffer's first byte counts the data without the status: for DataWithFailureStatus six bytes
// arrive, so it becomes 6 - 2 = 4, followed by the data and 63 C2, whose last digit gives the two
// attempts left. A received length of 1 is too short for a status and 300 exceeds the 254 offered;
// both give kErrShortAnswer and write nothing. The nine outcomes run quietly and raising, 18 tests
// in total.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, CardCommandTest,
    ::testing::Combine(
        ::testing::Values(
            ExchangeCase{"Success", 0, {0x90, 0x00}, {}, true, 0, 0x9000, {0x00, 0x90, 0x00}, "Ok"},
            ExchangeCase{
                "AnySw2After90", 0, {0x90, 0x01}, {}, true, 0, 0x9001, {0x00, 0x90, 0x01}, "Ok"},
            ExchangeCase{"MoreDataAvailableIsAFailure",
                         0,
                         {0x61, 0x10},
                         {},
                         false,
                         kErrCardStatus,
                         0x6110,
                         {0x00, 0x61, 0x10},
                         "Card Error 6110"},
            ExchangeCase{"FileNotFound",
                         0,
                         {0x6A, 0x82},
                         {},
                         false,
                         kErrCardStatus,
                         0x6A82,
                         {0x00, 0x6A, 0x82},
                         "Card Error 6A82"},
            ExchangeCase{"DataWithFailureStatus",
                         0,
                         {0x01, 0x02, 0x03, 0x04, 0x63, 0xC2},
                         {},
                         false,
                         kErrCardStatus,
                         0x63C2,
                         {0x04, 0x01, 0x02, 0x03, 0x04, 0x63, 0xC2},
                         "Invalid password. Attempts left - 2"},
            ExchangeCase{"LongestAnswer",
                         0,
                         Concat(kLongestData, {0x90, 0x00}),
                         {},
                         true,
                         0,
                         0x9000,
                         Concat(Concat({252}, kLongestData), {0x90, 0x00}),
                         "Ok"},
            ExchangeCase{"OneByteAnswer",
                         0,
                         {0x90},
                         {},
                         false,
                         kErrShortAnswer,
                         kNoCardStatus,
                         {},
                         "Error 60000002"},
            ExchangeCase{"LengthBeyondTheRoomOffered",
                         0,
                         {0x90, 0x00},
                         300,
                         false,
                         kErrShortAnswer,
                         kNoCardStatus,
                         {},
                         "Error 60000002"},
            ExchangeCase{
                "TransmitFails",
                SCARD_W_REMOVED_CARD,
                {0x90, 0x00},
                {},
                false,
                static_cast<uint32_t>(SCARD_W_REMOVED_CARD),
                kNoCardStatus,
                {},
                PlatformText(static_cast<uint32_t>(SCARD_W_REMOVED_CARD), "Card was removed.")}),
        ::testing::Bool()),
    [](const auto& info) {
        // The suffix keeps the names unique, which GoogleTest requires, as each outcome occurs
        // once per raise mode.
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "_Raising" : "_Quiet");
    });

// Four bytes arrive, so the response starts with length 2, then the data and the status. The rest
// of the response keeps its filler: without a resend, no part of the command is copied into it.
TEST(CardCommand, SeparateResponseBufferLeavesTheCommandAsItWas) {
    FakePCSC fake;
    TVeltraCard card(fake);
    ConnectThroughFake(fake, card);
    fake.QueueTransmit(SCARD_S_SUCCESS, {0xAA, 0xBB, 0x90, 0x00});
    const CardBuffer command = Command({0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00});
    CardBuffer response;
    response.fill(kUntouched);
    CardBuffer untouched = response;

    EXPECT_TRUE(card.CardCommand(command, response));
    EXPECT_EQ(response, Overwritten(untouched, {0x02, 0xAA, 0xBB, 0x90, 0x00}));
    EXPECT_EQ(command, Command({0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00}));
}

// The card was reset before our transaction began: the first command meets the
// reset, reconnects and is sent once more.
class CardCommandAfterReset : public ::testing::Test {
  protected:
    // BeginExclusive sets the first-command flag on which the resend depends. The calls are
    // cleared afterwards, so the transcripts start with the first Transmit, and the response is
    // filled to make each written byte visible.
    void SetUp() override {
        ConnectThroughFake(fake, card);
        ASSERT_TRUE(card.BeginExclusive());
        fake.ClearCalls();
        response.fill(kUntouched);
    }

    // Must be declared before the card: members are destroyed in reverse order, and the card still
    // makes its closing calls through the fake.
    FakePCSC fake;
    CardProbe card{fake};
    const CardBuffer command = Command({0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00});
    CardBuffer response;
    const std::string transmit = "Transmit(card=1001, pci=SCARD_PROTOCOL_T1/" +
                                 std::to_string(sizeof(SCARD_IO_REQUEST)) + ", send=[" + kSelectMf +
                                 "], recvPci=null, recv=set, recvLen=254)";
};

// The first command uses up the flag, so a reset met by the second one is reported as kResetCard
// without a reconnect. The resend goes out with T1 again, as both Transmit lines are the same
// string.
TEST_F(CardCommandAfterReset, FirstCommandIsResentOnceAfterAReconnect) {
    fake.QueueTransmit(SCARD_W_RESET_CARD, {});
    fake.QueueTransmit(SCARD_S_SUCCESS, {0x90, 0x00});

    EXPECT_TRUE(card.CardCommand(command, response));
    const Lines expected = {transmit, kReconnectCall, transmit};
    EXPECT_EQ(fake.Transcript(), expected);
    // The command's first six bytes were put into the response buffer before
    // the resend, whose answer then covered the first three.
    CardBuffer untouched;
    untouched.fill(kUntouched);
    // Traced: the copy leaves 07 00 A4 00 00 02 in the response, and the answer then puts 00 90 00
    // over the first three bytes, which gives 00 90 00 00 00 02.
    EXPECT_EQ(response, Overwritten(untouched, {0x00, 0x90, 0x00, 0x00, 0x00, 0x02}));
    EXPECT_EQ(card.ErrorCode(), 0u);
    EXPECT_FALSE(card.FirstCommandOfTransaction());

    // The second command of the transaction is not resent.
    fake.ClearCalls();
    fake.QueueTransmit(SCARD_W_RESET_CARD, {});
    EXPECT_FALSE(card.CardCommand(command, response));
    EXPECT_EQ(fake.Transcript(), Lines{transmit});
    EXPECT_EQ(card.ErrorCode(), kResetCard);
}

// The limit is one resend per command. The second reset is not answered with another reconnect but
// raised as the command's error, so a card that keeps resetting cannot hold the call in a loop.
TEST_F(CardCommandAfterReset, ResentCommandIsNotResentAgain) {
    fake.QueueTransmit(SCARD_W_RESET_CARD, {});
    fake.QueueTransmit(SCARD_W_RESET_CARD, {});
    card.SetRaiseError(true);

    EXPECT_EQ(CardErrorOf([&] { return card.CardCommand(command, response); }),
              PlatformText(static_cast<uint32_t>(SCARD_W_RESET_CARD), "Card was reset."));
    const Lines expected = {transmit, kReconnectCall, transmit};
    EXPECT_EQ(fake.Transcript(), expected);
}

// The reconnect's code replaces the reset code, and the command is not sent a second time.
TEST_F(CardCommandAfterReset, FailedReconnectEndsTheCommandWithItsCode) {
    fake.QueueTransmit(SCARD_W_RESET_CARD, {});
    fake.QueueReconnect(SCARD_E_NO_SMARTCARD);

    EXPECT_FALSE(card.CardCommand(command, response));
    const Lines expected = {transmit, kReconnectCall};
    EXPECT_EQ(fake.Transcript(), expected);
    EXPECT_EQ(card.ErrorCode(), static_cast<uint32_t>(SCARD_E_NO_SMARTCARD));
    EXPECT_EQ(card.CardStatus(), kNoCardStatus);
    CardBuffer untouched;
    untouched.fill(kUntouched);
    // The copy for the resend is made before the reconnect, so after this failure the response
    // holds the length 7 and the command's first five bytes. A caller must not read the buffer as
    // an answer when CardCommand returns false.
    EXPECT_EQ(response, Overwritten(untouched, {0x07, 0x00, 0xA4, 0x00, 0x00, 0x02}));
}

// BeginExclusive was not called, so the first-command flag is not set and the reset is final: one
// Transmit and no Reconnect.
TEST(CardCommand, ResetOutsideATransactionIsNotResent) {
    FakePCSC fake;
    TVeltraCard card(fake);
    ConnectThroughFake(fake, card);
    fake.QueueTransmit(SCARD_W_RESET_CARD, {});
    CardBuffer buffer = Command({0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00});

    EXPECT_FALSE(card.CardCommand(buffer, buffer));
    EXPECT_EQ(fake.CountOf(PcscCall::Reconnect), 0u);
    EXPECT_EQ(fake.CountOf(PcscCall::Transmit), 1u);
}

// An object that hides ErrorStr with a text of its own, as the initialization
// classes do.
class ModelCard : public TVeltraCard {
  public:
    using TVeltraCard::TVeltraCard;
    std::string ErrorStr() const { return "model text"; }
};

// The raise happens inside the base class and must use the base class's text for status 6A82. If
// "model text" appears here, the derived ErrorStr has found its way into the raise.
TEST(CardCommand, RaisesWithTheBaseTextAlsoOnAnObjectWithATextOfItsOwn) {
    FakePCSC fake;
    ModelCard card(fake);
    ConnectThroughFake(fake, card);
    card.SetRaiseError(true);
    fake.QueueTransmit(SCARD_S_SUCCESS, {0x6A, 0x82});
    CardBuffer buffer = Command({0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00});

    EXPECT_EQ(CardErrorOf([&] { return card.CardCommand(buffer, buffer); }), "Card Error 6A82");
}

TEST(CardCommand, ReservedProtectionOperationsAreNotProvided) {
    FakePCSC fake;
    CardProbe card(fake);
    CardBuffer buffer = Command({0x00, 0x84, 0x00, 0x00, 0x08});
    EXPECT_FALSE(card.ProtectionFlags(buffer));

    // Pairs each operation with its own text, so a mix-up between the three is noticed as well as
    // one that returns without raising.
    const std::vector<std::pair<void (CardProbe::*)(CardBuffer&), const char*>> reserved = {
        {&CardProbe::ComputeMac, "No mac"},
        {&CardProbe::EncryptData, "No enc"},
        {&CardProbe::DecryptData, "No dec"}};
    for (const auto& [operation, text] : reserved) {
        try {
            (card.*operation)(buffer);
            ADD_FAILURE() << text << ": nothing raised";
        } catch (const EAbstractError& error) {
            EXPECT_STREQ(error.what(), text);
        }
    }
}

// --- CardStillConnected ----------------------------------------------------------------

TEST(CardStillConnected, AsksTheStatusWithoutChangingTheProtocol) {
    // Begins without a connection, where the answer is false and the service is not asked.
    // Connected, a successful status query means true, and a failing one means false with the
    // service's code kept in ErrorCode.
    FakePCSC fake;
    TVeltraCard card(fake);
    EXPECT_FALSE(card.CardStillConnected());
    EXPECT_TRUE(fake.Calls(PcscCall::Status).empty()) << "nothing to ask without a connection";

    ConnectThroughFake(fake, card);
    // Answers T0 on a T1 connection. Connect would take that protocol over; this query must not,
    // or the next command would be sent with the wrong one.
    fake.QueueStatus(SCARD_S_SUCCESS, SCARD_SPECIFIC, SCARD_PROTOCOL_T0, Pattern(16));
    EXPECT_TRUE(card.CardStillConnected());
    EXPECT_EQ(card.Protocol(), SCARD_PROTOCOL_T1);

    fake.QueueStatus(SCARD_W_REMOVED_CARD, 0, 0, {});
    EXPECT_FALSE(card.CardStillConnected());
    EXPECT_EQ(card.ErrorCode(), static_cast<uint32_t>(SCARD_W_REMOVED_CARD));
    EXPECT_EQ(fake.Transcript(), (Lines{kStatusCall, kStatusCall}));
}

// --- ConnectedCardAtr ------------------------------------------------------------------

struct ConnectedAtrCase {
    const char* name;
    // The service's complete answer to the single status query, including a reported length that
    // may differ from the number of bytes.
    FakePCSC::Answer status;
    bool ok;
    uint32_t code;  // ErrorCode afterwards
    int atrLen;
};

class ConnectedCardAtrTest : public testing::TestWithParam<ConnectedAtrCase> {};

// The length starts at -1, so the failing cases prove that it is set to 0 and not merely left
// alone. In no case, failing ones included, does the query change the protocol or close the
// handle.
TEST_P(ConnectedCardAtrTest, AsksTheStatusOnceAndGivesTheAtrOnlyOfACardThatIsThere) {
    const ConnectedAtrCase& c = GetParam();
    FakePCSC fake;
    TVeltraCard card(fake);
    ConnectThroughFake(fake, card);
    fake.Queue(PcscCall::Status, c.status);
    ConnectAtr atr;
    atr.fill(kUntouched);
    int atrLen = -1;

    EXPECT_EQ(card.ConnectedCardAtr(atr, atrLen), c.ok);
    EXPECT_EQ(fake.Transcript(), Lines{kStatusCall});
    EXPECT_EQ(card.ErrorCode(), c.code);
    EXPECT_EQ(atrLen, c.atrLen);
    // For a failing case nothing is checked about the ATR area, so its contents are not to be
    // relied on.
    if (c.ok) {
        EXPECT_EQ(Bytes(atr.begin(), atr.begin() + c.atrLen),
                  Bytes(c.status.bytes.begin(), c.status.bytes.begin() + c.atrLen));
    }
    EXPECT_EQ(card.Protocol(), SCARD_PROTOCOL_T1) << "the protocol of the connection stays";
    EXPECT_EQ(card.CardHandle(), FakePCSC::kFirstCard) << "the connection stays open";
}

// Builds a status answer that reports T0, while the tested connection uses T1, so that a protocol
// wrongly taken over would show. `length`, when given, is reported instead of the ATR's real size.
FakePCSC::Answer StatusAnswer(LONG result, DWORD state, Bytes atr,
                              std::optional<DWORD> length = {}) {
    FakePCSC::Answer answer;
    answer.result = result;
    answer.state = state;
    answer.protocol = SCARD_PROTOCOL_T0;
    answer.bytes = std::move(atr);
    answer.length = length;
    return answer;
}

constexpr auto kNoCard = static_cast<uint32_t>(SCARD_E_NO_SMARTCARD);
constexpr auto kRemoved = static_cast<uint32_t>(SCARD_W_REMOVED_CARD);

// ClaimedBeyondTheArea reports 80 bytes for an area of 64, and the length is cut to 64. In
// StateSaysAbsent the call succeeds and even brings 16 bytes, but the state counts for more: the
// result is false with length 0, and the object supplies SCARD_E_NO_SMARTCARD itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectedCardAtrTest,
    testing::Values(
        ConnectedAtrCase{
            "Present",
            StatusAnswer(SCARD_S_SUCCESS, SCARD_PRESENT | SCARD_POWERED | SCARD_SPECIFIC,
                         Pattern(16, 0x3B)),
            true, 0, 16},
        ConnectedAtrCase{"LongestAtr",
                         StatusAnswer(SCARD_S_SUCCESS, SCARD_SPECIFIC, Pattern(64, 0x3B)), true, 0,
                         64},
        // A service that claims more than the area holds is not trusted beyond it.
        ConnectedAtrCase{"ClaimedBeyondTheArea",
                         StatusAnswer(SCARD_S_SUCCESS, SCARD_SPECIFIC, Pattern(64, 0x3B), 80), true,
                         0, 64},
        ConnectedAtrCase{"Removed", StatusAnswer(SCARD_W_REMOVED_CARD, 0, {}), false, kRemoved, 0},
        ConnectedAtrCase{"NoSmartCard", StatusAnswer(SCARD_E_NO_SMARTCARD, 0, {}), false, kNoCard,
                         0},
        ConnectedAtrCase{"StateSaysAbsent",
                         StatusAnswer(SCARD_S_SUCCESS, SCARD_ABSENT, Pattern(16, 0x3B)), false,
                         kNoCard, 0}),
    [](const testing::TestParamInfo<ConnectedAtrCase>& info) { return info.param.name; });

// The length is cleared but the planted 1234 stays, the same rule as for Connect without a name:
// ErrorCode tells nothing new when the service was not asked.
TEST(ConnectedCardAtr, WithoutAConnectionAsksNothingAndKeepsTheCode) {
    FakePCSC fake;
    TVeltraCard card(fake);
    card.SetCardError(0x9000, 1234);
    ConnectAtr atr{};
    int atrLen = -1;
    EXPECT_FALSE(card.ConnectedCardAtr(atr, atrLen));
    EXPECT_EQ(atrLen, 0);
    EXPECT_EQ(card.ErrorCode(), 1234u);
    EXPECT_EQ(fake.CountOf(PcscCall::Status), 0u);
}

}  // namespace
