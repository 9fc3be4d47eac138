// The audit records' chain: how the writers link each record to the one
// before, what verification finds in a file tampered with, and what the
// journal's copies find in a file rewritten whole.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "AuditFile.h"
#include "AuditTrail.h"
#include "ChainCheck.h"
#include "FakeJournal.h"
#include "JournalCopies.h"
#include "ReceivedJournal.h"
#include "RecordChain.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Lines = std::vector<std::string>;

// Fixed, so that two calls of Sample with the same n give equal records: the test that compares a
// trail with a file to one without would see different links if the id were drawn anew on each
// call.
constexpr char kRunId[] = "0123456789abcdef0123456789abcdef";

// Reads the bytes as they are, so a last line without its newline stays recognizable. A file that
// cannot be opened gives an empty string, not an error.
std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Whether the last line ended in a newline is lost here: "a\nb" and "a\nb\n" both give two lines.
// Cases about a torn end therefore cut the text, not the lines.
Lines SplitLines(const std::string& text) {
    Lines lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string Joined(const Lines& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// The number goes into the reader's name and the serial's last byte. That byte wraps at 256, so in
// a longer run serials repeat (n = 0 and n = 256) while the names still differ.
TokenRecord Sample(int n) {
    TokenRecord record;
    record.reader = "Reader " + std::to_string(n);
    record.model = 522;
    record.outcome = RecordOutcome::Initialized;
    record.serial = Serial{0x10, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(n)};
    record.pinTries = 7;
    record.label = "Label";
    record.station = "station-3";
    record.runId = kRunId;
    return record;
}

ChainCheck Check(const std::string& text) {
    std::istringstream in(text);
    return CheckChain(in);
}

// Lets a failed comparison print a word instead of an enum's number. The "?" is reached only by a
// value outside the enumerators.
const char* VerdictName(ChainCheck::Verdict verdict) {
    switch (verdict) {
        case ChainCheck::Verdict::Intact:
            return "intact";
        case ChainCheck::Verdict::Broken:
            return "broken";
        case ChainCheck::Verdict::TornLast:
            return "torn";
    }
    return "?";
}

// Each test gets a new folder and a new journal. The trails made by Trail all report to that one
// journal, so its entries stand in the order in which the records were made, whichever trail made
// them.
class ChainTest : public testing::Test {
  protected:
    // Without a file the trail chains its records by itself. The callback drops its text, so a
    // test notices trouble only in the file, the journal or the returned links.
    AuditTrail Trail(std::optional<AuditFile> file) {
        return AuditTrail(journal, std::move(file), {"operator", "station-3"},
                          [](const std::string&) {});
    }

    // `count` records, numbered from `first`, appended to `name` by one writer.
    fs::path Write(const std::string& name, int first, int count) {
        const fs::path path = dir / name;
        // The trail lives only for this call: a second Write to the same name acts like a
        // restarted program, which has to continue the chain that the file holds.
        AuditTrail trail = Trail(AuditFile::Open(path.string()));
        for (int n = first; n < first + count; ++n) {
            trail.Record(Sample(n));
        }
        return path;
    }

    TempFolder folder{"ktinit-chain"};
    // Initialized from folder, so it must stay declared after it.
    const fs::path dir = folder.Path();
    FakeJournal journal;
};

// Gives the first field of that name. A missing one gives nullopt, which equals no string, so a
// comparison with an expected value fails instead of passing unnoticed.
std::optional<std::string> Field(const std::vector<JournalField>& entry, const std::string& name) {
    for (const JournalField& field : entry) {
        if (field.name == name) {
            return field.value;
        }
    }
    return std::nullopt;
}

// Several writers of one file, one after the other and interleaved, as runs
// of the program across restarts and at once: one chain, whose seq and prev
// the journal's entries repeat.
TEST_F(ChainTest, WritersOfOneFileKeepOneChainThatTheJournalRepeats) {
    const fs::path path = Write("audit.jsonl", 0, 3);
    {
        AuditTrail first = Trail(AuditFile::Open(path.string()));
        // Both are open before either writes, so what a writer saw on opening is soon out of date:
        // each record must link to the file's end as it is at that moment.
        AuditTrail second = Trail(AuditFile::Open(path.string()));
        for (int n = 3; n < 9; ++n) {
            // Odd n goes to the second writer, even n to the first. The three records already
            // there make n = 3 the fourth, with seq 4.
            const ChainLink link = (n % 2 == 0 ? first : second).Record(Sample(n));
            EXPECT_EQ(link.seq, n + 1);
        }
    }
    const Lines lines = SplitLines(ReadFile(path));
    ASSERT_EQ(lines.size(), 9u);
    const ChainCheck check = Check(Joined(lines));
    EXPECT_EQ(check.verdict, ChainCheck::Verdict::Intact) << check.line << ": " << check.what;
    EXPECT_EQ(check.records, 9);
    EXPECT_EQ(Json::parse(lines[0])["prev"], kFirstPrev);
    ASSERT_EQ(journal.entries.size(), 9u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Json record = Json::parse(lines[i]);
        EXPECT_EQ(record["seq"], i + 1);
        EXPECT_EQ(Field(journal.entries[i], "KTINIT_SEQ"), std::to_string(i + 1));
        EXPECT_EQ(Field(journal.entries[i], "KTINIT_PREV"), record["prev"]);
    }
}

// Without a file the run's records chain the same way, from 1: the same
// records give the same links with or without the file.
TEST_F(ChainTest, WithoutFileTheRunsRecordsChainFromOne) {
    AuditTrail withFile = Trail(AuditFile::Open((dir / "audit.jsonl").string()));
    AuditTrail withoutFile = Trail(std::nullopt);
    for (int n = 0; n < 4; ++n) {
        const ChainLink filed = withFile.Record(Sample(n));
        const ChainLink unfiled = withoutFile.Record(Sample(n));
        EXPECT_EQ(unfiled.seq, n + 1);
        // A record's prev depends on those before it, so n = 3 is what compares records 0 to 2. At
        // n = 0 there is nothing before, and both must start from the same value.
        EXPECT_EQ(unfiled.prev, filed.prev) << n;
    }
}

// A crash in a write leaves a torn last line: the next writer cuts it off
// and links to the last whole record.
TEST_F(ChainTest, TornLineLeftByACrashIsCutBeforeTheNextRecord) {
    const fs::path path = Write("audit.jsonl", 0, 2);
    const std::string whole = ReadFile(path);
    { std::ofstream(path, std::ios::app | std::ios::binary) << "{\"schema\":1,\"ti"; }
    EXPECT_EQ(Check(ReadFile(path)).verdict, ChainCheck::Verdict::TornLast);
    Write("audit.jsonl", 2, 1);
    const std::string after = ReadFile(path);
    // A prefix test: the cut may take the torn tail only, and the two whole records must stay byte
    // for byte.
    EXPECT_EQ(after.rfind(whole, 0), 0u);
    const ChainCheck check = Check(after);
    EXPECT_EQ(check.verdict, ChainCheck::Verdict::Intact) << check.line << ": " << check.what;
    EXPECT_EQ(check.records, 3);
}

TEST_F(ChainTest, ThousandRecordsVerifyIntact) {
    const fs::path path = Write("audit.jsonl", 0, 1000);
    const ChainCheck check = Check(ReadFile(path));
    EXPECT_EQ(check.verdict, ChainCheck::Verdict::Intact) << check.line << ": " << check.what;
    EXPECT_EQ(check.records, 1000);
}

// Each tampering found at the line it touched; a torn last line told as
// such, not as tampering.
TEST_F(ChainTest, TamperingIsFoundAtItsLine) {
    const Lines original = SplitLines(ReadFile(Write("audit.jsonl", 0, 6)));
    ASSERT_EQ(original.size(), 6u);
    struct Case {
        const char* name;
        std::function<std::string(Lines)> tamper;
        ChainCheck::Verdict verdict;
        // Counted from 1; 0 when nothing is wrong.
        int64_t line;
    };
    const std::vector<Case> cases = {
        {"edit a field",
         [](Lines lines) {
             Json record = Json::parse(lines[2]);
             record["outcome"] = "failed";
             lines[2] = record.dump();
             return Joined(lines);
         },
         ChainCheck::Verdict::Broken, 3},
        {"edit a field and its seq",
         [](Lines lines) {
             Json record = Json::parse(lines[2]);
             record["seq"] = 30;
             lines[2] = record.dump();
             return Joined(lines);
         },
         ChainCheck::Verdict::Broken, 3},
        {"delete a line",
         [](Lines lines) {
             lines.erase(lines.begin() + 2);
             return Joined(lines);
         },
         ChainCheck::Verdict::Broken, 3},
        {"delete the first line",
         [](Lines lines) {
             // The file now starts with seq 2: a first line is not accepted as the chain's start
             // just because it comes first.
             lines.erase(lines.begin());
             return Joined(lines);
         },
         ChainCheck::Verdict::Broken, 1},
        {"insert a copied line",
         [](Lines lines) {
             lines.insert(lines.begin() + 3, lines[1]);
             return Joined(lines);
         },
         ChainCheck::Verdict::Broken, 4},
        {"swap two lines",
         [](Lines lines) {
             std::swap(lines[3], lines[4]);
             return Joined(lines);
         },
         ChainCheck::Verdict::Broken, 4},
        {"a line that is no record",
         [](Lines lines) {
             // Valid JSON, but without seq or prev. Lines follow it, so it cannot pass for a torn
             // end.
             lines[1] = "{\"schema\":1}";
             return Joined(lines);
         },
         ChainCheck::Verdict::Broken, 2},
        {"cut the last line",
         [](Lines lines) {
             const std::string text = Joined(lines);
             return text.substr(0, text.size() - 20);
         },
         ChainCheck::Verdict::TornLast, 6},
        {"a torn last line after an edit",
         [](Lines lines) {
             // The same length, so only the content differs. The search is case-sensitive and
             // finds the value, not the key "label". With the final newline cut off as well, the
             // edit must win over the torn end.
             lines[0].replace(lines[0].find("Label"), 5, "Lapel");
             const std::string text = Joined(lines);
             return text.substr(0, text.size() - 1);
         },
         ChainCheck::Verdict::Broken, 1},
        {"intact", [](Lines lines) { return Joined(lines); }, ChainCheck::Verdict::Intact, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // tamper takes its lines by value, so each case starts from the untouched file.
        const ChainCheck check = Check(c.tamper(original));
        EXPECT_STREQ(VerdictName(check.verdict), VerdictName(c.verdict)) << check.what;
        EXPECT_EQ(check.line, c.line) << check.what;
    }
}

void WriteJournalFiles(const std::vector<std::vector<JournalField>>& entries,
                       const fs::path& folder) {
    std::vector<received_journal::Entry> exported;
    for (const std::vector<JournalField>& entry : entries) {
        // The reference holds only until the next emplace_back, so the entry is filled within this
        // pass.
        received_journal::Entry& fields = exported.emplace_back();
        for (const JournalField& field : entry) {
            fields.emplace_back(field.name, field.value);
        }
    }
    received_journal::Write(exported, folder);
}

// A file rewritten whole, its chain computed anew, verifies intact by itself;
// the copies in the journal find each rewrite at its line.
TEST_F(ChainTest, JournalCopiesFindAFileRewrittenWhole) {
    const fs::path path = Write("audit.jsonl", 0, 5);
    // Exported before any rewriting, so the copies hold the five original records.
    WriteJournalFiles(journal.entries, dir / "journal");
    const JournalCopies copies = ReadJournalCopies((dir / "journal").string());
    ASSERT_EQ(copies.size(), 5u);

    // Writes the five samples to a new file, each after `edit`, without the one numbered
    // `skipped`; -1 leaves none out.
    const auto rewritten = [this](const std::string& name,
                                  const std::function<void(int, TokenRecord&)>& edit, int skipped) {
        // A journal of its own: the rewriting leaves no trace in the fixture's.
        FakeJournal unsent;
        AuditTrail trail(unsent, AuditFile::Open((dir / name).string()), {"operator", "station-3"},
                         [](const std::string&) {});
        for (int n = 0; n < 5; ++n) {
            TokenRecord record = Sample(n);
            edit(n, record);
            // The skipped record uses up no seq: without n = 2, the record for n = 3 gets seq 3
            // and the new chain has no gap.
            if (n != skipped) {
                trail.Record(record);
            }
        }
        return ReadFile(dir / name);
    };
    struct Case {
        const char* name;
        std::string text;
        // The first line that differs from the copies, or nothing when they agree. With the last
        // record left out the file has four lines and the mismatch is at 5, one past its end.
        std::optional<int64_t> line;
    };
    const auto none = [](int, TokenRecord&) {};
    const std::vector<Case> cases = {
        {"intact", ReadFile(path), std::nullopt},
        {"an outcome changed",
         rewritten(
             "edited.jsonl",
             [](int n, TokenRecord& record) {
                 if (n == 1) {
                     record.outcome = RecordOutcome::Failed;
                 }
             },
             -1),
         2},
        {"a record left out", rewritten("removed.jsonl", none, 2), 3},
        {"the last record left out", rewritten("cut.jsonl", none, 4), 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Shows that the chain alone finds nothing, so a mismatch below comes from the copies.
        EXPECT_EQ(Check(c.text).verdict, ChainCheck::Verdict::Intact);
        std::istringstream in(c.text);
        const std::optional<JournalMismatch> mismatch = CompareWithJournal(in, copies);
        EXPECT_EQ(mismatch ? std::optional(mismatch->line) : std::nullopt, c.line)
            << (mismatch ? mismatch->what : "");
    }
}

}  // namespace
