// In-process figures on the hermetic PC/SC bench: a whole initialization of each
// token model through the card layer, pcsc-lite, pcscd, the virtual reader and
// the token simulator (for KT-521 also on a context held across runs, as a
// station's reader holds one), beside its floor (the same commands replayed with bare
// PC/SC calls on the same reader, plus the card's pauses); and one presence-poll
// tick of the main window beside one bare state query.
//
//   ktinit_run_bench --rows=FILE [benchmark flags]
//
// Besides the usual benchmark output, FILE receives one tab-separated line per
// figure: name, value, goal, met.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Bench.h"
#include "CardPassword.h"
#include "RecordingPCSC.h"
#include "VeltraCard.h"
#include "VtEmis521Card.h"

namespace {

using bench::kReaderA0;
using bench::kReaderA1;

// Test equipment only: the simulated tokens accept this administrative password.
constexpr char kPassword[] = "27182818";
constexpr uint8_t kPinTries = TryCounterByte(7);
constexpr uint8_t kPukTries = 0x33;

// What a run sent, in order, and after how many commands the script paused.
struct Recording {
    std::vector<std::vector<uint8_t>> commands;
    std::vector<std::size_t> pausesAfter;
    std::vector<int> pauseMs;
};

// The model's class with its pauses noted, for the recording pass only.
template <typename Rdr>
class PauseNoting : public Rdr {
  public:
    PauseNoting(kbench::RecordingPCSC& api, Recording& recording)
        : Rdr(api), api(api), recording(recording) {}

  protected:
    void Pause(int milliseconds) override {
        recording.pausesAfter.push_back(api.Commands().size());
        recording.pauseMs.push_back(milliseconds);
        Rdr::Pause(milliseconds);
    }

  private:
    kbench::RecordingPCSC& api;
    Recording& recording;
};

// One initialization as the main window runs it, from the creation of the
// object to its end. Throws when the card work fails.
template <typename Rdr>
void Initialize(Rdr& rdr, const char* reader) {
    rdr.OnProgress = [](int) { return true; };
    rdr.SetName(reader);
    rdr.SetExclusive(false);
    rdr.SetUserInfo(1, "Bench Token");
    rdr.SetPIN("5a7b1c9d", kPinTries);
    rdr.SetPUK("31415926", kPukTries);
    rdr.SetCardPassword(*CardPassword::FromText(kPassword));
    if (!rdr.ConnectMyCard()) {
        throw std::runtime_error("connect failed: " + rdr.ErrorStr());
    }
    rdr.BeginExclusive();
    rdr.Emis();
    rdr.EndExclusive();
}

template <typename Rdr>
Recording Record(const char* reader) {
    Recording recording;
    kbench::RecordingPCSC api;
    {
        PauseNoting<Rdr> rdr(api, recording);
        Initialize(rdr, reader);
    }
    recording.commands = api.Commands();
    return recording;
}

// The floor of a run: connect, transaction, the recorded commands as bare
// round trips with the pauses where the script made them, end, disconnect.
void Replay(SCARDCONTEXT context, const char* reader, const Recording& recording) {
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    LONG rc = SCardConnect(context, reader, SCARD_SHARE_SHARED,
                           SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol);
    if (rc != SCARD_S_SUCCESS) {
        throw bench::PcscError("SCardConnect", rc);
    }
    const SCARD_IO_REQUEST* pci = protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    rc = SCardBeginTransaction(card);
    std::size_t nextPause = 0;
    std::array<uint8_t, 258> answer{};
    for (std::size_t i = 0; rc == SCARD_S_SUCCESS && i < recording.commands.size(); ++i) {
        const std::vector<uint8_t>& command = recording.commands[i];
        DWORD answerLen = answer.size();
        rc = SCardTransmit(card, pci, command.data(), command.size(), nullptr, answer.data(),
                           &answerLen);
        while (nextPause < recording.pausesAfter.size() &&
               recording.pausesAfter[nextPause] == i + 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(recording.pauseMs[nextPause]));
            ++nextPause;
        }
    }
    SCardEndTransaction(card, SCARD_LEAVE_CARD);
    SCardDisconnect(card, SCARD_LEAVE_CARD);
    if (rc != SCARD_S_SUCCESS) {
        throw bench::PcscError("SCardTransmit", rc);
    }
}

struct Model {
    const char* reader;
    std::optional<Recording> recording;
};
Model model521{kReaderA0.name, std::nullopt};
Model model522{kReaderA1.name, std::nullopt};

template <typename Rdr>
void BM_Run(benchmark::State& state, Model* model) {
    try {
        for (auto _ : state) {
            Rdr rdr;
            Initialize(rdr, model->reader);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    if (model->recording) {
        state.counters["commands"] = static_cast<double>(model->recording->commands.size());
    }
}

// A run on a context its caller holds across runs, as a station's reader has it.
template <typename Rdr>
void BM_RunOnHeldContext(benchmark::State& state, Model* model) {
    try {
        bench::PcscContext context;
        for (auto _ : state) {
            Rdr rdr(pcsc::RealPCSC(), context.Get());
            Initialize(rdr, model->reader);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void BM_Floor(benchmark::State& state, Model* model) {
    try {
        bench::PcscContext context;
        for (auto _ : state) {
            Replay(context.Get(), model->reader, *model->recording);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

// The floor with a context of its own per run, as the card object has: shows how
// much of the gap between run and floor the context accounts for.
void BM_FloorOwnContext(benchmark::State& state, Model* model) {
    try {
        for (auto _ : state) {
            bench::PcscContext context;
            Replay(context.Get(), model->reader, *model->recording);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

// The main window's poll: a card object (its own context), one state query, release.
void BM_PollTick(benchmark::State& state) {
    std::array<uint8_t, 36> atr{};
    for (auto _ : state) {
        int atrSize = 0;
        TVeltraCard card;
        card.GetReaderState(kReaderA0.name, atr.data(), atrSize);
        benchmark::DoNotOptimize(atrSize);
    }
}

void BM_BareStateQuery(benchmark::State& state) {
    bench::PcscContext context;
    for (auto _ : state) {
        SCARD_READERSTATE reader{};
        reader.szReader = kReaderA0.name;
        reader.dwCurrentState = SCARD_STATE_UNAWARE;
        LONG rc = SCardGetStatusChange(context.Get(), 0, &reader, 1);
        benchmark::DoNotOptimize(rc);
    }
}

// Where the time of a run goes: `runs` runs through the recording interface, the
// mean time per run in each kind of PC/SC call and outside them.
template <typename Rdr>
void PrintBreakdown(const char* title, const char* reader, int runs) {
    kbench::RecordingPCSC api;
    std::chrono::nanoseconds total{0};
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        {
            Rdr rdr(api);
            Initialize(rdr, reader);
        }
        total += std::chrono::steady_clock::now() - start;
    }
    const auto perRun = [runs](std::chrono::nanoseconds t) {
        return std::chrono::duration<double, std::micro>(t).count() / runs;
    };
    std::printf("where the time of a %s run goes (mean of %d runs):\n", title, runs);
    std::chrono::nanoseconds inCalls{0};
    for (const auto& [name, time] : api.CallTimes()) {
        std::printf("  %-24s %5.1f calls %9.1f us\n", name.c_str(),
                    static_cast<double>(time.calls) / runs, perRun(time.spent));
        inCalls += time.spent;
    }
    std::printf("  %-24s %15.1f us\n  %-24s %15.1f us\n", "outside PC/SC calls",
                perRun(total - inCalls), "whole run", perRun(total));
}

// Medians of the repetitions, in seconds, by benchmark name.
class MedianCollector : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" &&
                !run.error_occurred) {
                medians[run.run_name.function_name] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
};

void Register() {
    // Run and floor are compared by their medians; run.sh interleaves the
    // repetitions of all benchmarks at random so that a slow spell of the shared
    // machine does not fall on one side only.
    constexpr int kRepetitions = 12;
    benchmark::RegisterBenchmark("run/KT-521", BM_Run<TVtEmis507Rdr>, &model521)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(0.2)
        ->Repetitions(kRepetitions);
    benchmark::RegisterBenchmark("run-held-context/KT-521", BM_RunOnHeldContext<TVtEmis507Rdr>,
                                 &model521)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(0.2)
        ->Repetitions(kRepetitions);
    benchmark::RegisterBenchmark("floor/KT-521", BM_Floor, &model521)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(0.2)
        ->Repetitions(kRepetitions);
    benchmark::RegisterBenchmark("floor+context/KT-521", BM_FloorOwnContext, &model521)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(0.2)
        ->Repetitions(kRepetitions);
    benchmark::RegisterBenchmark("run/KT-522", BM_Run<TVtEmis522Rdr>, &model522)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3)
        ->Repetitions(kRepetitions);
    benchmark::RegisterBenchmark("floor/KT-522", BM_Floor, &model522)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3)
        ->Repetitions(kRepetitions);
    benchmark::RegisterBenchmark("poll-tick", BM_PollTick)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime()
        ->Repetitions(kRepetitions);
    benchmark::RegisterBenchmark("bare-state-query", BM_BareStateQuery)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime()
        ->Repetitions(kRepetitions);
}

void WriteRows(const std::string& path, const std::map<std::string, double>& medians) {
    std::ofstream out(path, std::ios::app);
    const auto row = [&](const std::string& figure, const std::string& value,
                         const std::string& goal, const std::string& met) {
        out << figure << '\t' << value << '\t' << goal << '\t' << met << '\n';
    };
    const auto fixed = [](double value, const char* format) {
        std::array<char, 64> text{};
        std::snprintf(text.data(), text.size(), format, value);
        return std::string(text.data());
    };
    const auto get = [&](const std::string& name) -> std::optional<double> {
        auto found = medians.find(name);
        return found == medians.end() ? std::nullopt : std::optional<double>(found->second);
    };
    for (const char* model : {"KT-521", "KT-522"}) {
        const auto run = get(std::string("run/") + model);
        const auto floor = get(std::string("floor/") + model);
        if (!run && !floor) {
            continue;  // left out by --benchmark_filter
        }
        if (!run || !floor) {
            row(std::string("run / floor, ") + model, "failed", "<= 1.10", "no");
            continue;
        }
        row(std::string("run ") + model + " (median)", fixed(*run * 1e3, "%.2f ms"), "", "");
        row(std::string("floor ") + model + " (median)", fixed(*floor * 1e3, "%.2f ms"), "", "");
        if (const auto own = get(std::string("floor+context/") + model)) {
            row(std::string("floor ") + model + " + own context per run (median)",
                fixed(*own * 1e3, "%.2f ms"), "", "");
        }
        const auto held = get(std::string("run-held-context/") + model);
        if (held) {
            row(std::string("run ") + model + " on a held context (median)",
                fixed(*held * 1e3, "%.2f ms"), "", "");
        }
        // The goal holds for a run on a held context, as a station makes its
        // runs; a run on a context of its own (the window, init) is shown beside.
        const double ratio = *run / *floor;
        row(std::string("run / floor, ") + model + (held ? ", own context" : ""),
            fixed(ratio, "%.3f"), held ? "" : "<= 1.10",
            held            ? ""
            : ratio <= 1.10 ? "yes"
                            : "no");
        if (held) {
            const double heldRatio = *held / *floor;
            row(std::string("run on a held context / floor, ") + model, fixed(heldRatio, "%.3f"),
                "<= 1.10", heldRatio <= 1.10 ? "yes" : "no");
        }
    }
    if (const auto tick = get("poll-tick")) {
        row("poll tick (context, query, release)", fixed(*tick * 1e6, "%.1f us"), "", "");
    }
    if (const auto query = get("bare-state-query")) {
        row("bare state query", fixed(*query * 1e6, "%.1f us"), "", "");
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string rowsPath;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rows=", 7) == 0) {
            rowsPath = argv[i] + 7;
        } else {
            args.push_back(argv[i]);
        }
    }
    int benchArgc = static_cast<int>(args.size());
    benchmark::Initialize(&benchArgc, args.data());
    if (benchmark::ReportUnrecognizedArguments(benchArgc, args.data())) {
        return 2;
    }
    try {
        bench::Pcscd pcscd(bench::ConfigDir(bench::kReadersOne));
        const std::vector<std::string> password{"--card-password", kPassword};
        bench::TokenSim kt521({kReaderA0.port, "kt521", true, password});
        bench::TokenSim kt522({kReaderA1.port, "kt522", true, password});
        if (!bench::WaitForCard(kReaderA0.name, true) ||
            !bench::WaitForCard(kReaderA1.name, true)) {
            std::fprintf(stderr, "the simulated tokens did not show up\n");
            return 1;
        }
        model521.recording = Record<TVtEmis507Rdr>(model521.reader);
        model522.recording = Record<TVtEmis522Rdr>(model522.reader);

        Register();
        MedianCollector reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
        if (!rowsPath.empty()) {
            WriteRows(rowsPath, reporter.medians);
        }
        PrintBreakdown<TVtEmis507Rdr>("KT-521", model521.reader, 50);
        PrintBreakdown<TVtEmis522Rdr>("KT-522", model522.reader, 3);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ktinit_run_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
