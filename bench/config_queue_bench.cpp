// Configuration files and the job queue, each against a baseline measured in the same run:
//  1. 200 empty jobs through IsolateFunctionQueue (a new thread each, answer by a queued call) vs 200 threads
//     started and joined one after the other: the queue's own cost per job;
//  2. 300 saves of general.json by the configuration convention (temporary file, flush, rename) vs writing the same
//     text in place without a flush: the price of saves that can never be torn;
//  3. reading a tokenizer catalog of 20,000 associations and 2,000 definitions into its records and writing it
//     back vs parsing and dumping the same JSON alone.
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "base/config/config_file.h"
#include "base/config/settings_dto.h"
#include "base/config/tokenizer_catalog_dto.h"
#include "base/log/logging.h"
#include "bench_support.h"
#include "core/background/isolate_function_queue.h"

using namespace mivra;
using bench::Clock;
using bench::secondsOf;

namespace {

void emptyJob() {}

void benchQueue() {
    constexpr int kJobs = 200;
    const double raw = secondsOf([] {
        for (int i = 0; i < kJobs; ++i) std::thread([] {}).join();
    });
    IsolateFunctionQueue queue;
    QEventLoop loop;
    int done = 0;
    queue.addListeners({}, {}, [&](const IsolateTask&) {
        if (++done == kJobs) loop.quit();
    });
    const double queued = secondsOf([&] {
        for (int i = 0; i < kJobs; ++i)
            queue.enqueue("job" + std::to_string(i), FunctionParams::job("emptyJob", &emptyJob));
        loop.exec();
    });
    std::printf("queue: %d jobs %.1f ms (%.0f us/job); raw threads %.1f ms; ratio %.2f\n", kJobs, queued * 1e3,
                queued / kJobs * 1e6, raw * 1e3, queued / raw);
}

void benchSettingsSaves(const QString& folder) {
    constexpr int kSaves = 300;
    const QString path = folder + "/general.json";
    const Json json = SettingsDto::defaultConfig().toJson();
    Logger& log = Logger::get("bench");
    const double atomic = secondsOf([&] {
        for (int i = 0; i < kSaves; ++i) writeConfigFile(path, json, log, {});
    });
    const std::string text = encodeConfigJson(json);
    const double inPlace = secondsOf([&] {
        for (int i = 0; i < kSaves; ++i) {
            QFile f(path);
            f.open(QIODevice::WriteOnly | QIODevice::Truncate);
            f.write(text.data(), qint64(text.size()));
        }
    });
    std::printf("general.json: %d atomic saves %.1f ms (%.2f ms/save); in place %.1f ms; ratio %.1f\n", kSaves,
                atomic * 1e3, atomic / kSaves * 1e3, inPlace * 1e3, atomic / inPlace);
}

void benchTokenizerCatalog() {
    Json json = Json::object();
    Json associations = Json::object();
    for (int i = 0; i < 20000; ++i)
        associations["/home/user/files/file_" + std::to_string(i) + ".txt"] = {
            {"tkrzKeys", {"string_splitter_" + std::to_string(i % 50), "words"}}, {"selectedTokenizerKey", "words"}};
    json["associations"] = associations;
    json["outlineAllTokens"] = true;
    Json definitions = Json::array();
    for (int i = 0; i < 2000; ++i)
        definitions.push_back({{"tokenKey", "string_splitter_" + std::to_string(i)},
                               {"tokenizerProcKey", "string_splitter"},
                               {"title", "Tokenizer " + std::to_string(i)},
                               {"params", {{"splitters", {",", ";"}}}},
                               {"method", "lineInflight"}});
    json["customTokenizers"] = definitions;
    const std::string text = encodeConfigJson(json);
    std::string out;
    const double records = secondsOf([&] {
        TokenizerCatalogDto catalog = TokenizerCatalogDto::fromJson(Json::parse(text));
        out = encodeConfigJson(catalog.toJson());
    });
    const double raw = secondsOf([&] { out = encodeConfigJson(Json::parse(text)); });
    std::printf("tokenizer catalog (%.1f MB): records %.1f ms; JSON alone %.1f ms; ratio %.2f\n",
                double(text.size()) / 1e6, records * 1e3, raw * 1e3, records / raw);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString folder = qEnvironmentVariable("MIVRA_BENCH_DIR");
    if (folder.isEmpty()) folder = QDir::tempPath();
    benchQueue();
    benchSettingsSaves(folder);
    benchTokenizerCatalog();
    return 0;
}
