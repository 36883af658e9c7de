// Statistics file and shortcuts.json, each against a baseline measured in the same run:
//  1. 200 saves of a statistics record of 1,000 owners (~60 KB) through the storage (lock file, AES-256-CTR, Base64,
//     replace by rename) vs writing the same JSON in clear with a plain QFile: the price of the encrypted, locked,
//     never-torn file;
//  2. 200 loads of that file (lock check, decrypt, parse) vs reading and parsing the clear JSON;
//  3. 2,000 reads and writes of a shortcuts.json with 40 custom bindings vs parsing and dumping the same JSON alone.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <chrono>
#include <cstdio>
#include <functional>

#include "bench_support.h"
#include "services/scheduler.h"
#include "services/shortcuts/shortcut_serializer.h"
#include "services/statistic_service.h"

using namespace mivra;
using bench::Clock;
using bench::secondsOf;
using json = nlohmann::ordered_json;

namespace {

StatisticServiceDto bigRecord() {
    StatisticServiceDto record;
    record.lastActiveUserStatsSentAt = QDateTime::currentDateTime();
    for (int i = 0; i < 1000; ++i)
        record.extData["owner" + std::to_string(i)] =
            json{{"pasteStatsMonth", "2025-03"}, {"pasteStats", {{"copyOnlyCount", i}, {"copyHideCount", i * 2}}}};
    return record;
}

void benchStatistics(const QString& folder) {
    constexpr int kRounds = 200;
    const std::unique_ptr<Scheduler> scheduler = Scheduler::createSystem();
    StatisticStorage storage(folder, *scheduler, [] { return QString("bench-device-id"); });
    const StatisticServiceDto record = bigRecord();
    const QByteArray clear = QByteArray::fromStdString(record.toJson().dump());

    const double plainWrite = secondsOf([&] {
        for (int i = 0; i < kRounds; ++i) {
            QFile f(folder + "/clear.json");
            f.open(QIODevice::WriteOnly | QIODevice::Truncate);
            f.write(clear);
        }
    });
    const double saves = secondsOf([&] {
        for (int i = 0; i < kRounds; ++i) storage.saveNow(record, [](Outcome<>) {});
    });
    std::printf("statistics save: %d x %lld bytes %.1f ms (%.0f us each); clear write %.1f ms; ratio %.2f\n", kRounds,
                (long long)clear.size(), saves * 1e3, saves / kRounds * 1e6, plainWrite * 1e3, saves / plainWrite);

    const double plainRead = secondsOf([&] {
        for (int i = 0; i < kRounds; ++i) {
            QFile f(folder + "/clear.json");
            f.open(QIODevice::ReadOnly);
            (void)StatisticServiceDto::fromJson(json::parse(f.readAll().toStdString()));
        }
    });
    int loaded = 0;
    const double loads = secondsOf([&] {
        for (int i = 0; i < kRounds; ++i)
            if (storage.readFile()) ++loaded;
    });
    std::printf("statistics load: %d loads %.1f ms (%.0f us each); clear read+parse %.1f ms; ratio %.2f\n", loaded,
                loads * 1e3, loads / kRounds * 1e6, plainRead * 1e3, loads / plainRead);
}

void benchShortcuts() {
    constexpr int kRounds = 2000;
    auto registry = CommonShortcutRegistry::create();
    auto defaults = DefaultShortcutsFactory::createForThisPlatform();
    registry->registerDefaultShortcutsIfNotExists(false, applicationOwner(), defaults.appWideDefaults);
    registry->registerDefaultShortcutsIfNotExists(true, applicationOwner(), defaults.globalDefaults);
    json file = json::object();
    for (int owner = 0; owner < 20; ++owner)
        file["appWideCustomShortcuts"]["owner" + std::to_string(owner)] = {
            {"search", {{"key", "G"}, {"keyCode", 103}, {"meta", true}}},
            {"openInExtApp", {{"key", "P"}, {"keyCode", 112}, {"meta", true}, {"shift", true}}}};
    file["escToHide"] = false;
    const std::string text = file.dump(2);
    ShortcutSerializer serializer(registry);
    size_t written = 0;
    const double raw = secondsOf([&] {
        for (int i = 0; i < kRounds; ++i) written += json::parse(text).dump(2).size();
    });
    const double ours = secondsOf([&] {
        for (int i = 0; i < kRounds; ++i)
            written += serializer.toJson(serializer.fromJson(json::parse(text))).dump(2).size();
    });
    std::printf("shortcuts.json: %d round trips %.1f ms (%.1f us each); JSON alone %.1f ms; ratio %.2f (%zu)\n",
                kRounds, ours * 1e3, ours / kRounds * 1e6, raw * 1e3, ours / raw, written % 10);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString folder = qEnvironmentVariable("MIVRA_BENCH_DIR", QDir::tempPath()) + "/statistics_bench";
    QDir().mkpath(folder);
    benchStatistics(folder);
    benchShortcuts();
    return 0;
}
