/*
 * Plays a PC/SC service with one reader and one card, whose answers are taken from the fuzzer's
 * input. A caller establishes the context, connects, exchanges commands and disconnects;
 * contextLive_ and cardLive_ follow these steps, and a call made out of turn ends the run through
 * FuzzCheck. Transmit, Control, GetAttrib, Reconnect and BeginTransaction draw on one shared input
 * position, so the order of calls decides which bytes each of them gets. Card answers pass through
 * Deliver, which bounds the copy by the caller's room while the length reported back may be
 * larger.
 */
#include "FuzzPCSC.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "CardFormat.h"

namespace {

// The failures a real service gives for a card in trouble, and a few it gives
// for a caller in trouble.
constexpr std::array<LONG, 12> kFailures = {
    SCARD_W_RESET_CARD,        SCARD_W_REMOVED_CARD,   SCARD_E_NOT_TRANSACTED,
    SCARD_W_UNRESPONSIVE_CARD, SCARD_F_COMM_ERROR,     SCARD_E_INSUFFICIENT_BUFFER,
    SCARD_E_NO_SERVICE,        SCARD_E_TIMEOUT,        SCARD_E_UNSUPPORTED_FEATURE,
    SCARD_E_SHARING_VIOLATION, SCARD_W_UNPOWERED_CARD, SCARD_E_PROTO_MISMATCH,
};

// The most command bytes one buffer of the card layer holds, and the fewest a
// command has (CLA INS P1 P2).
constexpr DWORD kMaxCommand = 255;
constexpr DWORD kMinCommand = 4;
// Heads up to this value are themselves the data length, so the record codes below must stay above
// it. The longest such answer is 239 data bytes and 2 status bytes, 241 in all.
constexpr uint8_t kLastDataLength = 0xEF;
constexpr uint8_t kFailureRecord = 0xF0;
constexpr uint8_t kShortLengthRecord = 0xF1;
constexpr uint8_t kLongLengthRecord = 0xF2;

}  // namespace

// Aborts instead of throwing, so that no catch block in the code under test can swallow a failed
// check.
[[noreturn]] void FuzzFail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

// The two reads are separate statements because the operands of | have no fixed order of
// evaluation. Bytes 34 12 give 0x1234; if the input ends after 34, the result is 0x0034.
uint16_t FuzzInput::Word() {
    const uint8_t low = Byte();
    const uint8_t high = Byte();
    return static_cast<uint16_t>(low | (high << 8));
}

uint32_t FuzzInput::Long() {
    const uint32_t low = Word();
    const uint32_t high = Word();
    return low | (high << 16);
}

// The inner min keeps the subtraction from wrapping below zero. With 10 bytes of input, position 8
// and n = 5, it returns 2 bytes: unlike Byte, it does not pad with zeros.
std::vector<uint8_t> FuzzInput::Bytes(std::size_t n) {
    const std::size_t take = std::min(n, size_ - std::min(pos_, size_));
    std::vector<uint8_t> bytes(data_ + pos_, data_ + pos_ + take);
    pos_ += take;
    return bytes;
}

// The input is held by reference: it must outlive this object, and reads made elsewhere move the
// same position.
FuzzPCSC::FuzzPCSC(FuzzInput& input, std::vector<uint8_t> atr)
    : input_(input), atr_(std::move(atr)) {}

// The table has 12 entries and the modulus is 13. Selector 12 therefore takes the code from the
// input, and selector 13 wraps round to the first entry. A new table entry shifts these numbers
// and changes what existing seed files mean.
LONG FuzzPCSC::Failure(uint8_t selector) {
    const std::size_t index = selector % (kFailures.size() + 1);
    if (index == kFailures.size()) {
        return static_cast<LONG>(input_.Long());
    }
    return kFailures[index];
}

// Zero is taken by success, so the table starts at 1 here: byte 01 picks entry 0, where a Transmit
// failure record needs F0 00 for the same code.
LONG FuzzPCSC::Result() {
    const uint8_t selector = input_.Byte();
    return selector == 0 ? SCARD_S_SUCCESS : Failure(selector - 1);
}

// A null `out` passes as long as nothing is to be copied, either because `bytes` is empty or
// because `room` is 0. The size test also keeps memcpy from being called with a null pointer.
void FuzzPCSC::Deliver(const std::vector<uint8_t>& bytes, void* out, DWORD room) {
    const std::size_t n = std::min<std::size_t>(bytes.size(), room);
    if (n > 0) {
        FuzzCheck(out != nullptr, "no buffer for the answer");
        std::memcpy(out, bytes.data(), n);
    }
}

LONG FuzzPCSC::EstablishContext(DWORD, SCARDCONTEXT* context) {
    FuzzCheck(context != nullptr, "EstablishContext without a context pointer");
    // One context at a time; after ReleaseContext a new one may be established.
    FuzzCheck(!contextLive_, "a second context on one object");
    contextLive_ = true;
    *context = kContext;
    return SCARD_S_SUCCESS;
}

LONG FuzzPCSC::ReleaseContext(SCARDCONTEXT context) {
    FuzzCheck(context == kContext && contextLive_, "release of a context not held");
    contextLive_ = false;
    return SCARD_S_SUCCESS;
}

LONG FuzzPCSC::ListReaders(SCARDCONTEXT context, const char*, char* readers, DWORD* readersLen) {
    FuzzCheck(context == kContext && contextLive_, "ListReaders on a context not held");
    FuzzCheck(readersLen != nullptr, "ListReaders without a length");
    const std::string_view name(kReader);
    // The list is a multi-string: the name, its terminator and one more that ends the list. The 13
    // characters of kReader need 15 bytes. A null `readers` only asks for this size.
    const DWORD needed = static_cast<DWORD>(name.size() + 2);
    if (readers == nullptr) {
        *readersLen = needed;
        return SCARD_S_SUCCESS;
    }
    if (*readersLen < needed) {
        *readersLen = needed;
        return SCARD_E_INSUFFICIENT_BUFFER;
    }
    std::memcpy(readers, name.data(), name.size());
    readers[name.size()] = '\0';
    readers[name.size() + 1] = '\0';
    *readersLen = needed;
    return SCARD_S_SUCCESS;
}

LONG FuzzPCSC::GetStatusChange(SCARDCONTEXT context, DWORD, SCARD_READERSTATE* states,
                               DWORD count) {
    FuzzCheck(context == kContext && contextLive_, "GetStatusChange on a context not held");
    FuzzCheck(states != nullptr || count == 0, "GetStatusChange without states");
    for (DWORD i = 0; i < count; ++i) {
        SCARD_READERSTATE& state = states[i];
        FuzzCheck(state.szReader != nullptr, "a reader state without a name");
        // An unknown name ends the call at once; states before it are already filled in, later
        // ones stay untouched.
        if (std::string_view(state.szReader) != kReader) {
            return SCARD_E_UNKNOWN_READER;
        }
        state.dwEventState = SCARD_STATE_CHANGED | SCARD_STATE_PRESENT;
        // The ATR is cut to what a reader state record holds, while Status reports its full
        // length.
        state.cbAtr = static_cast<DWORD>(std::min(atr_.size(), kStateRecordAtr));
        std::memcpy(state.rgbAtr, atr_.data(), state.cbAtr);
    }
    return SCARD_S_SUCCESS;
}

// GetStatusChange returns without waiting, so there is no wait to break off.
LONG FuzzPCSC::Cancel(SCARDCONTEXT) {
    return SCARD_S_SUCCESS;
}

LONG FuzzPCSC::Connect(SCARDCONTEXT context, const char* reader, DWORD, DWORD, SCARDHANDLE* card,
                       DWORD* activeProtocol) {
    FuzzCheck(context == kContext && contextLive_, "Connect on a context not held");
    FuzzCheck(reader != nullptr && std::string_view(reader) == kReader,
              "Connect to another reader");
    FuzzCheck(card != nullptr && activeProtocol != nullptr, "Connect without result pointers");
    FuzzCheck(!cardLive_, "Connect while a connection is open");
    cardLive_ = true;
    *card = kCard;
    *activeProtocol = SCARD_PROTOCOL_T1;
    return SCARD_S_SUCCESS;
}

LONG FuzzPCSC::Reconnect(SCARDHANDLE card, DWORD, DWORD, DWORD, DWORD* activeProtocol) {
    FuzzCheck(card == kCard && cardLive_, "Reconnect on a connection not open");
    FuzzCheck(activeProtocol != nullptr, "Reconnect without a protocol pointer");
    // A failed Reconnect leaves cardLive_ set, so the caller may still disconnect, and does not
    // touch the protocol.
    const LONG result = Result();
    if (result == SCARD_S_SUCCESS) {
        *activeProtocol = SCARD_PROTOCOL_T1;
    }
    return result;
}

LONG FuzzPCSC::Disconnect(SCARDHANDLE card, DWORD) {
    FuzzCheck(card == kCard && cardLive_, "Disconnect of a connection not open");
    cardLive_ = false;
    return SCARD_S_SUCCESS;
}

LONG FuzzPCSC::Status(SCARDHANDLE card, char* readerNames, DWORD* readerLen, DWORD* state,
                      DWORD* protocol, BYTE* atr, DWORD* atrLen) {
    FuzzCheck(card == kCard && cardLive_, "Status on a connection not open");
    FuzzCheck(readerNames == nullptr && readerLen != nullptr, "Status asks for names");
    FuzzCheck(atrLen != nullptr, "Status without an ATR length");
    *readerLen = 0;
    if (state != nullptr) {
        *state = SCARD_SPECIFIC;
    }
    if (protocol != nullptr) {
        *protocol = SCARD_PROTOCOL_T1;
    }
    // Must come before the assignment below: until then *atrLen still holds the room the caller
    // offered.
    Deliver(atr_, atr, *atrLen);
    // The full length, even when the caller's area took less.
    *atrLen = static_cast<DWORD>(atr_.size());
    return SCARD_S_SUCCESS;
}

LONG FuzzPCSC::BeginTransaction(SCARDHANDLE card) {
    FuzzCheck(card == kCard && cardLive_, "BeginTransaction on a connection not open");
    // No transaction state is kept, so EndTransaction is accepted whatever this returned.
    return Result();
}

LONG FuzzPCSC::EndTransaction(SCARDHANDLE card, DWORD) {
    FuzzCheck(card == kCard && cardLive_, "EndTransaction on a connection not open");
    return SCARD_S_SUCCESS;
}

LONG FuzzPCSC::Transmit(SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci, const BYTE* send,
                        DWORD sendLen, SCARD_IO_REQUEST*, BYTE* recv, DWORD* recvLen) {
    FuzzCheck(card == kCard && cardLive_, "Transmit on a connection not open");
    FuzzCheck(sendPci != nullptr && sendPci->cbPciLength == sizeof(SCARD_IO_REQUEST),
              "Transmit with a malformed protocol record");
    FuzzCheck(send != nullptr, "Transmit without a command");
    FuzzCheck(sendLen >= kMinCommand && sendLen <= kMaxCommand, "command length out of range");
    FuzzCheck(recv != nullptr && recvLen != nullptr, "Transmit without an answer area");
    // Counted and recorded before the outcome is drawn, so failed exchanges show up in Transmits
    // and LastCommand too.
    ++transmits_;
    // Reading the whole command lets the sanitizer see a length beyond it.
    lastCommand_.assign(send, send + sendLen);
    // Saved now because *recvLen is overwritten with the reported length, which may exceed it.
    const DWORD room = *recvLen;

    const uint8_t head = input_.Byte();
    if (head <= kLastDataLength) {
        // Record 02 AA BB 90 00 gives a 4-byte answer. The whole record is consumed even if the
        // room is smaller: with room for 2, AA BB is copied and 4 reported. Input that ends early
        // shortens the answer and may leave it without status bytes.
        std::vector<uint8_t> answer = input_.Bytes(head);
        const std::vector<uint8_t> sw = input_.Bytes(2);
        answer.insert(answer.end(), sw.begin(), sw.end());
        Deliver(answer, recv, room);
        *recvLen = static_cast<DWORD>(answer.size());
        return SCARD_S_SUCCESS;
    }
    if (head == kFailureRecord) {
        // Neither the answer area nor *recvLen is touched here; the caller finds its own values in
        // them.
        return Failure(input_.Byte());
    }
    // Stays 0 for heads F3 to FF, which then report success with an empty answer.
    DWORD reported = 0;
    if (head == kShortLengthRecord) {
        reported = input_.Byte();
    } else if (head == kLongLengthRecord) {
        reported = input_.Long();
    }
    // Only as many bytes as fit are taken from the input, so a huge reported length costs no
    // memory. F1 0A with room for 4 consumes 4 bytes and reports 10; what follows them is read as
    // the next record.
    Deliver(input_.Bytes(std::min<DWORD>(reported, room)), recv, room);
    *recvLen = reported;
    return SCARD_S_SUCCESS;
}

LONG FuzzPCSC::Control(SCARDHANDLE card, DWORD, const void* in, DWORD inLen, void* out,
                       DWORD outLen, DWORD* returned) {
    FuzzCheck(card == kCard && cardLive_, "Control on a connection not open");
    FuzzCheck(in != nullptr || inLen == 0, "Control input missing");
    FuzzCheck(out != nullptr || outLen == 0, "Control output area missing");
    FuzzCheck(returned != nullptr, "Control without a returned length");
    if (inLen > 0) {
        // Read the whole input so that the sanitizer sees a length beyond it.
        std::vector<uint8_t> copy(static_cast<const uint8_t*>(in),
                                  static_cast<const uint8_t*>(in) + inLen);
        (void)copy;
    }
    const LONG result = Result();
    // Length and data are drawn, delivered and reported even when the result is a failure, so a
    // Control record keeps these parts in either case.
    const uint8_t length = input_.Byte();
    Deliver(input_.Bytes(std::min<DWORD>(length, outLen)), out, outLen);
    *returned = length;
    return result;
}

LONG FuzzPCSC::GetAttrib(SCARDHANDLE card, DWORD, BYTE* attr, DWORD* attrLen) {
    FuzzCheck(card == kCard && cardLive_, "GetAttrib on a connection not open");
    FuzzCheck(attrLen != nullptr, "GetAttrib without a length");
    const LONG result = Result();
    // Unlike Control, a failure ends the record here: no length or data bytes are consumed, and
    // *attrLen keeps the caller's value.
    if (result != SCARD_S_SUCCESS) {
        return result;
    }
    const uint8_t length = input_.Byte();
    // The room is read from *attrLen before the length replaces it. Length 10 with room for 4
    // copies 4 bytes and reports 10.
    Deliver(input_.Bytes(std::min<DWORD>(length, *attrLen)), attr, *attrLen);
    *attrLen = length;
    return SCARD_S_SUCCESS;
}
