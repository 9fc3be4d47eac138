#pragma once
// The start-up measurement of the benchmarks (bench/). Builds with
// KTINIT_BENCH=ON compile it in: there, with KTINIT_BENCH_STARTUP=1, the end of
// the first evaluation of the selected reader prints the milliseconds since the
// program was loaded and ends the program. Every other build has an empty call.

#ifdef KTINIT_STARTUP_MEASURE
void ReportFirstEvaluation();
#else
inline void ReportFirstEvaluation() {}
#endif
