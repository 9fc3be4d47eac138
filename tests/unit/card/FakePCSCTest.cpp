// The scripted PC/SC service itself: the behaviours card-layer tests rely on
// when they compare transcripts.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "FakePCSC.h"

#ifndef _WIN32
#include <reader.h>  // pcsc-lite keeps the attribute ids here
#endif

namespace {

// pcsc-lite calls this SCARD_PROTOCOL_ANY; WinSCard has no name for it.
constexpr DWORD kT0OrT1 = SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1;

using Bytes = std::vector<uint8_t>;

// Calls the scripted service directly and checks both its answers and its record of the calls.
// Where a test needs a live context it takes one from Establish and derives card handles from it.
// Answers come either from a queue filled beforehand or from defaults, and the defaults depend on
// whether the handle is still open. The last test needs no service: it fills PcscCallRecord values
// by hand and checks their text.
SCARDCONTEXT Establish(FakePCSC& fake) {
    SCARDCONTEXT context = 0;
    EXPECT_EQ(fake.EstablishContext(SCARD_SCOPE_USER, &context), SCARD_S_SUCCESS);
    return context;
}

TEST(FakePCSC, OneListFetchAnswerServesSizeQueryAndFill) {
    FakePCSC fake;
    const SCARDCONTEXT context = Establish(fake);
    fake.QueueListFetch(FakePCSC::MultiString({"A", "BC"}));

    DWORD size = 0;
    ASSERT_EQ(fake.ListReaders(context, nullptr, nullptr, &size), SCARD_S_SUCCESS);
    // A, NUL, B, C, NUL and the NUL that closes the list make six characters.
    ASSERT_EQ(size, 6u);
    std::array<char, 6> small{};
    // Goes in as the room offered, 3, and comes back as the size needed, 6.
    DWORD tooSmall = 3;
    EXPECT_EQ(fake.ListReaders(context, nullptr, small.data(), &tooSmall),
              SCARD_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(tooSmall, 6u);
    EXPECT_EQ(small, (std::array<char, 6>{}));  // nothing written

    // The fill that failed has used up the first answer, so this round needs its own. The count of
    // 0 unused answers at the end confirms it.
    fake.QueueListFetch(FakePCSC::MultiString({"A", "BC"}));
    ASSERT_EQ(fake.ListReaders(context, nullptr, nullptr, &size), SCARD_S_SUCCESS);
    std::array<char, 6> list{};
    EXPECT_EQ(fake.ListReaders(context, nullptr, list.data(), &size), SCARD_S_SUCCESS);
    // The length is given on both sides because a string made from the pointer alone would stop at
    // the NUL behind A.
    EXPECT_EQ(std::string(list.data(), list.size()), std::string("A\0BC\0\0", 6));
    EXPECT_EQ(fake.UnusedAnswers(), 0u);
}

TEST(FakePCSC, UnscriptedCallsOnForeignOrReleasedHandlesAreInvalid) {
    FakePCSC fake;
    const SCARDCONTEXT context = Establish(fake);
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    ASSERT_EQ(fake.Connect(context, "A", SCARD_SHARE_SHARED, kT0OrT1, &card, &protocol),
              SCARD_S_SUCCESS);
    EXPECT_EQ(card, FakePCSC::kFirstCard);
    EXPECT_EQ(protocol, static_cast<DWORD>(SCARD_PROTOCOL_T1));

    EXPECT_EQ(fake.BeginTransaction(card), SCARD_S_SUCCESS);
    // A handle the fake never gave out is refused just like one that has been disconnected.
    EXPECT_EQ(fake.BeginTransaction(card + 1), SCARD_E_INVALID_HANDLE);
    EXPECT_EQ(fake.Disconnect(card, SCARD_LEAVE_CARD), SCARD_S_SUCCESS);
    EXPECT_EQ(fake.BeginTransaction(card), SCARD_E_INVALID_HANDLE);

    EXPECT_EQ(fake.ReleaseContext(context), SCARD_S_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(fake.ListReaders(context, nullptr, nullptr, &size), SCARD_E_INVALID_HANDLE);
    // A queued answer is given whatever the handle.
    fake.QueueBeginTransaction(SCARD_W_RESET_CARD);
    EXPECT_EQ(fake.BeginTransaction(0), SCARD_W_RESET_CARD);
}

TEST(FakePCSC, ScriptedHandlesKeepTheirFullWidth) {
    // Windows' handles are pointer-sized while its LONG has 32 bits.
    constexpr auto kWide = static_cast<SCARDHANDLE>(sizeof(SCARDHANDLE) > 4 ? 0x7123456789ull : 7);
    FakePCSC fake;
    fake.QueueEstablish(SCARD_S_SUCCESS, kWide);
    // One more than the context, so that a mix-up of the two handles would show.
    fake.QueueConnect(SCARD_S_SUCCESS, kWide + 1);
    SCARDCONTEXT context = 0;
    ASSERT_EQ(fake.EstablishContext(SCARD_SCOPE_USER, &context), SCARD_S_SUCCESS);
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    ASSERT_EQ(fake.Connect(context, "A", SCARD_SHARE_SHARED, kT0OrT1, &card, &protocol),
              SCARD_S_SUCCESS);
    // With 64-bit handles kWide is 0x7123456789, which needs more than 32 bits, so a detour
    // through a 32-bit type would change it. Narrower handles use 7.
    EXPECT_EQ(context, kWide);
    EXPECT_EQ(card, kWide + 1);
}

TEST(FakePCSC, RecordsTransmittedCommandsAndAnswersWithinTheBuffer) {
    FakePCSC fake;
    const SCARDCONTEXT context = Establish(fake);
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    fake.Connect(context, "A", SCARD_SHARE_SHARED, kT0OrT1, &card, &protocol);
    fake.QueueTransmit(SCARD_S_SUCCESS, {0x01, 0x02, 0x03, 0x90, 0x00});
    // Drops the recorded calls but not the queued answer, which the next Transmit still gets. It
    // also makes that Transmit the first entry of the transcript.
    fake.ClearCalls();

    const Bytes select = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00};
    // The size of this struct differs between platforms; the literal 8 keeps the expected /8 in
    // the transcript the same.
    const SCARD_IO_REQUEST pci{SCARD_PROTOCOL_T1, 8};
    Bytes response(3, 0xEE);
    DWORD received = static_cast<DWORD>(response.size());
    EXPECT_EQ(fake.Transmit(card, &pci, select.data(), static_cast<DWORD>(select.size()), nullptr,
                            response.data(), &received),
              SCARD_S_SUCCESS);
    // Of the five queued bytes only the three that fit are written, so the status 90 00 is cut off
    // although the call succeeds.
    EXPECT_EQ(response, (Bytes{0x01, 0x02, 0x03}));
    EXPECT_EQ(received, 3u);

    response.assign(254, 0);
    received = 254;
    // Passes only the first four bytes of select, which is why the second recorded command is 00
    // A4 00 00.
    fake.Transmit(card, &pci, select.data(), 4, nullptr, response.data(), &received);
    EXPECT_EQ(received, 2u);  // the default answer, 90 00

    const std::vector<std::string> apdus = {"00 A4 00 00 02 3F 00", "00 A4 00 00"};
    EXPECT_EQ(fake.SentApdus(), apdus);
    EXPECT_EQ(
        fake.Transcript().front(),
        "Transmit(card=1001, pci=SCARD_PROTOCOL_T1/8, send=[00 A4 00 00 02 3F 00], recvPci=null, "
        "recv=set, recvLen=3)");
}

TEST(FakePCSC, ReaderTableAnswersStateQueries) {
    FakePCSC fake;
    const SCARDCONTEXT context = Establish(fake);
    fake.SetReader("Card", SCARD_STATE_PRESENT, {0x3B, 0x02, 0x14});
    // The last argument is the result that a state query for this reader returns.
    fake.SetReader("Broken", SCARD_STATE_EMPTY, {}, SCARD_E_READER_UNAVAILABLE);

    pcsc::ReaderState state{};
    state.szReader = "Card";
    EXPECT_EQ(fake.GetStatusChange(context, 0, &state, 1), SCARD_S_SUCCESS);
    EXPECT_EQ(state.dwEventState, static_cast<DWORD>(SCARD_STATE_PRESENT));
    ASSERT_EQ(state.cbAtr, 3u);
    EXPECT_EQ(state.rgbAtr[2], 0x14);

    // Starts from an empty state so that nothing of the first reader's answer carries over.
    state = pcsc::ReaderState{};
    state.szReader = "Broken";
    EXPECT_EQ(fake.GetStatusChange(context, 0, &state, 1), SCARD_E_READER_UNAVAILABLE);
    // No SetReader call has named this reader, so the fake reports it as unknown.
    state.szReader = "Missing";
    EXPECT_EQ(fake.GetStatusChange(context, 0, &state, 1), SCARD_E_UNKNOWN_READER);
}

// Transcripts name the PC/SC constants; a value without a name must still show,
// as a number, so that a wrong argument is never hidden behind a name.
TEST(PcscCallRecord, NamesConstantsAndShowsOtherValuesAsNumbers) {
    PcscCallRecord reconnect;
    reconnect.kind = PcscCall::Reconnect;
    reconnect.card = 5;
    reconnect.shareMode = SCARD_SHARE_EXCLUSIVE;
    // Bits with a name are listed first and the rest follow as one hexadecimal number, here
    // SCARD_PROTOCOL_T0|0x100.
    reconnect.protocols = SCARD_PROTOCOL_T0 | 0x100;
    reconnect.initialization = 7;
    EXPECT_EQ(reconnect.ToString(),
              "Reconnect(card=5, share=SCARD_SHARE_EXCLUSIVE, protocols=SCARD_PROTOCOL_T0|0x100, "
              "init=7)");

    PcscCallRecord connect;
    connect.kind = PcscCall::Connect;
    connect.context = 1;
    connect.reader = "R";
    // 9 has no name and appears as a plain number. The protocols are left unset and show as
    // SCARD_PROTOCOL_UNDEFINED.
    connect.shareMode = 9;
    EXPECT_EQ(connect.ToString(),
              "Connect(ctx=1, reader=\"R\", share=9, protocols=SCARD_PROTOCOL_UNDEFINED)");

    PcscCallRecord control;
    control.kind = PcscCall::Control;
    control.card = 5;
    control.code = 0x00000004;
    EXPECT_EQ(control.ToString(), "Control(card=5, code=0x00000004, in=[], out=null, outLen=null)");

    PcscCallRecord attribute;
    attribute.kind = PcscCall::GetAttrib;
    attribute.card = 5;
    attribute.code = SCARD_ATTR_MAX_IFSD;
    EXPECT_EQ(attribute.ToString(),
              "GetAttrib(card=5, attr=SCARD_ATTR_MAX_IFSD, buf=null, len=null)");
    // Without a name, an attribute id is written with eight hexadecimal digits, leading zeros
    // included.
    attribute.code = 0x00010203;
    EXPECT_EQ(attribute.ToString(), "GetAttrib(card=5, attr=0x00010203, buf=null, len=null)");

    PcscCallRecord query;
    query.kind = PcscCall::GetStatusChange;
    query.context = 1;
    ReaderStateArg state;
    state.reader = "R";
    // The nameless bit 0x20000 comes first here but last in the text, since names go before the
    // remainder.
    state.currentState = 0x20000 | SCARD_STATE_PRESENT | SCARD_STATE_INUSE;
    query.states = {state};
    EXPECT_EQ(query.ToString(),
              "GetStatusChange(ctx=1, timeout=0, states=[{reader=\"R\" "
              "current=SCARD_STATE_PRESENT|SCARD_STATE_INUSE|0x20000 event=SCARD_STATE_UNAWARE "
              "cbAtr=0 user=null}])");
}

}  // namespace
