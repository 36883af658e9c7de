// The diagnostic page over 100,000 sync records: the first page, a filter that matches nothing, and one that matches
// a single row in the middle. For each: the time until the page is read, and the longest time the UI thread spent in
// one event meanwhile (a stall), as wall time and as the UI thread's own CPU time: on a busy machine the wall time
// also holds the time the thread waited for a core, which no slice size can bound, so the goal is judged on the CPU
// time and the wall time is shown beside it with the load. Baseline: the same rows read and filtered in one blocking
// pass over the statement.
#include <QApplication>
#include <QTemporaryDir>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <thread>

#include "bench_support.h"
#include "core/db/database_manager.h"
#include "core/db/database_setup.h"
#include "ui/pages/diagnostic/diagnostic_page.h"
#include "ui/themes/theme_manager.h"

using namespace mivra;

namespace {

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Times every event the UI thread handles at the top level: the longest is the worst stall.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (m_depth++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --m_depth;
            return handled;
        }
        const auto start = bench::Clock::now();
        const double cpuStart = threadCpuSeconds();
        const bool handled = QApplication::notify(receiver, event);
        longest = std::max(longest, std::chrono::duration<double>(bench::Clock::now() - start).count());
        longestCpu = std::max(longestCpu, threadCpuSeconds() - cpuStart);
        --m_depth;
        return handled;
    }
    double longest = 0;
    double longestCpu = 0;

private:
    int m_depth = 0;
};

// "3.2x shorter" or "1.5x longer": a ratio below 1 is never printed as "less".
std::string timesAs(double value, double baseline) {
    char text[48];
    if (value <= baseline)
        std::snprintf(text, sizeof text, "%.1fx shorter", baseline / std::max(value, 1e-9));
    else
        std::snprintf(text, sizeof text, "%.1fx longer", value / std::max(baseline, 1e-9));
    return text;
}

constexpr int kFiles = 50000;  // two records each

void fill(Db& db) {
    db.exec("BEGIN;");
    db.execute("INSERT OR IGNORE INTO tokenizers (tokenizer_key) VALUES ('_lines')");
    Stmt file = db.prepare("INSERT INTO files (file_path) VALUES (?)");
    Stmt record = db.prepare(
        "INSERT INTO synced_tokenizer_records (file_id, tokenizer_key, synced_when, tokenizer_based_on_file_date, "
        "duration_tokenization, duration_dbwrite, tokens_count, state) VALUES (?, ?, ?, ?, ?, ?, ?, 1)");
    for (int i = 0; i < kFiles; ++i) {
        const QString path = i == kFiles / 2 ? QStringLiteral("/srv/logs/the-one-needle.log")
                                             : QStringLiteral("/srv/logs/host-%1/service-%2.log").arg(i % 97).arg(i);
        file.reset();
        file.bind(1, path);
        file.step();
        const int64_t id = db.lastInsertRowId();
        for (const char* key : {"_searchIndex", "_lines"}) {
            record.reset();
            record.bindAll({id, QString(key), int64_t(1765850709000) + i * 1000, int64_t(1765850000000), int64_t(1250),
                            int64_t(310), int64_t(1000 + i)});
            record.step();
        }
    }
    db.exec("COMMIT;");
}

// One blocking pass: what reading the page without slices would cost the UI thread.
double blockingPass(Db& db, const QString& filter, int* accepted) {
    return bench::secondsOf([&] {
        Stmt stmt = db.prepare(PageLoader::kQuery);
        constexpr int64_t before = std::numeric_limits<int64_t>::min();
        stmt.bind(1, before);
        stmt.bind(2, before);
        *accepted = 0;
        while (stmt.step() && *accepted < PageLoader::kPageSize) {
            PageLoader::Row row;
            for (int i = 0; i < 7; ++i) row[i] = stmt.column(i);
            if (PageLoader::filterAccepts(row, filter)) ++*accepted;
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    TimedApplication app(argc, argv);
    ThemeManager theme;

    QTemporaryDir dir;
    DatabaseManager manager(dir.filePath("data.db"));
    setUpDatabase(manager);
    const double filled = bench::secondsOf([&] { fill(manager.db()); });
    double load = 0;
    getloadavg(&load, 1);
    std::printf("diagnostic page over %d sync records (%d files), made in %.1f s; load %.1f on %u cores\n", 2 * kFiles,
                kFiles, filled, load, std::thread::hardware_concurrency());

    PageLoader loader({[&manager]() -> Db& { return manager.db(); },
                       [](const QString& key) -> std::optional<QString> {
                           if (key == "_lines") return QStringLiteral("Paragraphs");
                           return std::nullopt;
                       },
                       {}});
    DiagnosticPage page(theme, {&loader, nullptr});
    page.resize(1000, 700);
    page.show();
    auto settle = [&] {
        while (loader.isLoading()) app.processEvents(QEventLoop::AllEvents, 50);
    };
    settle();
    // The window's first expose and paint (0.1 to 0.2 s: backing store, fonts, styles) happen once, before any figure
    // is taken.
    for (const auto until = bench::Clock::now() + std::chrono::seconds(5);
         !page.windowHandle()->isExposed() && bench::Clock::now() < until;)
        app.processEvents(QEventLoop::AllEvents, 20);
    for (int i = 0; i < 20; ++i) app.processEvents();

    struct Case {
        const char* name;
        std::optional<QString> filter;
        size_t rows;
    };
    const Case cases[] = {{"first page", std::nullopt, 20},
                          {"filter matching nothing", QStringLiteral("no-such-text"), 0},
                          {"filter matching one row in the middle", QStringLiteral("the-one-needle"), 2}};
    for (const Case& c : cases) {
        std::vector<double> times, stalls, cpuStalls;
        for (int run = 0; run < 5; ++run) {
            app.longest = 0;
            app.longestCpu = 0;
            const double seconds = bench::secondsOf([&] {
                // As a press of the search or refresh button: inside an event of the UI thread.
                bool started = false;
                QMetaObject::invokeMethod(
                    &app,
                    [&] {
                        if (c.filter)
                            loader.applyFilter(*c.filter);
                        else
                            loader.refresh();
                        started = true;
                    },
                    Qt::QueuedConnection);
                while (!started) app.processEvents();
                settle();
            });
            if (loader.rows().size() != c.rows)
                std::printf("  ! %s: %zu rows, expected %zu\n", c.name, loader.rows().size(), c.rows);
            times.push_back(seconds);
            stalls.push_back(app.longest);
            cpuStalls.push_back(app.longestCpu);
        }
        std::sort(times.begin(), times.end());
        std::sort(stalls.begin(), stalls.end());
        std::sort(cpuStalls.begin(), cpuStalls.end());
        int accepted = 0;
        std::vector<double> blocking;
        for (int run = 0; run < 5; ++run)
            blocking.push_back(blockingPass(manager.db(), c.filter.value_or(""), &accepted));
        std::sort(blocking.begin(), blocking.end());
        // The machine is shared: the worst of the runs is printed beside their median.
        const double ms = times[2] * 1e3, stall = stalls[2] * 1e3, base = blocking[2] * 1e3;
        const double cpu = cpuStalls[2] * 1e3;
        std::printf(
            "  %-40s %8.2f ms to read; longest UI stall %.2f ms of the UI thread's CPU in the median run "
            "(goal < 16: %s; worst run %.2f ms)\n",
            c.name, ms, cpu, cpu < 16 ? "holds" : "MISSED", cpuStalls[4] * 1e3);
        std::printf("  %-40s %8s    longest stall in wall time %.2f ms in the median run, %.2f ms in the worst\n", "",
                    "", stall, stalls[4] * 1e3);
        std::printf(
            "  %-40s %8.2f ms as one blocking pass: the page's longest stall is %s, its reading %.2fx as long\n", "",
            base, timesAs(stall, base).c_str(), ms / std::max(base, 1e-6));
    }
    return 0;
}
