#pragma once
// FakePCSC: a scripted PC/SC service for unit tests of exact call sequences.
//
// Answers are queued per call kind and used once each, in order. A call with
// nothing queued takes the kind's default answer; ListReaders and
// GetStatusChange first try the reader table, which behaves like a live
// service (two-call list fetch, state and ATR per reader, the plug-and-play
// notification reader). Calls without a queued answer on a context or card
// handle the fake did not hand out (or that was released) answer
// SCARD_E_INVALID_HANDLE, as a real service does.
//
// Every call is recorded, queued answer or not, with its arguments as they
// were handed in; Transcript() gives one line per call for comparing whole
// sequences. Thread-safe: a card-layer thread may block in GetStatusChange
// (QueueStatusChangeUntilCancel) while the test thread calls Cancel through
// the code under test.
//
// Automatic handles: contexts count up from kFirstContext, cards from
// kFirstCard, in the order they are handed out.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "PcscCallRecord.h"
#include "WinPCSC.h"

class FakePCSC : public pcsc::WinPCSC {
    // The fake speaks the platform's own types, never look-alikes of its own,
    // so that a test built for Windows sees the widths WinSCard has there; the
    // transcripts print the PCI record's size.
#ifdef _WIN32
    static_assert(sizeof(DWORD) == 4 && sizeof(LONG) == 4 && sizeof(SCARD_IO_REQUEST) == 8);
#endif
    // Context and card handles come from one kind of counter and one answer field.
    static_assert(std::is_same_v<SCARDCONTEXT, SCARDHANDLE>);

  public:
    static constexpr SCARDCONTEXT kFirstContext = 1;
    static constexpr SCARDHANDLE kFirstCard = 1001;
    static constexpr char kPnPReader[] = "\\\\?PnP?\\Notification";
    static constexpr std::chrono::seconds kBlockLimit{10};

    // One scripted answer; which fields count depends on the call kind.
    struct Answer {
        LONG result = SCARD_S_SUCCESS;
        // ListReaders: the multi-string; GetStatusChange and Status: the ATR;
        // Transmit: the response; Control: the output; GetAttrib: the value.
        std::vector<uint8_t> bytes;
        // Overrides the length reported back: list size, cbAtr, ATR length,
        // received or returned length. Nothing is ever written beyond the
        // caller's buffer, whatever this says.
        std::optional<DWORD> length;
        DWORD state = 0;                     // GetStatusChange: event state; Status: card state
        DWORD protocol = SCARD_PROTOCOL_T1;  // Connect, Reconnect, Status
        // EstablishContext, Connect: the handle written back (also with a failure
        // result); nullopt: the next automatic handle, written on success only.
        std::optional<SCARDHANDLE> handle;
        std::string readerName;  // Status
        // ListReaders: behave like a service asked twice, answering the size
        // query and staying queued for the call that fills the buffer.
        bool servesFill = false;
        // GetStatusChange: block until Cancel on the same context, then answer
        // SCARD_E_CANCELLED. A call nobody cancels gives up after kBlockLimit
        // with SCARD_E_TIMEOUT, so a missing Cancel fails a test instead of
        // hanging it.
        bool untilCancel = false;
    };

    FakePCSC();

    // --- Scripting ---------------------------------------------------------
    void Queue(PcscCall kind, Answer answer);
    // For calls that only return a code: ReleaseContext, Cancel, Disconnect,
    // BeginTransaction, EndTransaction (or any kind, with default data).
    void QueueResult(PcscCall kind, LONG result);
    void QueueEstablish(LONG result, SCARDCONTEXT context);
    // One answer for one ListReaders call: a size query (null buffer) gets the
    // size, a fill call gets the bytes that fit, the reported length being
    // `reportedLength` or the string's size.
    void QueueListReaders(LONG result, std::string multiString,
                          std::optional<DWORD> reportedLength = {});
    // One answer for a whole size query plus fill, as a live service gives it.
    void QueueListFetch(std::string multiString);
    // Fills the first reader-state record.
    void QueueStatusChange(LONG result, DWORD eventState, std::vector<uint8_t> atr = {},
                           std::optional<DWORD> cbAtr = {});
    void QueueStatusChangeUntilCancel();
    void QueueConnect(LONG result, std::optional<SCARDHANDLE> card = {},
                      DWORD protocol = SCARD_PROTOCOL_T1);
    void QueueReconnect(LONG result, DWORD protocol = SCARD_PROTOCOL_T1);
    void QueueStatus(LONG result, DWORD state, DWORD protocol, std::vector<uint8_t> atr,
                     std::string readerName = {});
    void QueueBeginTransaction(LONG result);
    void QueueTransmit(LONG result, std::vector<uint8_t> response,
                       std::optional<DWORD> receivedLength = {});
    void QueueControl(LONG result, std::vector<uint8_t> output);
    void QueueGetAttrib(LONG result, std::vector<uint8_t> value);

    // The answer of a call with nothing queued. Initially success for every
    // kind, except ListReaders (SCARD_E_NO_READERS_AVAILABLE) and
    // GetStatusChange on a reader missing from the table
    // (SCARD_E_UNKNOWN_READER); Transmit answers 90 00.
    void SetDefault(PcscCall kind, Answer answer);
    // Queued answers not used yet, over all kinds.
    std::size_t UnusedAnswers() const;

    // The service stops, as a Windows one does when its last reader goes, or
    // restarts: every context handed out so far answers `answer`
    // (SCARD_E_SERVICE_STOPPED, SCARD_E_NO_SERVICE) to each call on it from
    // now on, queued answers or not, but its release. Contexts established
    // afterwards are served as usual.
    void StopService(LONG answer);

    // --- Reader table --------------------------------------------------------
    // Adds or updates a reader; new readers go to the end of the list. A state
    // query on it answers `queryResult` with `eventState` and `atr`.
    void SetReader(const std::string& name, DWORD eventState, std::vector<uint8_t> atr = {},
                   LONG queryResult = SCARD_S_SUCCESS);
    void RemoveReader(const std::string& name);
    // From now on table readers answer a state query as a live service does:
    // a reader whose state differs from the caller's current state
    // (SCARD_STATE_CHANGED aside) is a change, marked so; a query that finds
    // no change times out at once. Without it every table reader answers
    // success, whatever the caller knew. `unchanged`: the answer to a query
    // that finds no change, SCARD_S_SUCCESS for a service that answers every
    // wait at once with the states unchanged.
    void CompareReaderStates(LONG unchanged = SCARD_E_TIMEOUT);

    // --- Inspection ----------------------------------------------------------
    std::vector<PcscCallRecord> Calls() const;
    std::vector<PcscCallRecord> Calls(PcscCall kind) const;
    std::size_t CountOf(PcscCall kind) const;
    std::vector<std::string> Transcript() const;
    // The command bytes of every Transmit, in order, as HexBytes text.
    std::vector<std::string> SentApdus() const;
    void ClearCalls();

    // Bounded waits for the test thread while the code under test runs on
    // another: until a call blocks in GetStatusChange, or until `count` calls
    // of `kind` were made. False when the limit passed first.
    bool WaitForBlockedCall(std::chrono::milliseconds limit = std::chrono::seconds(10));
    bool WaitForCalls(PcscCall kind, std::size_t count,
                      std::chrono::milliseconds limit = std::chrono::seconds(10));

    // "A\0B\0\0" from {"A", "B"}; a lone NUL for no names.
    static std::string MultiString(const std::vector<std::string>& names);

    // --- pcsc::WinPCSC -----------------------------------------------------------
    LONG EstablishContext(DWORD scope, SCARDCONTEXT* context) override;
    LONG ReleaseContext(SCARDCONTEXT context) override;
    LONG ListReaders(SCARDCONTEXT context, const char* groups, char* readers,
                     DWORD* readersLen) override;
    LONG GetStatusChange(SCARDCONTEXT context, DWORD timeoutMs, pcsc::ReaderState* states,
                         DWORD count) override;
    LONG Cancel(SCARDCONTEXT context) override;
    LONG Connect(SCARDCONTEXT context, const char* reader, DWORD shareMode,
                 DWORD preferredProtocols, SCARDHANDLE* card, DWORD* activeProtocol) override;
    LONG Reconnect(SCARDHANDLE card, DWORD shareMode, DWORD preferredProtocols,
                   DWORD initialization, DWORD* activeProtocol) override;
    LONG Disconnect(SCARDHANDLE card, DWORD disposition) override;
    LONG Status(SCARDHANDLE card, char* readerNames, DWORD* readerLen, DWORD* state,
                DWORD* protocol, BYTE* atr, DWORD* atrLen) override;
    LONG BeginTransaction(SCARDHANDLE card) override;
    LONG EndTransaction(SCARDHANDLE card, DWORD disposition) override;
    LONG Transmit(SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci, const BYTE* send,
                  DWORD sendLen, SCARD_IO_REQUEST* recvPci, BYTE* recv, DWORD* recvLen) override;
    LONG Control(SCARDHANDLE card, DWORD controlCode, const void* in, DWORD inLen, void* out,
                 DWORD outLen, DWORD* returned) override;
    LONG GetAttrib(SCARDHANDLE card, DWORD attrId, BYTE* attr, DWORD* attrLen) override;

  private:
    struct TableReader {
        std::string name;
        DWORD eventState = 0;
        std::vector<uint8_t> atr;
        LONG queryResult = SCARD_S_SUCCESS;
    };

    mutable std::mutex mutex;
    std::condition_variable changed;  // a call was made, blocked, or cancelled

    std::map<PcscCall, std::deque<Answer>> queued;
    std::map<PcscCall, Answer> defaults;
    std::vector<TableReader> table;
    bool compareStates = false;
    LONG unchangedAnswer = SCARD_E_TIMEOUT;
    std::vector<PcscCallRecord> calls;

    std::set<SCARDCONTEXT> liveContexts;
    // Contexts of a stopped service, with their answer.
    std::map<SCARDCONTEXT, LONG> staleContexts;
    std::set<SCARDHANDLE> liveCards;
    SCARDCONTEXT nextContext = kFirstContext;
    SCARDHANDLE nextCard = kFirstCard;
    std::map<SCARDCONTEXT, unsigned> cancels;  // Cancel calls per context
    int blockedCalls = 0;

    // Records a call and notifies waiters; answers its index in `calls`.
    std::size_t Record(PcscCallRecord record);
    // Takes the next queued answer of `kind`, or nullopt. `keep` leaves it queued.
    std::optional<Answer> TakeQueued(PcscCall kind, bool keep = false);
    // The answer for an unscripted call on `handle`: the default, or
    // SCARD_E_INVALID_HANDLE when the handle is not live.
    Answer Unscripted(PcscCall kind, bool handleLive) const;
    LONG Finish(std::size_t index, LONG result);
    // A stopped service's answer for a call on `context`, if it is one of its.
    std::optional<LONG> StaleAnswer(SCARDCONTEXT context) const;

    LONG ListFromTable(char* readers, DWORD* readersLen) const;
    LONG StateFromTable(pcsc::ReaderState* states, DWORD count) const;
};
