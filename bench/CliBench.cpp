// Figures of ktinit-cli on the hermetic PC/SC bench (four virtual readers,
// simulated tokens):
//  - several readers at once: the wall time of `init --all` on four KT-522 in
//    four readers over that of `init` on one; each reader runs in a thread of
//    its own, so the ratio is near 1 (its floor);
//  - the wall time of `init` on one KT-521, from starting the process to its
//    exit.
//
//   ktinit_cli_bench --rows=FILE
//
// FILE receives one tab-separated line per figure: name, value, goal, met.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Bench.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

// Bench values only.
constexpr char kPassword[] = "31415926";
constexpr char kPin[] = "Bench123";
constexpr int kRuns = 7;
constexpr std::array<bench::VirtualReader, 4> kReaders = {bench::kReaderA0, bench::kReaderA1,
                                                          bench::kReaderB0, bench::kReaderB1};

std::unique_ptr<bench::TokenSim> Token(std::size_t slot, const std::string& model) {
    char serial[17];
    std::snprintf(serial, sizeof serial, "0522BE0C%08zX", slot + 1);
    auto token = std::make_unique<bench::TokenSim>(bench::TokenSim::Options{
        kReaders[slot].port, model, true, {"--card-password", kPassword, "--serial", serial}});
    if (!bench::WaitForCard(kReaders[slot].name, true)) {
        throw std::runtime_error("a simulated token did not show up");
    }
    return token;
}

// Milliseconds from starting ktinit-cli with `args` to its exit; it must
// exit with 0.
double TimedRun(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {KTBENCH_KTINIT_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    bench::ChildProcess::Io io;
    io.outputFile = "/dev/null";
    const auto start = Clock::now();
    bench::ChildProcess program(argv, io);
    const std::optional<int> status = program.WaitForExit(std::chrono::seconds(60));
    const double ms = Ms(Clock::now() - start).count();
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        throw std::runtime_error("ktinit-cli did not initialize its tokens");
    }
    return ms;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string Fixed(double value, const char* format) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::vector<double> Repeat(const std::vector<std::string>& args) {
    TimedRun(args);  // warms the caches; not counted
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        times.push_back(TimedRun(args));
    }
    return times;
}

void Print(const char* what, const std::vector<double>& times) {
    std::cout << what << " (ms):";
    for (double t : times) {
        std::cout << ' ' << Fixed(t, "%.1f");
    }
    std::cout << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    std::string rowsPath;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rows=", 7) == 0) {
            rowsPath = argv[i] + 7;
        }
    }
    try {
        setenv("KTINIT_CARD_PASSWORD", kPassword, 1);
        char folder[] = "/tmp/ktinit-cli-bench-XXXXXX";
        if (::mkdtemp(folder) == nullptr) {
            throw std::runtime_error("no temporary folder");
        }
        const fs::path pinFile = fs::path(folder) / "pin";
        std::ofstream(pinFile) << kPin << '\n';
        const std::string pin = "file:" + pinFile.string();

        bench::Pcscd pcscd(bench::ConfigDir(bench::kReadersTwo));
        std::vector<std::unique_ptr<bench::TokenSim>> tokens;
        for (std::size_t slot = 0; slot < kReaders.size(); ++slot) {
            tokens.push_back(Token(slot, "kt522"));
        }
        const std::vector<double> one =
            Repeat({"init", "-r", kReaders[0].name, "--yes", "--pin", pin, "--json"});
        const std::vector<double> four = Repeat({"init", "--all", "--yes", "--pin", pin, "--json"});
        Print("1 x KT-522, init -r", one);
        Print("4 x KT-522, init --all", four);

        tokens[0].reset();
        bench::WaitForCard(kReaders[0].name, false);
        tokens[0] = Token(0, "kt521");
        const std::vector<double> kt521 =
            Repeat({"init", "-r", kReaders[0].name, "--yes", "--pin", pin, "--json"});
        Print("1 x KT-521, init -r", kt521);
        fs::remove_all(folder);

        const double ratio = Median(four) / Median(one);
        std::ofstream out(rowsPath.empty() ? "/dev/stdout" : rowsPath, std::ios::app);
        out << "ktinit-cli: 4 x KT-522 in 4 readers / 1 x KT-522 (medians of " << kRuns << ")\t"
            << Fixed(ratio, "%.2f") << " (" << Fixed(Median(four), "%.0f") << " / "
            << Fixed(Median(one), "%.0f") << " ms)\t<= 1.2\t" << (ratio <= 1.2 ? "yes" : "no")
            << '\n';
        out << "ktinit-cli: one KT-521, start to exit (median of " << kRuns << ")\t"
            << Fixed(Median(kt521), "%.0f ms") << "\t\t\n";
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ktinit_cli_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
