// Token records reported to the Windows event log: through a recording seam
// (Wine's event log keeps nothing), the type by outcome, the message's id and
// the record's fields as insertion strings; and once through the real calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EventLogJournal.h"
#include "EventRecord.h"
#include "Record.h"
#include "WindowsText.h"

namespace {

// One Report call as it arrived, with its own copy of the strings so that tests can look at them
// after Send has returned.
struct Reported {
    WORD type = 0;
    DWORD id = 0;
    std::vector<std::wstring> strings;
};

// Takes the place of the Windows calls: it hands out one fixed handle, checks that the later calls
// bring the same one back, and keeps the reports in the order they came.
class RecordingEventLog : public EventLogApi {
  public:
    HANDLE Register(const wchar_t* name) override {
        source = name;
        return kHandle;
    }
    bool Report(HANDLE handle, WORD type, DWORD id,
                const std::vector<std::wstring>& strings) override {
        EXPECT_EQ(handle, kHandle);
        reports.push_back({type, id, strings});
        return true;
    }
    void Deregister(HANDLE handle) override {
        EXPECT_EQ(handle, kHandle);
        ++deregistered;
    }

    // Windows never sees this value; it only has to be non-null and recognisable when it comes
    // back.
    static inline const HANDLE kHandle = reinterpret_cast<HANDLE>(0x4B54);
    std::wstring source;
    std::vector<Reported> reports;
    int deregistered = 0;
};

// The tests vary the outcome and leave the rest fixed, because the expected strings below are
// written out from these values. No error is set here: the first test expects that slot to be
// empty, and the second fills it in itself.
TokenRecord Sample(RecordOutcome outcome) {
    TokenRecord record;
    record.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1714555800125));
    record.reader = "Зчитувач 01";
    record.model = 521;
    record.serial = Serial{0x05, 0x21, 0, 0, 0, 0, 0, 0x60};
    record.outcome = outcome;
    record.label = "KT521";
    record.station = "station-1";
    record.runId = "0123456789abcdef0123456789abcdef";
    record.seq = 7;
    record.prev = "sha256:00";
    return record;
}

TEST(EventLogWindowsTest, EachRecordIsOneEventTypedByItsOutcome) {
    // A token left partly initialized ranks above one that failed outright, while a refusal or a
    // skip is no more than information.
    const struct {
        RecordOutcome outcome;
        WORD type;
    } cases[] = {
        {RecordOutcome::PartlyInitialized, EVENTLOG_ERROR_TYPE},
        {RecordOutcome::Failed, EVENTLOG_WARNING_TYPE},
        {RecordOutcome::Refused, EVENTLOG_INFORMATION_TYPE},
        {RecordOutcome::Skipped, EVENTLOG_INFORMATION_TYPE},
        {RecordOutcome::Initialized, EVENTLOG_INFORMATION_TYPE},
    };
    // The log stands outside the block so that it outlives the journal: the block's end destroys
    // the journal, and only then is the count of deregistrations read.
    RecordingEventLog log;
    {
        EventLogJournal journal(log);
        EXPECT_EQ(log.source, L"ktinit-cli");
        EXPECT_TRUE(journal.Present());
        for (const auto& c : cases) {
            EXPECT_EQ(journal.Send(JournalFields(Sample(c.outcome), {"оператор", "host-1"})), 0);
        }
    }
    EXPECT_EQ(log.deregistered, 1);
    // This has to stop the test when it fails, since the loop uses the index of a case to reach
    // its report.
    ASSERT_EQ(log.reports.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Reported& report = log.reports[i];
        EXPECT_EQ(report.type, cases[i].type);
        EXPECT_EQ(report.id, kTokenRecordEventId);
        ASSERT_EQ(report.strings.size(), EventFieldOrder().size());
        // The human line first; the fields in their slots, in UTF-16.
        EXPECT_EQ(report.strings[0].rfind(L"Зчитувач 01: ", 0), 0u);
        // The slots are fixed positions counted from 0, whereas a message table counts its
        // insertions from 1, so strings[3] is %4 there. Moving a field in the order means changing
        // both.
        EXPECT_EQ(report.strings[3], L"Зчитувач 01");
        EXPECT_EQ(report.strings[5], L"0521000000000060");
        EXPECT_EQ(report.strings[21], L"оператор");
        EXPECT_EQ(report.strings[22], L"host-1");
        EXPECT_EQ(report.strings[7], L"") << "no error: an empty string";
    }
}

// The message the event viewer and Get-WinEvent show, from the message table
// built into the program: each field after its name.
TEST(EventLogWindowsTest, TheMessageFileNamesEachInsertionString) {
    // Declared before the journal and therefore destroyed after it, as the journal still hands its
    // handle back when it goes.
    RecordingEventLog log;
    EventLogJournal journal(log);
    TokenRecord record = Sample(RecordOutcome::Failed);
    record.error = "немає відповіді";
    ASSERT_EQ(journal.Send(JournalFields(record, {"оператор", "host-1"})), 0);
    ASSERT_EQ(log.reports.size(), 1u);
    // FORMAT_MESSAGE_ARGUMENT_ARRAY takes pointer-sized values instead of a va_list. These point
    // into the strings held by log.reports, so nothing may be reported between here and the
    // formatting.
    std::vector<DWORD_PTR> arguments;
    for (const std::wstring& text : log.reports[0].strings) {
        arguments.push_back(reinterpret_cast<DWORD_PTR>(text.c_str()));
    }
    wchar_t* formatted = nullptr;
    // With ALLOCATE_BUFFER the function stores a pointer to memory of its own, hence the cast of
    // the pointer's address and the LocalFree below. The null module name means the running test
    // program, so the message table must be linked into that too.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
            FORMAT_MESSAGE_ARGUMENT_ARRAY,
        GetModuleHandleW(nullptr), log.reports[0].id, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
        reinterpret_cast<wchar_t*>(&formatted), 0, reinterpret_cast<va_list*>(arguments.data()));
    ASSERT_NE(length, 0u) << "FormatMessageW: " << GetLastError();
    const std::wstring message(formatted, length);
    LocalFree(formatted);
    EXPECT_EQ(message.rfind(log.reports[0].strings[0], 0), 0u) << "the human line first";
    // The line breaks on both sides make each value match whole, so a cut or lengthened one is not
    // found. message_id is left open at the end: only its name is checked.
    for (const wchar_t* line :
         {L"\r\nreader: Зчитувач 01\r\n", L"\r\nserial: 0521000000000060\r\n",
          L"\r\noutcome: failed\r\n", L"\r\nerror: немає відповіді\r\n", L"\r\nuser: оператор\r\n",
          L"\r\nhost: host-1\r\n", L"\r\nmessage_id: "}) {
        EXPECT_NE(message.find(line), std::wstring::npos) << Utf8FromWide(line);
    }
}

// Wine's event log keeps nothing: this only shows that the calls are made
// as Windows takes them and none fails.
TEST(EventLogWindowsTest, TheRealEventLogTakesARecord) {
    // Built without a recording log, the journal goes to Windows itself.
    EventLogJournal journal;
    ASSERT_TRUE(journal.Present()) << "RegisterEventSourceW: " << GetLastError();
    EXPECT_EQ(journal.Send(JournalFields(Sample(RecordOutcome::Initialized), {"user", "host"})), 0)
        << "ReportEventW: " << GetLastError();
}

}  // namespace
