#include "StartupMeasure.h"

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {
// Taken while the program is being initialized, before main runs.
const std::chrono::steady_clock::time_point kProgramStart = std::chrono::steady_clock::now();
}  // namespace

void ReportFirstEvaluation() {
    // Read once: every later evaluation returns at the first test.
    static bool pending = [] {
        const char* enabled = std::getenv("KTINIT_BENCH_STARTUP");
        return enabled != nullptr && std::string_view(enabled) == "1";
    }();
    if (!pending) {
        return;
    }
    pending = false;
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - kProgramStart;
    std::printf("first-evaluation-ms %.3f\n", elapsed.count());
    std::fflush(stdout);
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}
