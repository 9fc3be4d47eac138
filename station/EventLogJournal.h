#pragma once
// The audit's journal on Windows: each token record reported to the event
// log under the source "ktinit-cli" (EventReportOf gives the event's type,
// id and insertion strings). The calls to the event log go through
// EventLogApi, so that a test sees what would be reported: Wine's event log
// keeps nothing.

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "EventRecord.h"
#include "Journal.h"

inline constexpr wchar_t kEventSource[] = L"ktinit-cli";

class EventLogApi {
  public:
    virtual ~EventLogApi() = default;
    // RegisterEventSourceW on this machine; null when it fails.
    virtual HANDLE Register(const wchar_t* source) = 0;
    // ReportEventW with no category, user SID or data; whether it succeeded.
    virtual bool Report(HANDLE source, WORD type, DWORD id,
                        const std::vector<std::wstring>& strings) = 0;
    virtual void Deregister(HANDLE source) = 0;
};

// The real event log.
EventLogApi& SystemEventLogApi();

class EventLogJournal : public Journal {
  public:
    explicit EventLogJournal(EventLogApi& api = SystemEventLogApi());
    ~EventLogJournal() override;
    EventLogJournal(const EventLogJournal&) = delete;
    EventLogJournal& operator=(const EventLogJournal&) = delete;

    // Whether the event source could be opened.
    bool Present() override;
    // One event; 0, or -EIO when the event log refused it.
    int Send(const std::vector<JournalField>& fields) override;

  private:
    EventLogApi& api;
    HANDLE source;
};

// The event type ReportEventW takes for `type`.
WORD EventTypeOf(EventType type);
