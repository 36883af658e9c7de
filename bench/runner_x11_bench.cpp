// The real Runner on an X server: cold start to the first painted window with a catalog of 1,000 files, the RSS then
// and, once the start's work is done, its peak and settled resident memory (anonymous and file-backed), the
// write-ahead log's size and the idle CPU (the window shown, then hidden), each beside its goal; then the hot key
// calling the window up over another application and Enter pasting the selected token there with the paste flows'
// delays at 0, timed by the other application's own clock: a plain X client, then a real terminal (xterm); between
// them, searches typed in the window over a log corpus, timed by Runner's own log, beside rg. Needs an X server with
// a window manager: scripts/bench starts one.
//
// MIVRA_BENCH_BUSY_LOOPS=N runs N busy-loop processes during the cold starts (none by default), so the start on a
// busy machine can be measured again under the same load: its line then names the load it ran with.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "linux/runner/x11/x11_test_processes.h"
#include "search_corpus.h"

using namespace mivra;
using bench::median;

namespace {

long long monotonicUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// A field of /proc/<pid>/status, in kB.
long statusKb(qint64 pid, const char* field) {
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLong();
    return -1;
}

// User plus system CPU time of the process, in clock ticks.
long long cpuTicks(qint64 pid) {
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

// A thread's time on a CPU and its time waiting for one, in ms (the scheduler's own account, /proc/.../schedstat).
struct SchedTimes {
    double runMs = 0;
    double waitMs = 0;
};
SchedTimes schedTimes(const QString& path) {
    QFile stat(path);
    if (!stat.open(QIODevice::ReadOnly)) return {};
    const QList<QByteArray> fields = stat.readAll().trimmed().split(' ');
    if (fields.size() < 2) return {};
    return {fields[0].toLongLong() / 1e6, fields[1].toLongLong() / 1e6};
}

// The CPU time of every thread the process has now, in ms, to the nanosecond (the clock ticks of /proc/<pid>/stat
// are 10 ms: too coarse for an idle process).
double cpuMsOfThreads(qint64 pid) {
    double total = 0;
    const QDir tasks(QString("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        total += schedTimes(tasks.filePath(task) + "/schedstat").runMs;
    return total;
}

// A core's share the process used over `seconds`, in %.
double idlePercentOver(qint64 pid, int seconds) {
    const double before = cpuMsOfThreads(pid);
    QTest::qWait(seconds * 1000);
    return (cpuMsOfThreads(pid) - before) / (seconds * 10.0);
}

// Whether the window shows more than its background: something has been painted into it.
bool painted(test::TestDisplay& x, unsigned long window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(x.get(), window, &attributes) || attributes.map_state != IsViewable) return false;
    XImage* image =
        XGetImage(x.get(), window, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes, ZPixmap);
    if (!image) return false;
    const unsigned long first = XGetPixel(image, attributes.width / 2, attributes.height / 2);
    int others = 0;
    for (int y = 0; y < attributes.height; y += 4)
        for (int px = 0; px < attributes.width; px += 4) others += XGetPixel(image, px, y) != first;
    XDestroyImage(image);
    return others > 50;
}

// N processes that spin on a core each until this object ends them; they die with the benchmark too.
class BusyLoops {
public:
    explicit BusyLoops(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                // The empty asm keeps the compiler from dropping a loop without side effects.
                for (;;) __asm__ volatile("");
            }
            if (pid > 0) m_pids.push_back(pid);
        }
    }
    ~BusyLoops() {
        for (pid_t pid : m_pids) kill(pid, SIGKILL);
        for (pid_t pid : m_pids) waitpid(pid, nullptr, 0);
    }
    int count() const { return int(m_pids.size()); }

private:
    std::vector<pid_t> m_pids;
};

void writeCatalog(test::RunnerProcess& runner, int files, const QByteArray& lastLine) {
    QByteArray children;
    for (int i = 0; i < files; ++i) {
        const QString path = runner.home() + QString("/files/notes_%1.txt").arg(i, 4, 10, QChar('0'));
        QByteArray content;
        for (int line = 0; line < 20; ++line)
            content += "file " + QByteArray::number(i) + " line " + QByteArray::number(line) + " with a few words\n";
        if (i == files - 1) content += lastLine + "\n";
        runner.writeFile(path, content);
        if (i) children += ",";
        children += R"({"path":")" + path.toUtf8() + R"(","type":"file"})";
    }
    runner.writeFile(
        runner.configFolder() + "/catalog.json",
        R"({"rootCatalogItem":{"children":[)" + children + R"(],"title":"root","type":"label"},"version":"1.0.0"})");
}

// Goals of a start: resident memory once it settled, the write-ahead log then, a core's share idle with the window
// hidden (shown, the caret's blink costs what Qt's repaint of it costs).
constexpr double kSettledGoalMb = 300;
constexpr double kWalGoalMb = 16;
constexpr double kIdleGoalPercent = 0.2;

void coldStart() {
    std::vector<double> toPainted, cpuToPainted, mainRun, mainWait, rss, idle, idleHidden;
    std::vector<double> peakAnon, peakFile, peakTotal, settledAnon, settledFile, wal;
    const int busyLoops = qEnvironmentVariableIntValue("MIVRA_BENCH_BUSY_LOOPS");
    for (int run = 0; run < 3; ++run) {
        test::TestDisplay x;
        test::RunnerProcess runner;
        writeCatalog(runner, 1000, "the last line");
        std::optional<BusyLoops> load;
        if (busyLoops > 0) load.emplace(busyLoops);
        const long long start = monotonicUs();
        if (!runner.start()) return;
        unsigned long window = 0;
        // Looked for every 2 ms: without a pause, copying the window's pixels again and again would keep the X
        // server (which the starting Runner waits on) and a core busy, and the figure would measure that too.
        if (!test::waitUntil(
                [&] {
                    if ((window = runner.managedWindow(x)) && painted(x, window)) return true;
                    QThread::msleep(2);
                    return false;
                },
                20000)) {
            std::printf("cold start: no painted window within 20 s\n");
            return;
        }
        toPainted.push_back((monotonicUs() - start) / 1000.0);
        // Its CPU time by then, all threads: what the wait would be on an idle machine, whatever else runs now.
        cpuToPainted.push_back(1000.0 * double(cpuTicks(runner.pid())) / double(sysconf(_SC_CLK_TCK)));
        // The main thread's share of the wait: on a CPU, waiting for one; the rest it waited for others (the X
        // server, the window manager, the disk, its own threads).
        const SchedTimes main = schedTimes(QString("/proc/%1/task/%1/schedstat").arg(runner.pid()));
        mainRun.push_back(main.runMs);
        mainWait.push_back(main.waitMs);
        rss.push_back(statusKb(runner.pid(), "VmRSS:") / 1024.0);
        load.reset();
        std::optional<bench::ResidentPeaks> peaks;
        peaks.emplace(pid_t(runner.pid()));
        // Idle: once the log has stopped growing for 3 s (the sync of the catalog is done), CPU over 5 s.
        qsizetype size = -1;
        test::waitUntil(
            [&] {
                const qsizetype now = runner.log().size();
                if (now == size) return true;
                size = now;
                QTest::qWait(3000);
                return false;
            },
            120000);
        const bench::Resident peak = peaks->stop();
        peakAnon.push_back(peak.anon);
        peakFile.push_back(peak.file);
        peakTotal.push_back(std::max(peaks->peakTotal(), double(statusKb(runner.pid(), "VmHWM:")) / 1024.0));
        peaks.reset();
        const bench::Resident settled = bench::residentOf(pid_t(runner.pid()));
        settledAnon.push_back(settled.anon);
        settledFile.push_back(settled.file);
        wal.push_back(bench::walMb(runner.cacheFolder() + "/data.db"));
        // Shown, the search field's caret blinks; hidden, nothing should run.
        idle.push_back(idlePercentOver(runner.pid(), 10));
        test::pressKey(x, XK_Escape);
        if (test::waitUntil([&] { return runner.managedWindow(x) == 0; }, 5000)) {
            QTest::qWait(1000);
            idleHidden.push_back(idlePercentOver(runner.pid(), 10));
        }
        runner.stop();
    }
    double load = 0;
    getloadavg(&load, 1);
    const QByteArray busy = busyLoops > 0 ? ", " + QByteArray::number(busyLoops) + " busy loops running" : "";
    std::printf(
        "cold start, catalog of 1,000 files: first painted window %.0f ms (median of 3; goal under 1000: %s; "
        "load %.1f%s), Runner's CPU time until then %.0f ms, RSS then %.1f MB\n",
        median(toPainted), median(toPainted) < 1000 ? "holds" : "MISSED", load, busy.constData(), median(cpuToPainted),
        median(rss));
    const double settledMb = median(settledAnon) + median(settledFile);
    std::printf(
        "  memory (medians): peak anonymous %.0f MB, file-backed %.0f MB, together %.0f MB; settled once the "
        "start's work is done: anonymous %.0f MB, file-backed %.0f MB, together %.0f MB (goal <= %.0f: %s); "
        "write-ahead log %.1f MB (goal <= %.0f: %s); idle CPU over 10 s, the window hidden %.3f %% of a core (goal <= "
        "%.1f: %s); shown, its search field's caret repainted twice a second, %.3f %%\n",
        median(peakAnon), median(peakFile), median(peakTotal), median(settledAnon), median(settledFile), settledMb,
        kSettledGoalMb, bench::verdict(settledMb <= kSettledGoalMb), median(wal), kWalGoalMb,
        bench::verdict(median(wal) <= kWalGoalMb), idleHidden.empty() ? -1.0 : median(idleHidden), kIdleGoalPercent,
        bench::verdict(!idleHidden.empty() && median(idleHidden) <= kIdleGoalPercent), median(idle));
    std::printf("  first painted window, each run:");
    for (double ms : toPainted) std::printf(" %.0f", ms);
    std::printf(" ms; CPU:");
    for (double ms : cpuToPainted) std::printf(" %.0f", ms);
    std::printf(" ms; the main thread on a CPU:");
    for (double ms : mainRun) std::printf(" %.1f", ms);
    std::printf(" ms, waiting for a CPU:");
    for (double ms : mainWait) std::printf(" %.1f", ms);
    std::printf(" ms\n");
}

// When a FINE line holding `needle` was written, in ms of its own clock, for each such line from `from` on; and the
// line after each where `until` first appears.
struct LogTimes {
    double at = -1;
    double until = -1;
};
double lineMs(const QString& line) {
    // "FINE: 2026-12-17 19:59:16.151598: logger: text"
    const QString stamp = line.section(": ", 1, 1);
    const QDateTime when = QDateTime::fromString(stamp.left(23), "yyyy-MM-dd HH:mm:ss.zzz");
    return when.isValid() ? double(when.toMSecsSinceEpoch()) + stamp.mid(23, 3).toDouble() / 1000.0 : -1;
}
LogTimes lastSpan(const QString& log, const QString& needle, const QString& until) {
    const QStringList lines = log.split('\n');
    LogTimes times;
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        if (!lines[i].endsWith(needle)) continue;
        times.at = lineMs(lines[i]);
        for (qsizetype j = i + 1; j < lines.size(); ++j)
            if (lines[j].contains(until)) {
                times.until = lineMs(lines[j]);
                break;
            }
        break;
    }
    return times;
}

// Searches typed in the real window over the log shape of corpus (twelve files of 3 MB of short lines that all hold
// "2026", "INFO" and "id"), indexed by Runner's own sync, timed by Runner's own FINE lines from "search()
// searchTerm=" with the whole term to the page of hits loaded after it: the first search of a fresh start (typed
// once the window is painted) and then warm, beside `rg -F -c` over the same files. The terms are typed in lower case
// (the search folds case) as a user types them, a key at a time, each key starting a search.
void searchInWindow() {
    test::TestDisplay x;
    test::RunnerProcess runner;
    const bench::Corpus corpus = bench::writeLogCorpus(runner.home() + "/logs", 12, 3 << 20, bench::kRareTerm);
    QByteArray children;
    for (const QString& path : corpus.files)
        children += (children.isEmpty() ? "" : ",") + (R"({"path":")" + path.toUtf8() + R"(","type":"file"})");
    runner.writeFile(
        runner.configFolder() + "/catalog.json",
        R"({"rootCatalogItem":{"children":[)" + children + R"(],"title":"root","type":"label"},"version":"1.0.0"})");
    // The first start indexes the files: the all-files job, then the check job after it.
    const auto indexed = [&] {
        return runner.log().contains("Optimization completed.") || runner.log().contains("Optimization not needed");
    };
    if (!runner.start() || !test::waitUntil(indexed, 300000)) {
        std::printf("search in the window: the corpus was not indexed within 5 min\n");
        return;
    }
    runner.stop();
    std::printf(
        "search in the window, log lines (%lld files of 3 MB), the time from the search's start to its "
        "first page loaded, by Runner's own log:\n",
        static_cast<long long>(corpus.files.size()));
    struct Term {
        const char* label;
        const char* typed;
        const char* exact;
    };
    const Term terms[] = {{"rare word", "quixotrandel", "quixotrandel"},
                          {"most frequent word (the time stamp's year)", "2026", "2026"},
                          {"frequent word", "info", "INFO"},
                          {"phrase of two frequent words", "info id", "INFO id"},
                          {"phrase as typed, its last word the start of several words", "info i", "INFO i"}};
    for (const Term& term : terms) {
        qint64 lines = 0;
        const double rg =
            bench::toolCount("rg", QStringList{"-F", "-c", "--", term.exact} + corpus.files, &lines) * 1e3;
        std::vector<double> first, warm;
        for (int run = 0; run < 3; ++run) {
            if (!runner.start()) return;
            unsigned long window = 0;
            if (!test::waitUntil([&] { return (window = runner.managedWindow(x)) && painted(x, window); }, 20000)) {
                std::printf("  no painted window within 20 s\n");
                return;
            }
            const QString needle = QString("search() searchTerm=") + term.typed;
            for (int round = 0; round < 4; ++round) {
                const qsizetype loadedBefore = runner.log().count("loaded state set ");
                test::pressKey(x, XK_f, {XK_Control_L});
                test::pressKey(x, XK_a, {XK_Control_L});
                test::typeText(x, term.typed);
                LogTimes span;
                test::waitUntil(
                    [&] {
                        if (runner.log().count("loaded state set ") <= loadedBefore) return false;
                        span = lastSpan(runner.log(), needle, "loaded state set ");
                        return span.until >= 0;
                    },
                    10000);
                if (span.at < 0 || span.until < 0) break;
                (round == 0 ? first : warm).push_back(span.until - span.at);
                QTest::qWait(300);
            }
            runner.stop();
        }
        if (first.empty() || warm.empty()) {
            std::printf("  %s: no page loaded\n", term.label);
            continue;
        }
        const auto row = [&](const char* what, double ms) {
            std::printf("    %-58s %7.2f ms  rg -c %7.2f ms  vs rg %5.2fx (goal >= 1x: %s)\n", what, ms, rg, rg / ms,
                        bench::verdict(ms <= rg));
        };
        std::printf("  %s \"%s\" (%lld lines)\n", term.label, term.typed, static_cast<long long>(lines));
        row("first search after a start (median of 3)", median(first));
        row("warm (median of 9)", median(warm));
    }
}

// The hot key over another application, then Enter pasting the selected token there, ten times: into the test
// window with the flows' delays at 0, or into a real terminal with the default delays.
void hotKeyToPaste(bool intoTerminal) {
    // The default flow where keystrokes can be posted is Copy, Hide, Switch, Paste: 300 ms before the switch and 300
    // before the paste.
    constexpr int kDefaultFlowDelaysMs = 600;
    const int delayMs = intoTerminal ? kDefaultFlowDelaysMs : 0;
    const char* receiver = intoTerminal ? "a terminal (xterm)" : "the test window";
    test::TestDisplay x;
    test::RunnerProcess runner;
    writeCatalog(runner, 1, "the zebrafox line");
    const QString notes = runner.home() + "/files/notes_0000.txt";
    runner.writeFile(runner.configFolder() + "/extensions/tokenizer.config.json",
                     R"({"associations":{")" + notes.toUtf8() +
                         R"(":{"tkrzKeys":["_btw_wht"],"selectedTokenizerKey":"_btw_wht"}}})");
    if (!intoTerminal)
        runner.writeFile(runner.configFolder() + "/general.json",
                         R"({"pasteFlowCHP":{"delayBeforePasting":0},)"
                         R"("pasteFlowCHPRestore":{"delayBeforePasting":0,"delayBeforeRestoringWindow":0},)"
                         R"("pasteFlowCHPSwitch":{"delayBeforePasting":0,"delayBeforeSwitchingWindow":0},)"
                         R"("pasteFlowCHPSwitchRestore":{"delayBeforePasting":0,"delayBeforeSwitchingWindow":0,)"
                         R"("delayBeforeRestoringWindow":0}})");
    std::unique_ptr<test::TestWindow> window;
    std::unique_ptr<test::Xterm> terminal;
    unsigned long targetWindow = 0;
    if (intoTerminal) {
        terminal = std::make_unique<test::Xterm>(runner.home());
        test::waitUntil([&] { return (targetWindow = terminal->window(x)) != 0; }, 10000);
    } else {
        window = std::make_unique<test::TestWindow>("Target");
        targetWindow = window->id();
    }
    // What arrived so far, and when the last of it did on the receiver's clock.
    auto arrivals = [&] { return intoTerminal ? terminal->received().size() : window->pastes().size(); };
    auto lastAtUs = [&] { return intoTerminal ? terminal->received().back().atUs : window->pastes().back().atUs; };
    if (!targetWindow) {
        std::printf("hot key to paste in %s: it did not come up\n", receiver);
        return;
    }
    x.activate(targetWindow);
    if (!runner.start()) return;
    if (!test::waitUntil([&] { return runner.managedWindow(x) != 0; }, 20000) ||
        !test::waitUntil([&] { return runner.log().contains("sync for file complete with results"); }, 30000)) {
        std::printf("hot key to paste: Runner did not come up\n");
        return;
    }
    // Open the word's hit: its token is selected.
    test::pressKey(x, XK_f, {XK_Control_L});
    test::typeText(x, "zebrafox");
    QTest::qWait(1000);
    test::pressKey(x, XK_Down);
    QTest::qWait(1000);
    test::pressKey(x, XK_Escape);
    test::waitUntil([&] { return runner.managedWindow(x) == 0; }, 5000);

    std::vector<double> toShown, toArrived;
    for (int run = 0; run < 10; ++run) {
        x.activate(targetWindow);
        const size_t before = arrivals();
        const auto asked = [&] { return runner.log().count("hasAccessToKeyEvents() result="); };
        const qsizetype askedBefore = asked();
        const long long pressed = monotonicUs();
        if (!runner.pressHotKey(x)) break;
        unsigned long shown = 0;
        if (!test::waitUntil([&] { return (shown = runner.managedWindow(x)) && x.activeWindow() == shown; }, 5000))
            break;
        toShown.push_back((monotonicUs() - pressed) / 1000.0);
        // Shown, the window asks for the permission again; an Enter before the answer runs the flow that does not
        // paste (the permission counts as not granted while unknown), so the rounds wait for it.
        test::waitUntil([&] { return asked() > askedBefore; }, 1000);
        const long long enter = monotonicUs();
        test::pressKey(x, XK_Return);
        if (!test::waitUntil([&] { return arrivals() > before; }, 5000)) break;
        toArrived.push_back((lastAtUs() - enter) / 1000.0);
        test::waitUntil([&] { return x.activeWindow() == targetWindow; }, 5000);
    }
    if (toArrived.empty()) {
        std::printf("hot key to paste in %s: nothing arrived (is a token selected after opening the hit?)\n", receiver);
        return;
    }
    const double goalMs = 150 + delayMs;
    const double figure = median(toArrived);
    std::printf(
        "hot key to shown and active window %.0f ms; Enter to text arrived in %s %.0f ms (medians of %zu, the "
        "flow's delays %d ms; goal under %.0f: %s)\n",
        median(toShown), receiver, figure, toArrived.size(), delayMs, goalMs,
        figure < goalMs ? "holds" : "does not hold");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::printf("runner_x11_bench: needs an X server with a window manager (scripts/bench starts one)\n");
        return 0;
    }
    if (!qEnvironmentVariableIsSet("MIVRA_BUILD_DIR"))
        qputenv("MIVRA_BUILD_DIR", QCoreApplication::applicationDirPath().toUtf8() + "/..");
    // "search" alone runs only the searches in the window, "cold-start" only the start: quick rounds while working
    // on either.
    if (argc > 1 && qstrcmp(argv[1], "search") == 0) {
        searchInWindow();
        return 0;
    }
    coldStart();
    if (argc > 1 && qstrcmp(argv[1], "cold-start") == 0) return 0;
    searchInWindow();
    hotKeyToPaste(false);
    hotKeyToPaste(true);
    return 0;
}
