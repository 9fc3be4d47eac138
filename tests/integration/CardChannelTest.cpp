// The card channel of TVeltraCard on the real PC/SC stack: pcscd with the virtual reader
// driver and a simulated card. Connection, transactions and one command's round trip; a card
// that leaves in the middle of a transaction; a reset by another client before our
// transaction; what the virtual reader answers to attribute and control requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Bench.h"
#include "VeltraCard.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

// A KT-521 answer-to-reset given in hex: the simulator then plays a card that answers
// 6D 00 (instruction not supported) to every command, whatever models it knows.
const std::string kAtrHex = "3B981F8131FE43305A554400000007F6";
// Fills buffers before a call, so that bytes the call did not write can be recognised afterwards.
// It differs from the bytes expected in the answers here.
constexpr std::uint8_t kUntouched = 0xEE;

std::string Hex(const std::uint8_t* data, std::size_t size) {
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        // Two digits and the terminating zero that snprintf writes.
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", data[i]);
        text += digits;
    }
    return text;
}

// LONG may be wider than 32 bits, so only the low 32 are kept. A result then has the same eight
// digits whether or not it was sign-extended, for example "80100068".
std::string Code(LONG result) {
    char text[16];
    std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(result) & 0xFFFFFFFFUL);
    return text;
}

// The platform's PC/SC, with a record of the calls that tell what the channel did: one line
// per call, "<call> [<command bytes>] -> <result>".
class RecordingPCSC final : public pcsc::WinPCSC {
  public:
    // Returns a copy made under the lock, so the caller can compare it while further calls are
    // being recorded.
    Lines Calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

    // Passed on without a record, as are the reader list, status, cancel, disconnect and end of
    // transaction. The exact call lists in the tests therefore never contain them; recording one
    // here would change those lists.
    LONG EstablishContext(DWORD scope, SCARDCONTEXT* context) override {
        return real_.EstablishContext(scope, context);
    }
    LONG ReleaseContext(SCARDCONTEXT context) override { return real_.ReleaseContext(context); }
    LONG ListReaders(SCARDCONTEXT context, const char* groups, char* readers,
                     DWORD* readersLen) override {
        return real_.ListReaders(context, groups, readers, readersLen);
    }
    LONG GetStatusChange(SCARDCONTEXT context, DWORD timeoutMs, SCARD_READERSTATE* states,
                         DWORD count) override {
        return real_.GetStatusChange(context, timeoutMs, states, count);
    }
    LONG Cancel(SCARDCONTEXT context) override { return real_.Cancel(context); }
    LONG Connect(SCARDCONTEXT context, const char* reader, DWORD shareMode,
                 DWORD preferredProtocols, SCARDHANDLE* card, DWORD* activeProtocol) override {
        // The real call is an argument of Note, so it has finished before Note takes the lock. A
        // call that blocks in the stack does not hold up Calls or Clear.
        return Note("Connect", real_.Connect(context, reader, shareMode, preferredProtocols, card,
                                             activeProtocol));
    }
    LONG Reconnect(SCARDHANDLE card, DWORD shareMode, DWORD preferredProtocols,
                   DWORD initialization, DWORD* activeProtocol) override {
        return Note("Reconnect", real_.Reconnect(card, shareMode, preferredProtocols,
                                                 initialization, activeProtocol));
    }
    LONG Disconnect(SCARDHANDLE card, DWORD disposition) override {
        return real_.Disconnect(card, disposition);
    }
    LONG Status(SCARDHANDLE card, char* readerNames, DWORD* readerLen, DWORD* state,
                DWORD* protocol, BYTE* atr, DWORD* atrLen) override {
        return real_.Status(card, readerNames, readerLen, state, protocol, atr, atrLen);
    }
    LONG BeginTransaction(SCARDHANDLE card) override {
        return Note("BeginTransaction", real_.BeginTransaction(card));
    }
    LONG EndTransaction(SCARDHANDLE card, DWORD disposition) override {
        return real_.EndTransaction(card, disposition);
    }
    LONG Transmit(SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci, const BYTE* send,
                  DWORD sendLen, SCARD_IO_REQUEST* recvPci, BYTE* recv, DWORD* recvLen) override {
        // The command bytes go into the line, so a test sees exactly what was sent: "Transmit
        // [00A40000023F00] -> 00000000". The result is that of the transfer; the card's own status
        // word is not in it.
        return Note("Transmit [" + Hex(send, sendLen) + "]",
                    real_.Transmit(card, sendPci, send, sendLen, recvPci, recv, recvLen));
    }
    LONG Control(SCARDHANDLE card, DWORD controlCode, const void* in, DWORD inLen, void* out,
                 DWORD outLen, DWORD* returned) override {
        return Note("Control", real_.Control(card, controlCode, in, inLen, out, outLen, returned));
    }
    LONG GetAttrib(SCARDHANDLE card, DWORD attrId, BYTE* attr, DWORD* attrLen) override {
        return Note("GetAttrib", real_.GetAttrib(card, attrId, attr, attrLen));
    }

  private:
    // Appends the line and hands the result back unchanged, so the channel behaves as it would
    // without the recorder. Lines stand in the order in which the calls finished.
    LONG Note(const std::string& call, LONG result) {
        std::lock_guard lock(mutex_);
        calls_.push_back(call + " -> " + Code(result));
        return result;
    }

    pcsc::WinPCSC& real_ = pcsc::RealPCSC();
    // Mutable so that the const Calls can lock it.
    mutable std::mutex mutex_;
    Lines calls_;
};

// The block size of a card object, which only the object itself may set.
class BlockSizeProbe : public TVeltraCard {
  public:
    using TVeltraCard::CheckIfsSize;
    using TVeltraCard::IfsSize;
    using TVeltraCard::TVeltraCard;
};

// Byte 0 holds the command's length, here 7, and the command 00 A4 00 00 02 3F 00 follows it. The
// rest of the buffer stays at kUntouched, which lets a test check how far an answer was written.
CardBuffer SelectMasterFile() {
    CardBuffer buffer;
    buffer.fill(kUntouched);
    const Bytes command{0x07, 0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00};
    std::copy(command.begin(), command.end(), buffer.begin());
    return buffer;
}

// A card connection of the test's own on its own context, closed at the end.
class OtherClient {
  public:
    // Keeps the result instead of throwing, because a refused connection is an expected outcome in
    // the exclusive-access test. Check ConnectResult before calling ResetCard.
    explicit OtherClient(const char* reader) {
        result_ = SCardConnect(context_.Get(), reader, SCARD_SHARE_SHARED,
                               SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card_, &protocol_);
    }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;
    ~OtherClient() {
        // After a refused connection there is no handle to close.
        if (result_ == SCARD_S_SUCCESS) {
            SCardDisconnect(card_, SCARD_LEAVE_CARD);
        }
    }

    LONG ConnectResult() const { return result_; }
    // Resets the card while staying connected. Other connections to the card learn of it through
    // an error on a later call, which the reset test relies on.
    LONG ResetCard() {
        return SCardReconnect(card_, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                              SCARD_RESET_CARD, &protocol_);
    }

  private:
    // Declared first, so it exists when the constructor connects and is released only after the
    // destructor has disconnected the card.
    bench::PcscContext context_;
    SCARDHANDLE card_ = 0;
    DWORD protocol_ = 0;
    LONG result_ = SCARD_S_SUCCESS;
};

class CardChannelBench : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without a
        // card in the reader.
        ASSERT_TRUE(bench::WaitForCard(reader, true));
        card.SetName(reader);
    }

    void Connect() {
        ConnectAtr atr{};
        int atrLen = 0;
        ASSERT_TRUE(card.Connect(atr, atrLen)) << card.ErrorStr();
        // Drops the lines made by connecting, so the call lists in the tests start with what
        // follows the connection.
        api.Clear();
    }

    // The order of the members matters: the service starts before the simulator, and the recorder
    // exists before the card that uses it. Destruction runs backwards, so the card goes while
    // recorder, simulator and service are still there.
    const char* const reader = bench::kReaderA0.name;
    bench::Pcscd pcscd{bench::ConfigDir(bench::kReadersOne)};
    bench::TokenSim sim{bench::kReaderA0.port, kAtrHex};
    RecordingPCSC api;
    BlockSizeProbe card{api};
};

TEST_F(CardChannelBench, ConnectsRunsATransactionAndDeliversTheAnswerInTheBufferLayout) {
    ConnectAtr atr;
    // The ATR has 16 bytes, so atr[16] must still hold the filler afterwards, which shows that
    // nothing was written past the reported length.
    atr.fill(kUntouched);
    int atrLen = 0;
    ASSERT_TRUE(card.Connect(atr, atrLen)) << card.ErrorStr();
    EXPECT_EQ(Hex(atr.data(), atrLen), kAtrHex);
    EXPECT_EQ(atr[atrLen], kUntouched);
    EXPECT_EQ(card.Protocol(), SCARD_PROTOCOL_T1);
    EXPECT_NE(card.CardHandle(), 0);

    ASSERT_TRUE(card.BeginExclusive()) << card.ErrorStr();
    // One buffer serves as both command and answer, so the answer overwrites the start of the
    // command.
    CardBuffer buffer = SelectMasterFile();
    const CardBuffer before = buffer;
    // The transfer itself succeeds; the call returns false because the card answered 6D00.
    EXPECT_FALSE(card.CardCommand(buffer, buffer));
    EXPECT_EQ(card.ErrorCode(), kErrCardStatus);
    EXPECT_EQ(card.CardStatus(), 0x6D00);
    EXPECT_EQ(card.ErrorStr(), "Card Error 6D00");
    // No data: the count 0, the status word right behind it, the rest as it was.
    CardBuffer expected = before;
    // The buffer starts as 07 00 A4 00 00 02 3F 00 and ends as 00 6D 00 00 00 02 3F 00: only the
    // first three bytes change, and the tail of the command stays.
    expected[0] = 0x00;
    expected[1] = 0x6D;
    expected[2] = 0x00;
    EXPECT_EQ(buffer, expected);

    // From here the same refusal is thrown as ECardError, with the text that ErrorStr gave above.
    card.SetRaiseError(true);
    buffer = SelectMasterFile();
    try {
        card.CardCommand(buffer, buffer);
        // Does not leave the test as FAIL would, so the transaction and the connection are still
        // closed below.
        ADD_FAILURE() << "no ECardError";
    } catch (const ECardError& error) {
        EXPECT_STREQ(error.what(), "Card Error 6D00");
    }
    EXPECT_TRUE(card.CardStillConnected());
    EXPECT_TRUE(card.EndExclusive());
    EXPECT_TRUE(card.Disconnect());
    EXPECT_FALSE(card.CardStillConnected());
}

TEST_F(CardChannelBench, ExclusiveConnectionKeepsOtherClientsOutUntilDisconnected) {
    // Set before Connect, since the share mode is chosen when the connection is made.
    card.SetExclusive(true);
    Connect();
    // The temporary client is gone at the end of the statement, so it cannot disturb the steps
    // that follow.
    EXPECT_EQ(OtherClient(reader).ConnectResult(), static_cast<LONG>(SCARD_E_SHARING_VIOLATION));

    card.Disconnect();
    EXPECT_EQ(OtherClient(reader).ConnectResult(), SCARD_S_SUCCESS);
}

TEST_F(CardChannelBench, CardRemovedInTheMiddleOfATransactionFailsTheCommandWithItsText) {
    Connect();
    ASSERT_TRUE(card.BeginExclusive());
    CardBuffer buffer = SelectMasterFile();
    card.CardCommand(buffer, buffer);
    ASSERT_EQ(card.CardStatus(), 0x6D00) << "the card answered before it left";

    sim.Remove();
    ASSERT_TRUE(bench::WaitForCard(reader, false));
    // The same loss is met twice within one transaction, first reported by return value and then
    // by exception; code, text and card status must agree both ways.
    for (const bool raise : {false, true}) {
        card.SetRaiseError(raise);
        buffer = SelectMasterFile();
        std::optional<std::string> raised;
        // Starts as true, so the false expected below can only have come from CardCommand.
        bool ok = true;
        try {
            ok = card.CardCommand(buffer, buffer);
        } catch (const ECardError& error) {
            raised = error.what();
        }
        // Which of these the stack answers depends on when the card vanished.
        const std::map<uint32_t, std::string> expectedTexts = {
            {PcscCode(SCARD_W_REMOVED_CARD), "Card was removed."},
            {PcscCode(SCARD_E_NOT_TRANSACTED), "Transaction failed."},
            {kErrShortAnswer, "Error 60000002"}};
        const auto expected = expectedTexts.find(card.ErrorCode());
        // Must be fatal: the lines below dereference the iterator. The failure message shows the
        // unexpected code.
        ASSERT_NE(expected, expectedTexts.end()) << Code(card.ErrorCode());
        EXPECT_EQ(card.ErrorStr(), expected->second);
        // The 6D00 of the earlier answer must not remain as the status of a command that got no
        // answer.
        EXPECT_EQ(card.CardStatus(), kNoCardStatus);
        if (raise) {
            EXPECT_EQ(raised, expected->second);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(raised, std::nullopt);
        }
    }
    EXPECT_FALSE(card.CardStillConnected());
    // Ending the transaction and disconnecting must still report success with the card gone, so a
    // caller can clean up in the usual way.
    EXPECT_TRUE(card.EndExclusive());
    EXPECT_TRUE(card.Disconnect());
}

TEST_F(CardChannelBench, ResetByAnotherClientIsMetByReconnectingBeforeTheTransaction) {
    Connect();
    {
        // The block closes the other client before our transaction begins. It leaves the card as
        // it is, so the explicit reset is the only one our channel meets.
        OtherClient other(reader);
        ASSERT_EQ(other.ConnectResult(), SCARD_S_SUCCESS);
        ASSERT_EQ(other.ResetCard(), SCARD_S_SUCCESS);
    }

    ASSERT_TRUE(card.BeginExclusive()) << card.ErrorStr();
    CardBuffer buffer = SelectMasterFile();
    card.CardCommand(buffer, buffer);
    EXPECT_EQ(card.CardStatus(), 0x6D00) << "the card answers inside the transaction";
    // 80100068 is the PC/SC code for a card that was reset. The channel reconnects and begins the
    // transaction again, and only then sends the command; the caller sees one successful
    // BeginExclusive.
    const Lines expected = {"BeginTransaction -> 80100068", "Reconnect -> 00000000",
                            "BeginTransaction -> 00000000",
                            "Transmit [00A40000023F00] -> 00000000"};
    EXPECT_EQ(api.Calls(), expected);
    EXPECT_TRUE(card.EndExclusive());
}

TEST_F(CardChannelBench, VirtualReaderTellsNoAttributesAndTakesNoControlCodes) {
    Connect();
    card.CheckIfsSize();
    // The reader refuses the attribute, so the block size is the fallback of 96.
    EXPECT_EQ(card.IfsSize(), 96);
    EXPECT_EQ(api.Calls(), Lines{"GetAttrib -> 8010001F"});
    EXPECT_EQ(card.GetIfdVersion(), -1);

    // Clears the record so that the next list shows only what SetBaudRate does.
    api.Clear();
    EXPECT_FALSE(card.SetBaudRate(4));
    EXPECT_EQ(card.ErrorCode(), PcscCode(SCARD_E_UNSUPPORTED_FEATURE));
    EXPECT_EQ(card.ErrorStr(), "Feature not supported.");
    EXPECT_EQ(api.Calls(), Lines{"Control -> 8010001F"}) << "no command reaches the card";

    // Transfers move the fallback block size per command.
    api.Clear();
    std::vector<std::uint8_t> data(100, kUntouched);
    // Of the 100 bytes wanted, the first command asks for 96, hence the final 60 in hex. The card
    // refuses it with 6D00, so no second command follows for the remaining 4 and the caller's data
    // stays as it was.
    EXPECT_FALSE(card.ReadBinary(0, 0, data.data(), 100));
    EXPECT_EQ(api.Calls(), Lines{"Transmit [00B0000060] -> 00000000"});
    EXPECT_EQ(data, std::vector<std::uint8_t>(100, kUntouched));
}

}  // namespace
