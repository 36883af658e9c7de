#pragma once

// Timing and peak-memory readings shared by the benchmark programs.
#include <QByteArray>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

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

// The value below which the fraction `p` of `values` lies.
inline double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// Log-like lines of `minLength` to `maxLength` characters, at least `size` bytes in all.
inline QByteArray textLines(qsizetype size, int minLength, int maxLength, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> length(minLength, maxLength);
    static const char words[] = "request status bytes worker latency user session token cache miss hit ";
    QByteArray out;
    out.reserve(size + maxLength);
    int n = 0;
    while (out.size() < size) {
        QByteArray line = "2026-12-16 02:15:" + QByteArray::number(n++ % 60) + " INFO ";
        const int target = length(random);
        while (line.size() < target) line += words[random() % (sizeof(words) - 1)];
        out += line.left(target) + "\n";
    }
    return out;
}

}  // namespace mivra::bench
