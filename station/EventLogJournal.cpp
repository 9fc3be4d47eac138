/*
 * Turns a record's journal fields into one Windows event and hands it to the event log through a
 * replaceable API. The source handle is opened once in the constructor, checked before each send
 * and closed in the destructor. Send lets EventReportOf choose type, id and strings, converts the
 * strings to wide text, and leaves the call itself to the API object.
 */
#include "EventLogJournal.h"

#include <algorithm>
#include <cerrno>

#include "EventMessages.h"
#include "WindowsText.h"

static_assert(KTINIT_TOKEN_RECORD == kTokenRecordEventId,
              "EventMessages.mc and EventRecord.h name the same message");

namespace {

// The event log takes no insertion string longer than this.
constexpr std::size_t kMaxInsertion = 31839;

class Win32EventLog : public EventLogApi {
  public:
    HANDLE Register(const wchar_t* source) override {
        return RegisterEventSourceW(nullptr, source);
    }
    bool Report(HANDLE source, WORD type, DWORD id,
                const std::vector<std::wstring>& strings) override {
        // These pointers borrow the buffers of `strings`, so the vector must stay unchanged until
        // ReportEventW returns.
        std::vector<const wchar_t*> pointers;
        pointers.reserve(strings.size());
        for (const std::wstring& text : strings) {
            pointers.push_back(text.c_str());
        }
        return ReportEventW(source, type, 0, id, nullptr, static_cast<WORD>(pointers.size()), 0,
                            pointers.data(), nullptr) != FALSE;
    }
    void Deregister(HANDLE source) override { DeregisterEventSource(source); }
};

}  // namespace

EventLogApi& SystemEventLogApi() {
    static Win32EventLog api;
    return api;
}

Journal& SystemJournal() {
    // The constructor's default argument creates the API object first, so it still exists when
    // this journal's destructor deregisters the source at exit.
    static EventLogJournal journal;
    return journal;
}

WORD EventTypeOf(EventType type) {
    switch (type) {
        case EventType::Error:
            return EVENTLOG_ERROR_TYPE;
        case EventType::Warning:
            return EVENTLOG_WARNING_TYPE;
        case EventType::Information:
            return EVENTLOG_INFORMATION_TYPE;
    }
    // Reached only by a value outside the enumerators.
    return EVENTLOG_INFORMATION_TYPE;
}

EventLogJournal::EventLogJournal(EventLogApi& api) : api(api), source(api.Register(kEventSource)) {}

EventLogJournal::~EventLogJournal() {
    if (source != nullptr) {
        api.Deregister(source);
    }
}

bool EventLogJournal::Present() {
    return source != nullptr;
}

int EventLogJournal::Send(const std::vector<JournalField>& fields) {
    if (source == nullptr) {
        return -EIO;
    }
    const EventReport report = EventReportOf(fields);
    std::vector<std::wstring> strings;
    strings.reserve(report.strings.size());
    for (const std::string& text : report.strings) {
        std::wstring wide = WideFromUtf8(text);
        // Cuts rather than refuses: a text of 40000 wide characters is reported as its first
        // 31839.
        wide.resize(std::min(wide.size(), kMaxInsertion));
        strings.push_back(std::move(wide));
    }
    return api.Report(source, EventTypeOf(report.type), report.id, strings) ? 0 : -EIO;
}
