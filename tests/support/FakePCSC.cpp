/*
 * Plays the smart-card service in memory from scripted answers, a table of readers and sets of
 * live handles. Calls follow one path: log the arguments with Record, pick an answer, apply its
 * effects and store the result with Finish. A queued answer comes first, taken in order for its
 * kind of call; next comes the reader table, for listing and status changes; last come the
 * per-kind defaults, which a dead handle turns into an invalid-handle error. One mutex guards all
 * of this state, and one condition variable serves both the blocked status call and the tests that
 * wait for calls to arrive.
 */
#include "FakePCSC.h"

#include <algorithm>
#include <cstring>

namespace {

// Goes by the string's length, not by a terminator, so the NULs inside a multi-string survive.
std::vector<uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// Copies at most `capacity` bytes of `bytes` to `out`; answers how many.
DWORD CopyBounded(const std::vector<uint8_t>& bytes, void* out, DWORD capacity) {
    // The minimum is taken before narrowing, so the cast cannot lose bits: the result never
    // exceeds `capacity`. Five bytes into a capacity of 3 copy 3, with no error.
    const auto n = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), capacity));
    if (out != nullptr && n != 0) {
        std::memcpy(out, bytes.data(), n);
    }
    // A null buffer gives 0, not the size needed. Callers that answer size queries must therefore
    // put in the full size themselves, as Status and GetAttrib do.
    return out != nullptr ? n : 0;
}

// Fills one reader-state record with an event state and ATR, never beyond
// its ATR array.
void FillState(pcsc::ReaderState& state, DWORD eventState, const std::vector<uint8_t>& atr,
               std::optional<DWORD> cbAtr) {
    state.dwEventState = eventState;
    CopyBounded(atr, state.rgbAtr, sizeof(state.rgbAtr));
    // Without an override the length is that of the whole ATR, even if the array above took fewer
    // bytes. Array bytes beyond the copied ones keep what the caller had there.
    state.cbAtr = cbAtr.value_or(static_cast<DWORD>(atr.size()));
}

}  // namespace

FakePCSC::FakePCSC() {
    // The first two defaults apply only where the reader table has no say: listing with an empty
    // table, and the status of a reader that is not in it. The third makes each unscripted command
    // on a live card succeed with status word 90 00.
    defaults[PcscCall::ListReaders].result = SCARD_E_NO_READERS_AVAILABLE;
    defaults[PcscCall::GetStatusChange].result = SCARD_E_UNKNOWN_READER;
    defaults[PcscCall::Transmit].bytes = {0x90, 0x00};
}

// --- Scripting -----------------------------------------------------------------

void FakePCSC::Queue(PcscCall kind, Answer answer) {
    // The other Queue helpers build their answer without the lock and pass it here, the one place
    // that takes it. Answers of one kind are used first in, first out; the order between different
    // kinds is not kept or checked.
    std::lock_guard lock(mutex);
    queued[kind].push_back(std::move(answer));
}

void FakePCSC::QueueResult(PcscCall kind, LONG result) {
    Answer answer;
    answer.result = result;
    Queue(kind, std::move(answer));
}

void FakePCSC::QueueEstablish(LONG result, SCARDCONTEXT context) {
    Answer answer;
    answer.result = result;
    // The handle is set even for a failing result, so EstablishContext then writes it to the
    // caller as well, but does not make it live.
    answer.handle = context;
    Queue(PcscCall::EstablishContext, std::move(answer));
}

void FakePCSC::QueueListReaders(LONG result, std::string multiString,
                                std::optional<DWORD> reportedLength) {
    Answer answer;
    answer.result = result;
    answer.bytes = Bytes(multiString);
    // Replaces only the length written back to the caller, not the bytes copied, so an answer can
    // report a size that does not match its data.
    answer.length = reportedLength;
    Queue(PcscCall::ListReaders, std::move(answer));
}

void FakePCSC::QueueListFetch(std::string multiString) {
    Answer answer;
    answer.bytes = Bytes(multiString);
    // One entry serves the usual pair of calls. For the 3 bytes "A\0\0", a size query reports 3
    // and leaves the entry queued; the fill that follows takes it. A fill with room for 2 also
    // uses it up, but gets "insufficient buffer" and the length 3.
    answer.servesFill = true;
    Queue(PcscCall::ListReaders, std::move(answer));
}

void FakePCSC::QueueStatusChange(LONG result, DWORD eventState, std::vector<uint8_t> atr,
                                 std::optional<DWORD> cbAtr) {
    Answer answer;
    answer.result = result;
    answer.state = eventState;
    answer.bytes = std::move(atr);
    answer.length = cbAtr;
    Queue(PcscCall::GetStatusChange, std::move(answer));
}

void FakePCSC::QueueStatusChangeUntilCancel() {
    Answer answer;
    answer.untilCancel = true;
    Queue(PcscCall::GetStatusChange, std::move(answer));
}

void FakePCSC::QueueConnect(LONG result, std::optional<SCARDHANDLE> card, DWORD protocol) {
    Answer answer;
    answer.result = result;
    // With no handle given, a successful Connect hands out the next number of its own, and a
    // failing one leaves the caller's handle untouched.
    answer.handle = card;
    answer.protocol = protocol;
    Queue(PcscCall::Connect, std::move(answer));
}

void FakePCSC::QueueReconnect(LONG result, DWORD protocol) {
    Answer answer;
    answer.result = result;
    answer.protocol = protocol;
    Queue(PcscCall::Reconnect, std::move(answer));
}

void FakePCSC::QueueStatus(LONG result, DWORD state, DWORD protocol, std::vector<uint8_t> atr,
                           std::string readerName) {
    Answer answer;
    answer.result = result;
    answer.state = state;
    answer.protocol = protocol;
    answer.bytes = std::move(atr);
    answer.readerName = std::move(readerName);
    Queue(PcscCall::Status, std::move(answer));
}

void FakePCSC::QueueBeginTransaction(LONG result) {
    QueueResult(PcscCall::BeginTransaction, result);
}

void FakePCSC::QueueTransmit(LONG result, std::vector<uint8_t> response,
                             std::optional<DWORD> receivedLength) {
    Answer answer;
    answer.result = result;
    answer.bytes = std::move(response);
    answer.length = receivedLength;
    Queue(PcscCall::Transmit, std::move(answer));
}

void FakePCSC::QueueControl(LONG result, std::vector<uint8_t> output) {
    Answer answer;
    answer.result = result;
    answer.bytes = std::move(output);
    Queue(PcscCall::Control, std::move(answer));
}

void FakePCSC::QueueGetAttrib(LONG result, std::vector<uint8_t> value) {
    Answer answer;
    answer.result = result;
    answer.bytes = std::move(value);
    Queue(PcscCall::GetAttrib, std::move(answer));
}

void FakePCSC::SetDefault(PcscCall kind, Answer answer) {
    std::lock_guard lock(mutex);
    // Replaces the whole answer, so bytes or lengths of the earlier default do not carry over.
    defaults[kind] = std::move(answer);
}

std::size_t FakePCSC::UnusedAnswers() const {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (const auto& [kind, answers] : queued) {
        // Kinds whose answers were all taken keep an empty queue in the map and add nothing here.
        n += answers.size();
    }
    return n;
}

void FakePCSC::StopService(LONG answer) {
    std::lock_guard lock(mutex);
    // Only contexts live at this moment go stale; one established later works normally. The
    // contexts stay in the live set, and card handles are not marked, so calls that take a card go
    // on answering as before.
    for (const SCARDCONTEXT context : liveContexts) {
        staleContexts[context] = answer;
    }
}

// --- Reader table ----------------------------------------------------------------

void FakePCSC::SetReader(const std::string& name, DWORD eventState, std::vector<uint8_t> atr,
                         LONG queryResult) {
    std::lock_guard lock(mutex);
    auto it = std::find_if(table.begin(), table.end(),
                           [&](const TableReader& r) { return r.name == name; });
    if (it == table.end()) {
        TableReader added;
        added.name = name;
        // insert returns an iterator to the new entry, so the assignments below serve both a new
        // and a known reader. A known reader keeps its place, and with it its position in the
        // reader list.
        it = table.insert(table.end(), std::move(added));
    }
    it->eventState = eventState;
    it->atr = std::move(atr);
    it->queryResult = queryResult;
}

void FakePCSC::CompareReaderStates(LONG unchanged) {
    std::lock_guard lock(mutex);
    // From here on, a status query answered from the table succeeds only if some state differs
    // from what the caller passed in, and otherwise gives `unchanged`. Before this call each
    // reader's own query result decides.
    compareStates = true;
    unchangedAnswer = unchanged;
}

void FakePCSC::RemoveReader(const std::string& name) {
    std::lock_guard lock(mutex);
    std::erase_if(table, [&](const TableReader& r) { return r.name == name; });
}

// --- Inspection ------------------------------------------------------------------

std::vector<PcscCallRecord> FakePCSC::Calls() const {
    std::lock_guard lock(mutex);
    // Returns a copy made under the lock, so the caller can walk it while other threads go on
    // recording.
    return calls;
}

std::vector<PcscCallRecord> FakePCSC::Calls(PcscCall kind) const {
    std::lock_guard lock(mutex);
    std::vector<PcscCallRecord> matching;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(matching),
                 [kind](const PcscCallRecord& r) { return r.kind == kind; });
    return matching;
}

std::size_t FakePCSC::CountOf(PcscCall kind) const {
    return Calls(kind).size();
}

std::vector<std::string> FakePCSC::Transcript() const {
    std::vector<std::string> lines;
    // Takes no lock of its own: Calls() locks the mutex, and holding it here as well would lock it
    // twice on one thread. CountOf and SentApdus rely on the same rule.
    for (const PcscCallRecord& r : Calls()) {
        lines.push_back(r.ToString());
    }
    return lines;
}

std::vector<std::string> FakePCSC::SentApdus() const {
    std::vector<std::string> apdus;
    for (const PcscCallRecord& r : Calls(PcscCall::Transmit)) {
        apdus.push_back(HexBytes(r.sent));
    }
    return apdus;
}

void FakePCSC::ClearCalls() {
    std::lock_guard lock(mutex);
    calls.clear();
}

bool FakePCSC::WaitForBlockedCall(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    // The blocked call notes its cancel count and raises blockedCalls under one hold of the lock.
    // Once this returns true, a successful Cancel on that context is therefore sure to count as a
    // new one and wake it.
    return changed.wait_for(lock, limit, [this] { return blockedCalls > 0; });
}

bool FakePCSC::WaitForCalls(PcscCall kind, std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    // Counts the whole log, not just calls made after the wait began, so it returns at once if
    // enough are there already. A status call that blocks until cancelled is counted from its
    // start, before its result is known.
    return changed.wait_for(lock, limit, [&] {
        return static_cast<std::size_t>(std::count_if(
                   calls.begin(), calls.end(),
                   [kind](const PcscCallRecord& r) { return r.kind == kind; })) >= count;
    });
}

// Each name ends in a NUL and one more NUL ends the list: {"A", "BC"} becomes "A\0BC\0\0", 6
// bytes. No names give a single NUL.
std::string FakePCSC::MultiString(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& name : names) {
        list += name;
        list += '\0';
    }
    list += '\0';
    return names.empty() ? std::string(1, '\0') : list;
}

// --- Helpers (called with the mutex held) ---------------------------------------

std::size_t FakePCSC::Record(PcscCallRecord record) {
    // Calls are logged before they are answered, so those that fail, or block, show up too. The
    // caller gets an index rather than a reference because a blocked call gives up the lock, and
    // records added meanwhile may move the vector's storage.
    calls.push_back(std::move(record));
    changed.notify_all();
    return calls.size() - 1;
}

std::optional<FakePCSC::Answer> FakePCSC::TakeQueued(PcscCall kind, bool keep) {
    auto it = queued.find(kind);
    if (it == queued.end() || it->second.empty()) {
        return std::nullopt;
    }
    // Copied, not moved, because with `keep` the entry stays at the front and must be whole for
    // the next call. An empty result means nothing is scripted, and the caller falls back to the
    // table or the defaults.
    Answer answer = it->second.front();
    if (!keep) {
        it->second.pop_front();
    }
    return answer;
}

FakePCSC::Answer FakePCSC::Unscripted(PcscCall kind, bool handleLive) const {
    // A dead handle overrides any default, also one set by a test. Queued answers never come
    // through here, so a script can make a call succeed on a handle that was never opened.
    if (!handleLive) {
        Answer invalid;
        invalid.result = SCARD_E_INVALID_HANDLE;
        return invalid;
    }
    auto it = defaults.find(kind);
    return it != defaults.end() ? it->second : Answer{};
}

LONG FakePCSC::Finish(std::size_t index, LONG result) {
    calls[index].result = result;
    return result;
}

std::optional<LONG> FakePCSC::StaleAnswer(SCARDCONTEXT context) const {
    const auto it = staleContexts.find(context);
    return it != staleContexts.end() ? std::optional<LONG>(it->second) : std::nullopt;
}

LONG FakePCSC::ListFromTable(char* readers, DWORD* readersLen) const {
    std::vector<std::string> names;
    for (const TableReader& r : table) {
        names.push_back(r.name);
    }
    const std::string list = MultiString(names);
    const auto size = static_cast<DWORD>(list.size());
    // A null buffer asks for the size only. With the one reader "R1" the list takes 4 bytes; a
    // buffer of 3 gets nothing copied, the length 4 and "insufficient buffer". The length pointer
    // must not be null, which ListReaders checks beforehand.
    if (readers != nullptr) {
        if (*readersLen < size) {
            *readersLen = size;
            return SCARD_E_INSUFFICIENT_BUFFER;
        }
        std::memcpy(readers, list.data(), size);
    }
    *readersLen = size;
    return SCARD_S_SUCCESS;
}

// Answers at once from the table and never waits, whatever timeout the caller gave.
LONG FakePCSC::StateFromTable(pcsc::ReaderState* states, DWORD count) const {
    LONG result = SCARD_S_SUCCESS;
    bool anyChange = false;
    for (DWORD i = 0; i < count; ++i) {
        pcsc::ReaderState& state = states[i];
        const std::string name = state.szReader != nullptr ? state.szReader : "";
        if (name == kPnPReader) {
            // The service keeps the reader count in the upper 16 bits and
            // answers at once when the caller's count is out of date.
            const auto readerCount = static_cast<DWORD>(table.size());
            // With one reader in the table and a current state of 0, the event state becomes
            // 0x00010002: count 1 above, the changed flag below. Passing that value back matches,
            // as the shift drops the flag, and counts as no change.
            if ((state.dwCurrentState >> 16) != readerCount) {
                state.dwEventState = (readerCount << 16) | SCARD_STATE_CHANGED;
                anyChange = true;
            } else {
                state.dwEventState = state.dwCurrentState;
                result = result == SCARD_S_SUCCESS ? SCARD_E_TIMEOUT : result;
            }
            continue;
        }
        auto it = std::find_if(table.begin(), table.end(),
                               [&](const TableReader& r) { return r.name == name; });
        LONG readerResult;
        if (it != table.end()) {
            FillState(state, it->eventState, it->atr, std::nullopt);
            readerResult = it->queryResult;
            constexpr DWORD kChanged = SCARD_STATE_CHANGED;
            // The changed flag is left out on both sides, so a caller may pass the last event
            // state back as it came. Table state 0x20 against a current 0x10 differs and yields
            // 0x22; passing 0x22 next time compares as equal.
            if (compareStates &&
                (it->eventState & ~kChanged) != (state.dwCurrentState & ~kChanged)) {
                state.dwEventState |= kChanged;
                anyChange = true;
            }
        } else {
            // The context was already found live by GetStatusChange, hence `true`: a reader
            // missing from the table gets the default answer, not an invalid handle.
            const Answer unknown = Unscripted(PcscCall::GetStatusChange, true);
            FillState(state, unknown.state, unknown.bytes, unknown.length);
            readerResult = unknown.result;
        }
        // The first real error sticks, whatever later readers say. A timeout gives way to a later
        // reader's failure, but a reader that succeeds does not clear it.
        if (result == SCARD_S_SUCCESS || result == SCARD_E_TIMEOUT) {
            result = readerResult != SCARD_S_SUCCESS ? readerResult : result;
        }
    }
    // Here a change outweighs a timeout: if the reader count is current but one reader's state
    // differs, the call succeeds. Real errors skip this step and are returned as they are.
    if (compareStates && (result == SCARD_S_SUCCESS || result == SCARD_E_TIMEOUT)) {
        return anyChange ? SCARD_S_SUCCESS : unchangedAnswer;
    }
    return result;
}

// --- pcsc::WinPCSC -------------------------------------------------------------------

LONG FakePCSC::EstablishContext(DWORD scope, SCARDCONTEXT* context) {
    std::lock_guard lock(mutex);
    PcscCallRecord r;
    r.kind = PcscCall::EstablishContext;
    r.scope = scope;
    const std::size_t index = Record(std::move(r));

    const Answer a = TakeQueued(PcscCall::EstablishContext)
                         .value_or(Unscripted(PcscCall::EstablishContext, true));
    if (a.handle) {
        *context = *a.handle;
    } else if (a.result == SCARD_S_SUCCESS) {
        *context = nextContext++;
    }
    // Dropping the stale mark matters when a script hands out a handle value that StopService had
    // marked: established anew, it must work again.
    if (a.result == SCARD_S_SUCCESS) {
        liveContexts.insert(*context);
        staleContexts.erase(*context);
    }
    return Finish(index, a.result);
}

LONG FakePCSC::ReleaseContext(SCARDCONTEXT context) {
    std::lock_guard lock(mutex);
    PcscCallRecord r;
    r.kind = PcscCall::ReleaseContext;
    r.context = context;
    const std::size_t index = Record(std::move(r));

    // Staleness is not looked at, so a context can still be released after StopService. Cards
    // opened through it stay live, because no link between a card and its context is kept.
    const Answer a =
        TakeQueued(PcscCall::ReleaseContext)
            .value_or(Unscripted(PcscCall::ReleaseContext, liveContexts.contains(context)));
    if (a.result == SCARD_S_SUCCESS) {
        liveContexts.erase(context);
        staleContexts.erase(context);
    }
    return Finish(index, a.result);
}

LONG FakePCSC::ListReaders(SCARDCONTEXT context, const char* groups, char* readers,
                           DWORD* readersLen) {
    std::lock_guard lock(mutex);
    PcscCallRecord r;
    r.kind = PcscCall::ListReaders;
    r.context = context;
    if (groups != nullptr) {
        r.groups = groups;
    }
    r.bufferNull = readers == nullptr;
    if (readersLen != nullptr) {
        r.lengthIn = *readersLen;
        // Reads the caller's buffer before any answer overwrites it; the length check keeps a
        // zero-sized buffer from being read.
        if (readers != nullptr && *readersLen > 0) {
            r.firstByte = static_cast<uint8_t>(readers[0]);
        }
    }
    const std::size_t index = Record(std::move(r));
    // Comes before the queue, so a call on a stale context uses up no scripted answer.
    if (const std::optional<LONG> stale = StaleAnswer(context)) {
        return Finish(index, *stale);
    }
    if (readersLen == nullptr) {
        return Finish(index, SCARD_E_INVALID_PARAMETER);
    }

    const bool sizeQuery = readers == nullptr;
    // Only looks at the front entry, since whether it may be removed depends on the entry itself
    // and on whether this is a size query.
    std::optional<Answer> a = TakeQueued(PcscCall::ListReaders, /*keep=*/true);
    if (a) {
        // A two-call answer stays for the fill that follows a successful
        // size query.
        if (!(a->servesFill && sizeQuery && a->result == SCARD_S_SUCCESS)) {
            TakeQueued(PcscCall::ListReaders);
        }
    } else {
        const bool live = liveContexts.contains(context);
        if (live && !table.empty()) {
            return Finish(index, ListFromTable(readers, readersLen));
        }
        a = Unscripted(PcscCall::ListReaders, live);
    }

    const auto size = static_cast<DWORD>(a->bytes.size());
    if (sizeQuery) {
        *readersLen = a->length.value_or(size);
        return Finish(index, a->result);
    }
    // Only a two-call answer checks the room. Other answers are cut to fit the buffer and return
    // their own result.
    if (a->servesFill && *readersLen < size) {
        *readersLen = size;
        return Finish(index, SCARD_E_INSUFFICIENT_BUFFER);
    }
    const DWORD copied = CopyBounded(a->bytes, readers, *readersLen);
    *readersLen = a->length.value_or(copied);
    return Finish(index, a->result);
}

LONG FakePCSC::GetStatusChange(SCARDCONTEXT context, DWORD timeoutMs, pcsc::ReaderState* states,
                               DWORD count) {
    std::unique_lock lock(mutex);
    PcscCallRecord r;
    r.kind = PcscCall::GetStatusChange;
    r.context = context;
    r.timeoutMs = timeoutMs;
    // The states are logged as passed in; this must come first because the answer overwrites some
    // of the same fields.
    for (DWORD i = 0; i < count; ++i) {
        const pcsc::ReaderState& s = states[i];
        ReaderStateArg arg;
        if (s.szReader != nullptr) {
            arg.reader = s.szReader;
        }
        arg.currentState = s.dwCurrentState;
        arg.eventState = s.dwEventState;
        arg.cbAtr = s.cbAtr;
        arg.userData = s.pvUserData != nullptr;
        r.states.push_back(std::move(arg));
    }
    const std::size_t index = Record(std::move(r));
    if (const std::optional<LONG> stale = StaleAnswer(context)) {
        return Finish(index, *stale);
    }

    std::optional<Answer> a = TakeQueued(PcscCall::GetStatusChange);
    if (!a) {
        if (!liveContexts.contains(context)) {
            return Finish(index, SCARD_E_INVALID_HANDLE);
        }
        return Finish(index, StateFromTable(states, count));
    }
    if (a->untilCancel) {
        // Only a Cancel after this point ends the wait: with a count of 2 on entry, the next
        // successful one makes it 3. The wait gives up the lock, which lets Cancel in. Without a
        // Cancel, kBlockLimit ends the call with a timeout instead of hanging the test.
        const unsigned seen = cancels[context];
        ++blockedCalls;
        changed.notify_all();
        const bool cancelled =
            changed.wait_for(lock, kBlockLimit, [&] { return cancels[context] != seen; });
        --blockedCalls;
        return Finish(index, cancelled ? SCARD_E_CANCELLED : SCARD_E_TIMEOUT);
    }
    // A scripted answer describes the first reader only; further records keep the caller's values.
    if (count > 0) {
        FillState(states[0], a->state, a->bytes, a->length);
    }
    return Finish(index, a->result);
}

LONG FakePCSC::Cancel(SCARDCONTEXT context) {
    std::lock_guard lock(mutex);
    PcscCallRecord r;
    r.kind = PcscCall::Cancel;
    r.context = context;
    const std::size_t index = Record(std::move(r));
    if (const std::optional<LONG> stale = StaleAnswer(context)) {
        return Finish(index, *stale);
    }

    const Answer a = TakeQueued(PcscCall::Cancel)
                         .value_or(Unscripted(PcscCall::Cancel, liveContexts.contains(context)));
    // A scripted failure does not count as a cancel, so the blocked call goes on waiting. Counts
    // are kept per context, so waits on other contexts wake, see no change and sleep again.
    if (a.result == SCARD_S_SUCCESS) {
        ++cancels[context];
        changed.notify_all();
    }
    return Finish(index, a.result);
}

LONG FakePCSC::Connect(SCARDCONTEXT context, const char* reader, DWORD shareMode,
                       DWORD preferredProtocols, SCARDHANDLE* card, DWORD* activeProtocol) {
    std::lock_guard lock(mutex);
    PcscCallRecord r;
    r.kind = PcscCall::Connect;
    r.context = context;
    r.reader = reader != nullptr ? reader : "";
    r.shareMode = shareMode;
    r.protocols = preferredProtocols;
    const std::size_t index = Record(std::move(r));
    if (const std::optional<LONG> stale = StaleAnswer(context)) {
        return Finish(index, *stale);
    }

    const Answer a = TakeQueued(PcscCall::Connect)
                         .value_or(Unscripted(PcscCall::Connect, liveContexts.contains(context)));
    // A scripted handle is written whatever the result, but only success makes the card live and
    // reports a protocol.
    if (a.handle) {
        *card = *a.handle;
    } else if (a.result == SCARD_S_SUCCESS) {
        *card = nextCard++;
    }
    if (a.result == SCARD_S_SUCCESS) {
        liveCards.insert(*card);
        if (activeProtocol != nullptr) {
            *activeProtocol = a.protocol;
        }
    }
    return Finish(index, a.result);
}

LONG FakePCSC::Reconnect(SCARDHANDLE card, DWORD shareMode, DWORD preferredProtocols,
                         DWORD initialization, DWORD* activeProtocol) {
    std::lock_guard lock(mutex);
    PcscCallRecord r;
    r.kind = PcscCall::Reconnect;
    r.card = card;
    r.shareMode = shareMode;
    r.protocols = preferredProtocols;
    r.initialization = initialization;
    const std::size_t index = Record(std::move(r));

    const Answer a = TakeQueued(PcscCall::Reconnect)
                         .value_or(Unscripted(PcscCall::Reconnect, liveCards.contains(card)));
    if (a.result == SCARD_S_SUCCESS && activeProtocol != nullptr) {
        *activeProtocol = a.protocol;
    }
    return Finish(index, a.result);
}

LONG FakePCSC::Disconnect(SCARDHANDLE card, DWORD disposition) {
    std::lock_guard lock(mutex);
    PcscCallRecord r;
    r.kind = PcscCall::Disconnect;
    r.card = card;
    r.disposition = disposition;
    const std::size_t index = Record(std::move(r));

    const Answer a = TakeQueued(PcscCall::Disconnect)
                         .value_or(Unscripted(PcscCall::Disconnect, liveCards.contains(card)));
    // A failed disconnect leaves the card live. After a successful one, a second unscripted call
    // on the same handle gets "invalid handle".
    if (a.result == SCARD_S_SUCCESS) {
        liveCards.erase(card);
    }
    return Finish(index, a.result);
}

LONG FakePCSC::Status(SCARDHANDLE card, char* readerNames, DWORD* readerLen, DWORD* state,
                      DWORD* protocol, BYTE* atr, DWORD* atrLen) {
    std::lock_guard lock(mutex);
    PcscCallRecord r;
    r.kind = PcscCall::Status;
    r.card = card;
    r.bufferNull = readerNames == nullptr;
    if (readerLen != nullptr) {
        r.lengthIn = *readerLen;
    }
    if (atrLen != nullptr) {
        r.atrLengthIn = *atrLen;
    }
    const std::size_t index = Record(std::move(r));

    const Answer a = TakeQueued(PcscCall::Status)
                         .value_or(Unscripted(PcscCall::Status, liveCards.contains(card)));
    // On failure none of the output parameters are touched. On success the name goes out with two
    // NULs, and its full length is reported even if the buffer is null or smaller: "R1" gives 4.
    if (a.result == SCARD_S_SUCCESS) {
        std::vector<uint8_t> name = Bytes(a.readerName);
        name.push_back(0);
        name.push_back(0);
        if (readerLen != nullptr) {
            CopyBounded(name, readerNames, *readerLen);
            *readerLen = static_cast<DWORD>(name.size());
        }
        if (state != nullptr) {
            *state = a.state;
        }
        if (protocol != nullptr) {
            *protocol = a.protocol;
        }
        if (atrLen != nullptr) {
            // With a null buffer the full ATR size is reported, otherwise the number of bytes
            // copied; a scripted length overrides both.
            const DWORD copied = CopyBounded(a.bytes, atr, *atrLen);
            *atrLen =
                a.length.value_or(atr != nullptr ? copied : static_cast<DWORD>(a.bytes.size()));
        }
    }
    return Finish(index, a.result);
}

LONG FakePCSC::BeginTransaction(SCARDHANDLE card) {
    std::lock_guard lock(mutex);
    PcscCallRecord r;
    r.kind = PcscCall::BeginTransaction;
    r.card = card;
    const std::size_t index = Record(std::move(r));

    // No transaction state is kept: neither this call nor EndTransaction checks that begins and
    // ends pair up. Tests can see the pairing only in the call log.
    const Answer a =
        TakeQueued(PcscCall::BeginTransaction)
            .value_or(Unscripted(PcscCall::BeginTransaction, liveCards.contains(card)));
    return Finish(index, a.result);
}

LONG FakePCSC::EndTransaction(SCARDHANDLE card, DWORD disposition) {
    std::lock_guard lock(mutex);
    PcscCallRecord r;
    r.kind = PcscCall::EndTransaction;
    r.card = card;
    r.disposition = disposition;
    const std::size_t index = Record(std::move(r));

    const Answer a = TakeQueued(PcscCall::EndTransaction)
                         .value_or(Unscripted(PcscCall::EndTransaction, liveCards.contains(card)));
    return Finish(index, a.result);
}

LONG FakePCSC::Transmit(SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci, const BYTE* send,
                        DWORD sendLen, SCARD_IO_REQUEST* recvPci, BYTE* recv, DWORD* recvLen) {
    std::lock_guard lock(mutex);
    PcscCallRecord r;
    r.kind = PcscCall::Transmit;
    r.card = card;
    if (sendPci != nullptr) {
        r.pciProtocol = sendPci->dwProtocol;
        r.pciLength = sendPci->cbPciLength;
    }
    if (send != nullptr) {
        // Copies the command, so the log does not depend on the caller's buffer after the call.
        r.sent.assign(send, send + sendLen);
    }
    r.recvPciNull = recvPci == nullptr;
    r.bufferNull = recv == nullptr;
    if (recvLen != nullptr) {
        r.lengthIn = *recvLen;
    }
    const std::size_t index = Record(std::move(r));

    const Answer a = TakeQueued(PcscCall::Transmit)
                         .value_or(Unscripted(PcscCall::Transmit, liveCards.contains(card)));
    // On failure the response buffer and its length stay as the caller left them. On success a
    // short buffer gets as many bytes as fit, and that number is reported unless the script set
    // another.
    if (a.result == SCARD_S_SUCCESS && recvLen != nullptr) {
        const DWORD copied = CopyBounded(a.bytes, recv, *recvLen);
        *recvLen = a.length.value_or(copied);
    }
    return Finish(index, a.result);
}

LONG FakePCSC::Control(SCARDHANDLE card, DWORD controlCode, const void* in, DWORD inLen, void* out,
                       DWORD outLen, DWORD* returned) {
    std::lock_guard lock(mutex);
    PcscCallRecord r;
    r.kind = PcscCall::Control;
    r.card = card;
    r.code = controlCode;
    if (in != nullptr) {
        const auto* bytes = static_cast<const uint8_t*>(in);
        r.sent.assign(bytes, bytes + inLen);
    }
    r.bufferNull = out == nullptr;
    r.lengthIn = outLen;
    const std::size_t index = Record(std::move(r));

    const Answer a = TakeQueued(PcscCall::Control)
                         .value_or(Unscripted(PcscCall::Control, liveCards.contains(card)));
    if (a.result == SCARD_S_SUCCESS) {
        // `outLen` comes by value, so the count goes back through `returned` alone. A null output
        // buffer reports 0 here unless a length is scripted.
        const DWORD copied = CopyBounded(a.bytes, out, outLen);
        if (returned != nullptr) {
            *returned = a.length.value_or(copied);
        }
    }
    return Finish(index, a.result);
}

LONG FakePCSC::GetAttrib(SCARDHANDLE card, DWORD attrId, BYTE* attr, DWORD* attrLen) {
    std::lock_guard lock(mutex);
    PcscCallRecord r;
    r.kind = PcscCall::GetAttrib;
    r.card = card;
    r.code = attrId;
    r.bufferNull = attr == nullptr;
    if (attrLen != nullptr) {
        r.lengthIn = *attrLen;
    }
    const std::size_t index = Record(std::move(r));

    const Answer a = TakeQueued(PcscCall::GetAttrib)
                         .value_or(Unscripted(PcscCall::GetAttrib, liveCards.contains(card)));
    // A null buffer works as a size query: an attribute of 8 bytes reports 8 with nothing copied,
    // while a buffer of 5 gets 5 bytes and reports 5.
    if (a.result == SCARD_S_SUCCESS && attrLen != nullptr) {
        const DWORD copied = CopyBounded(a.bytes, attr, *attrLen);
        *attrLen = a.length.value_or(attr != nullptr ? copied : static_cast<DWORD>(a.bytes.size()));
    }
    return Finish(index, a.result);
}
