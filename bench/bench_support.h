#pragma once

// Timing and peak-memory readings shared by the benchmark programs.
#include <chrono>
#include <fstream>
#include <functional>
#include <string>

namespace mivra::bench {

using Clock = std::chrono::steady_clock;

// Wall-clock seconds of one run of `work`.
inline double secondsOf(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Starts the peak-memory count afresh (Linux: "5" to clear_refs resets VmHWM to the current RSS).
inline void resetPeakRss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Peak resident memory (VmHWM) since the last reset, in kB; -1 when it cannot be read.
inline long peakRssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

}  // namespace mivra::bench
