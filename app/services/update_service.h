#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/utils/change_notifier.h"
#include "services/scheduler.h"

namespace mivra {

// One release of the update feed.
struct AppcastItem {
    QString title;
    QString version;             // sparkle:version
    QString shortVersionString;  // sparkle:shortVersionString, the version shown to users
    QString releaseNotesLink;
    QString downloadUrl;  // the enclosure; never fetched here
    // The version compared with ours: the short version when the feed has one.
    QString comparableVersion() const { return shortVersionString.isEmpty() ? version : shortVersionString; }
};

// Reads an RSS update feed (Sparkle's appcast). Throws mivra::Error for XML that is not well formed.
std::vector<AppcastItem> parseAppcast(const QByteArray& xml);

// Dotted versions compared part by part as numbers ("1.10" > "1.9", "1.2" == "1.2.0"); a pre-release suffix
// ("1.2.0-beta") sorts before the release. Negative, zero or positive like strcmp.
int compareVersions(const QString& a, const QString& b);

// The events of the update service.
class UpdateServiceListener {
public:
    virtual ~UpdateServiceListener() = default;
    virtual void onUpdaterError(const std::optional<QString>& error) = 0;
    virtual void onUpdaterCheckingForUpdate() = 0;
    virtual void onUpdaterUpdateAvailable(const std::optional<AppcastItem>& item) = 0;
    virtual void onUpdaterUpdateNotAvailable() = 0;
    virtual void onUpdaterUpdateDownloaded(const std::optional<AppcastItem>& item) = 0;
    virtual void onUpdaterBeforeQuitForUpdate(const std::optional<AppcastItem>& item) = 0;
};

// A check-only update service: fetches the feed, compares the newest release with this build and raises the events.
// It never downloads or runs an installer.
class UpdateService {
public:
    // The error a check raises in a build without a feed address: expected there, so it is no failure.
    static constexpr const char* kNoFeedError = "No update feed is configured";

    explicit UpdateService(QString currentVersion);
    void setFeedUrl(const QUrl& url) { m_feedUrl = url; }
    const QUrl& feedUrl() const { return m_feedUrl; }
    void addListener(std::shared_ptr<UpdateServiceListener> listener) { m_listeners.push_back(std::move(listener)); }
    void checkForUpdates(bool inBackground);

private:
    void handleFeed(const QByteArray& xml);
    template <typename F>
    void emitEvent(F&& call);

    QString m_currentVersion;
    QUrl m_feedUrl;
    std::vector<std::shared_ptr<UpdateServiceListener>> m_listeners;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

public:
    ~UpdateService() { *m_alive = false; }
};

struct UpdateNotifierState {
    bool updateAvailable = false;
};

// What a check the user asked for found, told to the user (background checks only log).
struct UpdateCheckOutcome {
    enum class Kind { noFeed, available, upToDate, failed };
    Kind kind = Kind::upToDate;
    QString detail;  // the new version's title (available) or the error (failed)
};

class UpdateNotifier : public ChangeNotifier {
public:
    explicit UpdateNotifier(UpdateService& service) : m_service(service) {}
    const UpdateNotifierState& state() const { return m_state; }
    void setUpdateAvailable(bool value);
    // The Update button and About's "Check for Updates": the same check, not in background; its outcome goes to the
    // reporter.
    void checkForUpdates();
    // Who tells the user what a check they asked for found (the window's update control); none: nobody is told.
    void setOutcomeReporter(std::function<void(const UpdateCheckOutcome&)> reporter) {
        m_reporter = std::move(reporter);
    }
    // The end of a check: told to the reporter when the user asked for that check.
    void checkEnded(const UpdateCheckOutcome& outcome);

private:
    UpdateService& m_service;
    UpdateNotifierState m_state;
    std::function<void(const UpdateCheckOutcome&)> m_reporter;
    int m_askedChecks = 0;  // interactive checks not ended yet
};

// Turns the update events into log lines and the notifier's state (logger "update_service").
class UpdateListener final : public UpdateServiceListener {
public:
    explicit UpdateListener(UpdateNotifier& notifier) : m_notifier(notifier) {}
    void onUpdaterError(const std::optional<QString>& error) override;
    void onUpdaterCheckingForUpdate() override;
    void onUpdaterUpdateAvailable(const std::optional<AppcastItem>& item) override;
    void onUpdaterUpdateNotAvailable() override;
    void onUpdaterUpdateDownloaded(const std::optional<AppcastItem>& item) override;
    void onUpdaterBeforeQuitForUpdate(const std::optional<AppcastItem>& item) override;

private:
    UpdateNotifier& m_notifier;
};

// Background checks 60 seconds after start, then every 24 hours from start.
class AutoUpdaterTimer {
public:
    static constexpr int64_t kFirstCheckMs = 60000;
    static constexpr int64_t kIntervalMs = 86400000;
    AutoUpdaterTimer(UpdateService& service, Scheduler& scheduler) : m_service(service), m_scheduler(scheduler) {}
    void start();

private:
    UpdateService& m_service;
    Scheduler& m_scheduler;
};

}  // namespace mivra
