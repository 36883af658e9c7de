#pragma once

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "base/utils/outcome.h"
#include "core/extension/statistic_owner_store.h"
#include "services/scheduler.h"

namespace mivra {

class DeviceInfoHelper {
public:
    // The machine id; without one, "<product type>-<product name>-<host name>".
    static QString getDeviceId();
    static QString getAppVersion();
};

// The statistics record.
struct StatisticServiceDto {
    std::optional<QDateTime> lastActiveUserStatsSentAt;  // local time
    nlohmann::ordered_json extData = nlohmann::ordered_json::object();

    // {"extData": {...}, "lastActiveUserStatsSentAt": "2025-03-14T09:05:07.123"}; the time only when set.
    nlohmann::ordered_json toJson() const;
    // Throws for a time that is no ISO-8601 local time.
    static StatisticServiceDto fromJson(const nlohmann::ordered_json& json);
};

// statistics.dat and its lock file in the configuration folder.
class StatisticStorage {
public:
    static constexpr int64_t kSaveDelayMs = 30000;
    static constexpr int64_t kLockWaitMs = 5000;
    static constexpr int64_t kLockPollMs = 50;

    StatisticStorage(QString folder, Scheduler& scheduler, std::function<QString()> deviceId);
    ~StatisticStorage() { *m_alive = false; }
    StatisticStorage(const StatisticStorage&) = delete;
    StatisticStorage& operator=(const StatisticStorage&) = delete;

    // The stored record, or none for a missing, foreign or damaged file.
    void loadStats(Callback<std::optional<StatisticServiceDto>> done);
    // Writes `record` as it is 30 seconds from now; one pending save at a time. A failed write reaches the error
    // handler.
    void scheduleSaveStats(std::shared_ptr<const StatisticServiceDto> record);

    // The stored record read now, without waiting for a writer's lock.
    std::optional<StatisticServiceDto> readFile() const;
    QString filePath() const;
    QString lockPath() const;
    // For tests: write now, waiting for the lock as a save does.
    void saveNow(const StatisticServiceDto& record, Callback<> done);

private:
    void waitForLock(Callback<> done);
    void pollLock(int64_t started, Callback<> done);
    void writeFile(const StatisticServiceDto& record);
    QString ensureFolder() const;

    QString m_folder;
    bool m_savePending = false;
    Scheduler& m_scheduler;
    std::function<QString()> m_deviceId;
    // Timers that outlive the storage find it gone and do nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Local statistics and the weekly active-user report.
class StatisticService {
public:
    static constexpr int64_t kCheckIntervalMs = 86400000;
    static constexpr int64_t kReportIntervalSecs = 604800;

    struct Deps {
        QString folder;
        QUrl reportUrl;                  // empty: no back end, nothing is sent
        Scheduler* scheduler = nullptr;  // required
        std::function<QString()> deviceId = &DeviceInfoHelper::getDeviceId;
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
    };
    explicit StatisticService(Deps deps);
    ~StatisticService();

    // Sends the report when it is due, then checks every 24 hours (one timer however often it is called).
    void start(Callback<> done = nullptr);
    void stop();
    void readOwnerData(const std::string& ownerId, Callback<std::optional<nlohmann::ordered_json>> done);
    void writeOwnerData(const std::string& ownerId, const nlohmann::ordered_json& data, Callback<> done);

    StatisticStorage& storage() { return *m_storage; }

private:
    void loadRecord(std::function<void(const std::shared_ptr<StatisticServiceDto>&)> then);
    void saveRecord();
    void check(Callback<> done);
    void sendReport(Callback<> done);

    Deps m_deps;
    std::optional<int> m_timer;
    std::unique_ptr<StatisticStorage> m_storage;
    std::shared_ptr<StatisticServiceDto> m_cached;
    std::vector<std::function<void(const std::shared_ptr<StatisticServiceDto>&)>> m_loadWaiters;
    bool m_loading = false;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The owner data of the statistics as the statistic extension point serves it.
class StatisticServiceOwnerStore final : public StatisticOwnerStore {
public:
    explicit StatisticServiceOwnerStore(StatisticService& service) : m_service(service) {}
    void read(const std::string& ownerId, Callback<std::optional<nlohmann::ordered_json>> done) override {
        m_service.readOwnerData(ownerId, std::move(done));
    }
    void save(const std::string& ownerId, const nlohmann::ordered_json& data, Callback<> done) override {
        m_service.writeOwnerData(ownerId, data, std::move(done));
    }

private:
    StatisticService& m_service;
};

}  // namespace mivra
