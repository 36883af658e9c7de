#pragma once

// Timing and peak-memory readings shared by the benchmark programs.
#include <QByteArray>
#include <QFileInfo>
#include <QString>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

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

// The value below which the fraction `p` of `values` lies; 0 for none.
inline double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

inline double median(std::vector<double> values) {
    return percentile(std::move(values), 0.5);
}

// A process's resident memory in MB: anonymous (heap, stacks) and file-backed (mapped files: the binaries, data.db).
struct Resident {
    double anon = 0;
    double file = 0;
    double total() const { return anon + file; }
};

// `pid`'s (0: this process's) resident memory now, from /proc/<pid>/status; shared memory counts as file-backed.
inline Resident residentOf(pid_t pid = 0) {
    std::ifstream status(pid ? "/proc/" + std::to_string(pid) + "/status" : std::string("/proc/self/status"));
    Resident r;
    for (std::string line; std::getline(status, line);) {
        const auto mbOf = [&](std::size_t at) { return std::stod(line.substr(at)) / 1024.0; };
        if (line.rfind("RssAnon:", 0) == 0) r.anon = mbOf(8);
        if (line.rfind("RssFile:", 0) == 0) r.file += mbOf(8);
        if (line.rfind("RssShmem:", 0) == 0) r.file += mbOf(9);
    }
    return r;
}

// The peaks of a process's anonymous and file-backed memory while it lives, sampled every 5 ms on a thread of its
// own (VmHWM tells only their sum, and not which of the two rose).
class ResidentPeaks {
public:
    explicit ResidentPeaks(pid_t pid = 0) : m_pid(pid), m_thread([this] { sample(); }) {}
    ~ResidentPeaks() { stop(); }
    ResidentPeaks(const ResidentPeaks&) = delete;
    ResidentPeaks& operator=(const ResidentPeaks&) = delete;
    // Stops sampling and gives the peaks (each its own highest, and the highest sum).
    Resident stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        return m_peak;
    }
    double peakTotal() const { return m_peakTotal; }

private:
    void sample() {
        while (!m_stop) {
            const Resident now = residentOf(m_pid);
            m_peak.anon = std::max(m_peak.anon, now.anon);
            m_peak.file = std::max(m_peak.file, now.file);
            m_peakTotal = std::max(m_peakTotal, now.total());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    pid_t m_pid;
    Resident m_peak;
    double m_peakTotal = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// `pid`'s (0: this process's) CPU time so far, user and system, in seconds.
inline double cpuSecondsOf(pid_t pid = 0) {
    std::ifstream stat(pid ? "/proc/" + std::to_string(pid) + "/stat" : std::string("/proc/self/stat"));
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = all.rfind(')');  // the command's name may hold spaces
    if (close == std::string::npos) return 0;
    std::vector<std::string> fields;
    std::string field;
    for (std::size_t i = close + 2; i <= all.size(); ++i) {
        if (i == all.size() || all[i] == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += all[i];
        }
    }
    // (Fields 14 and 15 of the line, utime and stime, in clock ticks; the list begins at field 3.)
    if (fields.size() < 13) return 0;
    return (std::stod(fields[11]) + std::stod(fields[12])) / double(sysconf(_SC_CLK_TCK));
}

// The share of one core `pid` (0: this process) uses over `seconds` while `wait` (which waits that long, running
// an event loop where one is needed) runs, in percent.
inline double cpuPercentOver(double seconds, const std::function<void()>& wait, pid_t pid = 0) {
    const double before = cpuSecondsOf(pid);
    wait();
    return 100.0 * (cpuSecondsOf(pid) - before) / seconds;
}

// The size of data.db's write-ahead log at `dbPath` in MB (0 when there is none).
inline double walMb(const QString& dbPath) {
    const QFileInfo wal(dbPath + "-wal");
    return wal.exists() ? double(wal.size()) / (1024.0 * 1024.0) : 0;
}

// A figure beside its goal: "holds" or "MISSED".
inline const char* verdict(bool holds) {
    return holds ? "holds" : "MISSED";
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
