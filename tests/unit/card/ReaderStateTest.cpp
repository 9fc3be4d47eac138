// One reader's state through TVeltraCard (GetReaderState, CardReady, IsActive)
// and the object's life: its context, its name and an open connection.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "FakePCSC.h"
#include "VeltraCard.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Fill value for output buffers. The longest test ATR, 33 bytes, runs from 0x30 to 0x50, so no
// copied byte can be mistaken for it.
constexpr uint8_t kUntouched = 0xEE;

// A card access object whose connection a test can open by hand, before the
// connection operations exist.
class ConnectedCard : public TVeltraCard {
  public:
    using TVeltraCard::TVeltraCard;
    // Hands ownership of the handle to the card, which closes it through the same fake. No connect
    // call is made, so the transcript holds only the closing.
    void Adopt(SCARDHANDLE card) { hCard = pcsc::Connection(api, card); }
    SCARDHANDLE Handle() const { return hCard.Get(); }
};

// Rising values make a shifted or shortened copy visible: Sequence(16) is 0x30 to 0x3F.
Bytes Sequence(std::size_t n) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<uint8_t>(0x30 + i);
    }
    return bytes;
}

// --- Context and lifetime ------------------------------------------------------------

TEST(CardLifetime, EstablishesAndReleasesItsContext) {
    // Declared outside the inner braces so that it outlives the card and still records the release
    // made by the destructor.
    FakePCSC fake;
    { TVeltraCard card(fake); }
    const std::vector<std::string> expected = {"EstablishContext(scope=SCARD_SCOPE_USER)",
                                               "ReleaseContext(ctx=1)"};
    EXPECT_EQ(fake.Transcript(), expected);
}

TEST(CardLifetime, FailedEstablishmentLeavesContextZeroAndEveryQueryFails) {
    FakePCSC fake;
    // The 77 must not be kept as a context: it would show up in the later calls and be released at
    // the end.
    fake.QueueEstablish(SCARD_E_NO_SERVICE, 77);  // a value written despite the failure
    // A card is present as far as the fake is concerned, so the failures below come from the
    // missing context and not from an empty reader.
    fake.SetReader("Card", SCARD_STATE_PRESENT, {0x3B, 0x00});
    {
        TVeltraCard card(fake);
        card.SetName("Card");
        std::array<uint8_t, kMaxQueryAtr> atr{};
        int atrSize = -1;

        EXPECT_EQ(card.EnumReaders(false, 1), "");
        EXPECT_FALSE(card.GetReaderState("Card", atr.data(), atrSize));
        // The size is written even on failure; the -1 set above must not survive.
        EXPECT_EQ(atrSize, 0);
        EXPECT_FALSE(card.IsActive());
        // The code comes from querying with context zero and replaces the SCARD_E_NO_SERVICE of
        // the failed establishment.
        EXPECT_EQ(card.ErrorCode(), static_cast<uint32_t>(SCARD_E_INVALID_HANDLE));
    }
    // Runs after the card is destroyed, so the destructor is covered too: with context zero it
    // must release nothing.
    for (const PcscCallRecord& call : fake.Calls()) {
        EXPECT_NE(call.kind, PcscCall::ReleaseContext);
        EXPECT_EQ(call.context, 0) << call.ToString();
    }
}

TEST(CardLifetime, DestructionClosesTheConnectionBeforeReleasingTheContext) {
    FakePCSC fake;
    {
        ConnectedCard card(fake);
        card.Adopt(7);
        // Drops the EstablishContext record, leaving what the destructor does. The order matters
        // because a card handle belongs to its context and is no longer valid once that is
        // released.
        fake.ClearCalls();
    }
    const std::vector<std::string> expected = {"Disconnect(card=7, disposition=SCARD_LEAVE_CARD)",
                                               "ReleaseContext(ctx=1)"};
    EXPECT_EQ(fake.Transcript(), expected);
}

TEST(CardName, SettingANameClosesTheConnectionOnceANameWasSet) {
    FakePCSC fake;
    ConnectedCard card(fake);
    // The connection is opened before any name is set, which lets the first SetName show that an
    // empty old name leaves it open. What decides is whether there was a name, not whether the new
    // one differs.
    card.Adopt(7);
    fake.ClearCalls();

    card.SetName("Reader 1");  // no name before: the connection stays
    EXPECT_EQ(card.Handle(), 7);
    EXPECT_TRUE(fake.Calls().empty());

    card.SetName("Reader 1");  // same name: closed all the same
    EXPECT_EQ(card.Handle(), 0);
    EXPECT_EQ(card.Name(), "Reader 1");

    card.SetName("Reader 2");  // nothing left to close
    EXPECT_EQ(card.Name(), "Reader 2");
    // One Disconnect for three SetName calls: the first leaves the connection open and the third
    // finds it already closed.
    const std::vector<std::string> expected = {"Disconnect(card=7, disposition=SCARD_LEAVE_CARD)"};
    EXPECT_EQ(fake.Transcript(), expected);
}

// --- GetReaderState --------------------------------------------------------------

struct StateCase {
    const char* what;
    LONG result;
    DWORD eventState;
    Bytes atr;
    std::optional<DWORD> cbAtr;  // reported length when it differs from the ATR
    bool present;
    // The length the call reports, which can exceed the bytes delivered: for 33 bytes it is 33
    // with nothing copied, and with a reported length of 200 it is 200.
    int atrSize;
    bool copied;  // ATR bytes delivered into the caller's buffer
};

class GetReaderStateTest : public ::testing::TestWithParam<StateCase> {};

TEST_P(GetReaderStateTest, ReportsPresenceAndTheAtrThatFits) {
    const StateCase& c = GetParam();
    FakePCSC fake;
    fake.QueueStatusChange(c.result, c.eventState, c.atr, c.cbAtr);
    TVeltraCard card(fake);
    // Exactly the documented minimum, so a copy beyond it is caught.
    Bytes buffer(kMaxQueryAtr, kUntouched);
    // A start value that no row expects, so an output left unwritten is noticed, also where the
    // result should be 0.
    int atrSize = 99;

    EXPECT_EQ(card.GetReaderState("Reader", buffer.data(), atrSize), c.present) << c.what;
    EXPECT_EQ(atrSize, c.atrSize) << c.what;
    // Comparing the whole buffer catches a partial copy as well as bytes written behind a short
    // ATR, since everything not copied must still hold the fill value.
    Bytes expected(kMaxQueryAtr, kUntouched);
    if (c.copied) {
        std::copy(c.atr.begin(), c.atr.end(), expected.begin());
    }
    EXPECT_EQ(buffer, expected) << c.what;
    // Holds for the failing rows too: GetReaderState reports failure through its return value and
    // does not store the error.
    EXPECT_EQ(card.ErrorCode(), 0u) << c.what;
}

// 32 and 33 bytes lie on the two sides of the copy limit. The last two rows carry a present flag
// and an ATR along with an error, so they fail if the record is used without checking the result
// first.
INSTANTIATE_TEST_SUITE_P(
    States, GetReaderStateTest,
    ::testing::Values(
        StateCase{"card present", 0, SCARD_STATE_PRESENT, Sequence(16), {}, true, 16, true},
        StateCase{"longest ATR delivered",
                  0,
                  SCARD_STATE_PRESENT | SCARD_STATE_INUSE,
                  Sequence(32),
                  {},
                  true,
                  32,
                  true},
        StateCase{
            "ATR too long: length only", 0, SCARD_STATE_PRESENT, Sequence(33), {}, true, 33, false},
        StateCase{"length beyond the record", 0, SCARD_STATE_PRESENT, Sequence(33), 200, true, 200,
                  false},
        StateCase{"empty reader", 0, SCARD_STATE_EMPTY, {}, {}, false, 0, false},
        StateCase{"service gone",
                  SCARD_E_NO_SERVICE,
                  SCARD_STATE_PRESENT,
                  Sequence(16),
                  {},
                  false,
                  0,
                  false},
        StateCase{"query failed",
                  SCARD_E_UNKNOWN_READER,
                  SCARD_STATE_PRESENT,
                  Sequence(16),
                  {},
                  false,
                  0,
                  false}));

TEST(GetReaderState, AsksOneRecordWithoutWaitingAndKeepsTheErrorCode) {
    FakePCSC fake;
    fake.SetReader("Reader", SCARD_STATE_EMPTY);
    TVeltraCard card(fake);
    // The fake has no reader called "Gone", so IsActive fails and leaves a nonzero code. That
    // reveals a GetReaderState that clears the code as well as one that overwrites it.
    card.SetName("Gone");
    ASSERT_FALSE(card.IsActive());  // leaves SCARD_E_UNKNOWN_READER behind
    fake.ClearCalls();
    std::array<uint8_t, kMaxQueryAtr> atr{};
    int atrSize = 0;

    EXPECT_FALSE(card.GetReaderState("Reader", atr.data(), atrSize));
    EXPECT_EQ(card.ErrorCode(), static_cast<uint32_t>(SCARD_E_UNKNOWN_READER));
    // Time-out 0 with an unaware current state returns the present state at once. The record names
    // the reader passed as argument, not the one set with SetName.
    const std::vector<std::string> expected = {
        "GetStatusChange(ctx=1, timeout=0, states=[{reader=\"Reader\" current=SCARD_STATE_UNAWARE "
        "event=SCARD_STATE_UNAWARE "
        "cbAtr=0 user=null}])"};
    EXPECT_EQ(fake.Transcript(), expected);
}

// --- CardReady and IsActive ----------------------------------------------------------

struct ReadyCase {
    // Each row gives one service answer and what both queries make of it. The error codes are
    // separate because the two methods can store different ones for the same answer.
    const char* what;
    LONG result;
    DWORD eventState;
    bool ready;
    uint32_t readyError;
    bool active;
    uint32_t activeError;
};

class ReaderReadinessTest : public ::testing::TestWithParam<ReadyCase> {};

TEST_P(ReaderReadinessTest, CardReadyAndIsActive) {
    const ReadyCase& c = GetParam();
    FakePCSC fake;
    // One answer for each query; CardReady and IsActive each ask the service once.
    fake.QueueStatusChange(c.result, c.eventState);
    fake.QueueStatusChange(c.result, c.eventState);
    TVeltraCard card(fake);
    card.SetName("Reader");

    EXPECT_EQ(card.CardReady(), c.ready) << c.what;
    // Has to be read before IsActive runs, which stores its own result: with the service gone the
    // code is 0 here and SCARD_E_NO_SERVICE two lines further on.
    EXPECT_EQ(card.ErrorCode(), c.readyError) << c.what;
    EXPECT_EQ(card.IsActive(), c.active) << c.what;
    EXPECT_EQ(card.ErrorCode(), c.activeError) << c.what;
}

// ErrorCode() is compared as an unsigned 32-bit value. The explicit casts also keep the braces of
// ReadyCase from rejecting a signed code as a narrowing conversion.
constexpr auto kNoService = static_cast<uint32_t>(SCARD_E_NO_SERVICE);
constexpr auto kStopped = static_cast<uint32_t>(SCARD_E_SERVICE_STOPPED);
constexpr auto kUnavailable = static_cast<uint32_t>(SCARD_E_READER_UNAVAILABLE);

// With a successful query, a reader is active unless SCARD_STATE_UNKNOWN is set, and ready only if
// SCARD_STATE_PRESENT is set as well. A state of 0 is therefore active but not ready. An unknown
// reader leaves the code at 0 because the query itself succeeded.
INSTANTIATE_TEST_SUITE_P(
    States, ReaderReadinessTest,
    ::testing::Values(ReadyCase{"card present", 0, SCARD_STATE_PRESENT, true, 0, true, 0},
                      ReadyCase{"no card", 0, SCARD_STATE_EMPTY, false, 0, true, 0},
                      ReadyCase{"state without flags", 0, 0, false, 0, true, 0},
                      ReadyCase{"unknown reader", 0, SCARD_STATE_UNKNOWN, false, 0, false, 0},
                      ReadyCase{"unknown despite a card", 0,
                                SCARD_STATE_UNKNOWN | SCARD_STATE_PRESENT, false, 0, false, 0},
                      // Only CardReady takes a missing service as success.
                      ReadyCase{"service gone", SCARD_E_NO_SERVICE, 0, true, 0, false, kNoService},
                      ReadyCase{"service stopped", SCARD_E_SERVICE_STOPPED, 0, true, 0, false,
                                kStopped},
                      ReadyCase{"query failed", SCARD_E_READER_UNAVAILABLE, SCARD_STATE_PRESENT,
                                false, kUnavailable, false, kUnavailable}));

TEST(ReaderReadiness, EmptyNameAnswersFalseWithoutAskingAndKeepsTheErrorCode) {
    FakePCSC fake;
    TVeltraCard card(fake);
    card.SetName("Gone");
    ASSERT_FALSE(card.CardReady());  // leaves SCARD_E_UNKNOWN_READER behind
    card.SetName("");
    // Clears the calls made for "Gone", so that an empty record at the end proves neither query
    // reached the service. The old error code stays because there was no new result to store.
    fake.ClearCalls();

    EXPECT_FALSE(card.CardReady());
    EXPECT_FALSE(card.IsActive());
    EXPECT_EQ(card.ErrorCode(), static_cast<uint32_t>(SCARD_E_UNKNOWN_READER));
    EXPECT_TRUE(fake.Calls().empty());
}

}  // namespace
