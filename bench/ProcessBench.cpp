// Figures of the whole program on the hermetic PC/SC bench, with a simulated
// KT-521 token in the selected reader and Qt's offscreen platform:
//  - start-up: from starting the process to the end of its first evaluation of
//    the selected reader (KTINIT_BENCH_STARTUP=1 makes ktinit report it and end);
//  - idle: CPU time of the window over a 10 s window with the token present, from
//    /proc/<pid>/stat (utime + stime) and, finer, the threads' schedstat;
//  - peak resident memory of the idle window (VmHWM).
//
//   ktinit_process_bench --rows=FILE
//
// FILE receives one tab-separated line per figure: name, value, goal, met.
#include <poll.h>
#include <signal.h>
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
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Bench.h"

namespace {

using bench::kReaderA0;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr int kStartupRuns = 15;
constexpr auto kIdleSettle = std::chrono::seconds(2);
constexpr auto kIdleWindow = std::chrono::seconds(10);

// One line from the child's standard output, or nothing when it does not come
// within `timeout`.
std::optional<std::string> ReadLine(int fd, std::chrono::milliseconds timeout) {
    std::string line;
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 1))) <= 0) {
            continue;
        }
        char c = 0;
        if (read(fd, &c, 1) != 1) {
            return std::nullopt;
        }
        if (c == '\n') {
            return line;
        }
        line += c;
    }
    return std::nullopt;
}

struct Startup {
    double outsideMs;  // process start (fork) to the report read
    double insideMs;   // program initialization to the end of the first evaluation
};

Startup MeasureStartup(const std::string& ktinit) {
    const auto start = Clock::now();
    bench::ChildProcess::Io io;
    io.pipeStdout = true;
    bench::ChildProcess child({ktinit}, io);
    const std::string prefix = "first-evaluation-ms ";
    for (;;) {
        const std::optional<std::string> line =
            ReadLine(child.StdoutFd(), std::chrono::milliseconds(10000));
        if (!line) {
            throw std::runtime_error("ktinit did not report its first evaluation");
        }
        if (line->rfind(prefix, 0) == 0) {
            const double outside = Ms(Clock::now() - start).count();
            const double inside = std::stod(line->substr(prefix.size()));
            if (!child.WaitForExit(std::chrono::milliseconds(5000))) {
                child.Terminate(std::chrono::milliseconds(1000));
            }
            return {outside, inside};
        }
    }
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// utime + stime of the whole process, in clock ticks.
long long CpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold blanks: the fields after it follow the last ')'.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long long utime = 0;
    long long stime = 0;
    // Field 3 (state) is the first here; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) {
            utime = std::stoll(field);
        } else if (i == 15) {
            stime = std::stoll(field);
        }
    }
    return utime + stime;
}

// Nanoseconds on a CPU, summed over the process's live threads.
long long CpuNanoseconds(pid_t pid) {
    long long sum = 0;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream in(task.path() / "schedstat");
        long long ns = 0;
        if (in >> ns) {
            sum += ns;
        }
    }
    return sum;
}

// A "Name:   value kB" line of /proc/<pid>/status, in kB.
long StatusKb(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(name + ":", 0) == 0) {
            return std::stol(line.substr(name.size() + 1));
        }
    }
    throw std::runtime_error("no " + name + " in /proc/<pid>/status");
}

std::string Fixed(double value, const char* format) {
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), format, value);
    return std::string(text.data());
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
        const std::string ktinit = KTBENCH_KTINIT;
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        bench::Pcscd pcscd(bench::ConfigDir(bench::kReadersOne));
        bench::TokenSim token(kReaderA0.port, "kt521");
        if (!bench::WaitForCard(kReaderA0.name, true)) {
            throw std::runtime_error("the simulated token did not show up");
        }

        // Start-up; the first run warms the caches and is not counted.
        setenv("KTINIT_BENCH_STARTUP", "1", 1);
        MeasureStartup(ktinit);
        std::vector<double> outside;
        std::vector<double> inside;
        for (int i = 0; i < kStartupRuns; ++i) {
            const Startup s = MeasureStartup(ktinit);
            outside.push_back(s.outsideMs);
            inside.push_back(s.insideMs);
        }
        unsetenv("KTINIT_BENCH_STARTUP");
        std::cout << "start-up, process start to end of first evaluation (ms):";
        for (double v : outside) {
            std::cout << ' ' << Fixed(v, "%.1f");
        }
        std::cout << "\nof which from program initialization (ms):";
        for (double v : inside) {
            std::cout << ' ' << Fixed(v, "%.1f");
        }
        std::cout << std::endl;

        // Idle window with the token present.
        bench::ChildProcess window({ktinit}, {});
        std::this_thread::sleep_for(kIdleSettle);
        if (!window.Running()) {
            throw std::runtime_error("ktinit ended during the idle measurement");
        }
        const long long ticks0 = CpuTicks(window.Pid());
        const long long ns0 = CpuNanoseconds(window.Pid());
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(kIdleWindow);
        const long long ticks1 = CpuTicks(window.Pid());
        const long long ns1 = CpuNanoseconds(window.Pid());
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const long hwmKb = StatusKb(window.Pid(), "VmHWM");
        const long rssKb = StatusKb(window.Pid(), "VmRSS");
        const long threads = StatusKb(window.Pid(), "Threads");
        window.Terminate(std::chrono::milliseconds(2000));

        const double tickPercent =
            100.0 * static_cast<double>(ticks1 - ticks0) / sysconf(_SC_CLK_TCK) / wall;
        const double nsPercent = 100.0 * static_cast<double>(ns1 - ns0) / 1e9 / wall;
        std::cout << "idle: " << (ticks1 - ticks0) << " clock ticks, "
                  << Fixed((ns1 - ns0) / 1e6, "%.1f") << " ms on CPU (schedstat) in "
                  << Fixed(wall, "%.2f") << " s; " << threads << " threads; VmRSS " << rssKb
                  << " kB, VmHWM " << hwmKb << " kB" << std::endl;

        const double startup = Median(outside);
        const double idle = std::max(tickPercent, nsPercent);
        const double peakMb = hwmKb / 1024.0;
        std::ofstream out(rowsPath.empty() ? "/dev/stdout" : rowsPath, std::ios::app);
        out << "start-up to first evaluation (median of " << kStartupRuns << ")\t"
            << Fixed(startup, "%.1f ms") << "\t<= 250 ms\t" << (startup <= 250 ? "yes" : "no")
            << '\n';
        out << "  of which after program initialization (median)\t"
            << Fixed(Median(inside), "%.1f ms") << "\t\t\n";
        out << "idle CPU, token present, 10 s (stat ticks / schedstat)\t"
            << Fixed(tickPercent, "%.2f") << " / " << Fixed(nsPercent, "%.3f") << " %\t<= 0.5 %\t"
            << (idle <= 0.5 ? "yes" : "no") << '\n';
        out << "peak resident memory, idle window (VmHWM)\t" << Fixed(peakMb, "%.1f MB")
            << "\t<= 40 MB\t" << (peakMb <= 40 ? "yes" : "no") << '\n';
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ktinit_process_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
