#pragma once

// Frame budgets that read the same on a busy machine: the work of one frame is the CPU time of the UI thread during
// it (time the thread waits or is preempted by other processes does not count), judged by its 99th percentile
// against an absolute goal and against the median of the same run.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"

namespace mivra::bench {

// CPU milliseconds the calling thread has used so far.
inline double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return 1e3 * double(t.tv_sec) + 1e-6 * double(t.tv_nsec);
}

// Wall-clock and UI-thread CPU milliseconds of a series of frames.
struct FrameTimes {
    std::vector<double> wallMs;
    std::vector<double> cpuMs;

    void time(const std::function<void()>& frame) {
        const auto start = Clock::now();
        const double cpu = threadCpuMs();
        frame();
        cpuMs.push_back(threadCpuMs() - cpu);
        wallMs.push_back(1e3 * std::chrono::duration<double>(Clock::now() - start).count());
    }
    void add(double wall, double cpu) {
        wallMs.push_back(wall);
        cpuMs.push_back(cpu);
    }
};

// The tail may be at most this many times the median.
constexpr double kMaxTailToMedian = 2.0;

// "<what>: UI-thread CPU p50 .. ms, p99 .. ms, p99/p50 ..; goal p99 under G ms and at most 2x p50: holds (wall
// clock p50 .. ms, p99 .. ms)". Returns whether the goal holds.
inline bool printFrameBudget(const std::string& what, const FrameTimes& t, double goalMs) {
    const double p50 = percentile(t.cpuMs, 0.5);
    const double p99 = percentile(t.cpuMs, 0.99);
    const double ratio = p50 > 0 ? p99 / p50 : 0.0;
    const bool underGoal = p99 < goalMs;
    const bool even = ratio <= kMaxTailToMedian;
    const char* verdict = underGoal && even ? "holds"
                          : underGoal       ? "misses: p99 above 2x p50"
                          : even            ? "misses: p99 over the goal"
                                            : "misses: p99 over the goal and above 2x p50";
    std::printf(
        "%s: UI-thread CPU p50 %.3f ms, p99 %.3f ms, p99/p50 %.2f; goal p99 under %.0f ms and at most %.0fx p50: %s "
        "(wall clock p50 %.3f ms, p99 %.3f ms)\n",
        what.c_str(), p50, p99, ratio, goalMs, kMaxTailToMedian, verdict, percentile(t.wallMs, 0.5),
        percentile(t.wallMs, 0.99));
    return underGoal && even;
}

// Turns of the event loop between frames (work done ahead while nothing is shown): no ratio to their median, which
// is near zero, only the absolute goal. "<what>: N turns, UI-thread CPU p50 .. ms, p99 .. ms, longest .. ms; goal p99
// under G ms: holds". Returns whether the goal holds.
inline bool printTurnBudget(const std::string& what, const FrameTimes& t, double goalMs) {
    const double p99 = percentile(t.cpuMs, 0.99);
    const bool holds = p99 < goalMs;
    std::printf("%s: %zu turns, UI-thread CPU p50 %.3f ms, p99 %.3f ms, longest %.3f ms; goal p99 under %.0f ms: %s\n",
                what.c_str(), t.cpuMs.size(), percentile(t.cpuMs, 0.5), p99, percentile(t.cpuMs, 1.0), goalMs,
                holds ? "holds" : "misses");
    return holds;
}

}  // namespace mivra::bench
