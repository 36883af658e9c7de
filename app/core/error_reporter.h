#pragma once

#include <QFuture>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class QNetworkAccessManager;

namespace mivra {

// Extra data of a report, in insertion order; a missing value is written as "null".
using AdditionalData = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Sends errors to the back end's "/reportError" function without making the caller wait, at most once per
// 5 minutes for the same error in one run. Failures are only logged (logger "error_reporting_service"). UI thread
// only.
class GoogleCloudErrorReporterService {
public:
    struct PackageInfo {
        std::string appName;
        std::string version;
        std::string buildNumber;
    };
    struct ReportLocation {
        std::string filePath = "unknown";
        int lineNumber = 0;
        std::string functionName = "unknown";
    };
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    // Throws when the information cannot be read; tried again on the next report until it succeeds.
    using PackageInfoLoader = std::function<PackageInfo()>;

    static constexpr std::chrono::seconds kMinimumInterval{300};
    static constexpr size_t kMaxReportLogEntries = 1000;
    static constexpr std::chrono::milliseconds kTimeout{10000};
    // Frames of our own code carry this extension in stack texts.
    static constexpr const char* kSourceFileExtension = ".cpp";

    // An empty `reportUrl` means no back end: reports are recorded, then skipped with an info line.
    explicit GoogleCloudErrorReporterService(QUrl reportUrl, Clock clock = {}, PackageInfoLoader packageInfo = {},
                                             std::chrono::milliseconds timeout = kTimeout);
    ~GoogleCloudErrorReporterService();

    // Completes when the report was dropped, sent or failed; never fails.
    QFuture<void> reportError(const std::string& error, const std::string& stackTrace,
                              const AdditionalData& additionalData = {});

    // Eight lower-case hexadecimal digits over the error text, the first five stack lines and the sorted extra keys.
    static std::string generateErrorHash(const std::string& error, const std::string& stackTrace,
                                         const AdditionalData& additionalData = {});
    static ReportLocation reportLocation(const std::string& stackTrace);
    static std::string reportText(const std::string& error, const std::string& stackTrace,
                                  const AdditionalData& additionalData);
    // The name, version and build number compiled into this build.
    static PackageInfo compiledInPackageInfo();

    size_t reportLogSize() const { return m_reportLog.size(); }

private:
    struct LogEntry {
        std::chrono::system_clock::time_point time;
        uint64_t sequence;  // insertion order, to tell apart reports of the same instant
    };
    void recordReport(const std::string& hash);
    void send(const std::string& payload, std::function<void(bool accepted)> done);

    std::optional<PackageInfo> m_packageInfo;
    std::unordered_map<std::string, LogEntry> m_reportLog;
    uint64_t m_nextSequence = 0;
    QUrl m_reportUrl;
    Clock m_clock;
    PackageInfoLoader m_loadPackageInfo;
    std::chrono::milliseconds m_timeout;
    std::unique_ptr<QNetworkAccessManager> m_network;
};

}  // namespace mivra
