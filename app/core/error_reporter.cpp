// Sends error reports to the back end without making the caller wait, at most once per 5 minutes for the same
// error; a failed send is only logged.
#include "core/error_reporter.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QRegularExpression>
#include <QSysInfo>
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/config/gcp_endpoints.h"
#include "base/log/logging.h"
#include "base/utils/error.h"
#include "base/utils/reply_timeout.h"
#include "core/error_handler.h"

namespace mivra {

namespace {

Logger& logger() {
    return Logger::get("error_reporting_service");
}

// 32-bit FNV-1a: each byte is XORed in before the multiplication, which wraps modulo 2^32 by the
// rules of unsigned arithmetic. The bytes are read as unsigned char so that values above 127 are
// not sign-extended.
uint32_t fnv1a(const std::string& text) {
    uint32_t hash = 2166136261u;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

// Always returns at least one element, which reportLocation() relies on when it takes
// lines.front(). A trailing newline gives an empty last line: "a\n" becomes "a" and "".
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

// The first 100 characters, without splitting a surrogate pair, and "..." when there was more.
std::string shortened(const std::string& text) {
    // Counted in UTF-16 units, since cutting the UTF-8 bytes could split a character. Index 99 is
    // the 100th unit; if it is a high surrogate, its partner lies beyond the cut, so only 99 units
    // are kept.
    const QString full = QString::fromStdString(text);
    if (full.size() <= 100) return text;
    const qsizetype cut = full.at(99).isHighSurrogate() ? 99 : 100;
    return full.left(cut).toStdString() + "...";
}

std::string userAgent() {
    return "linux/" + QSysInfo::prettyProductName().toStdString();
}

}  // namespace

// An empty clock or loader is replaced by a default, the system clock or compiledInPackageInfo(),
// so the other methods call both without checking.
GoogleCloudErrorReporterService::GoogleCloudErrorReporterService(QUrl reportUrl, Clock clock,
                                                                 PackageInfoLoader packageInfo,
                                                                 std::chrono::milliseconds timeout)
    : m_reportUrl(std::move(reportUrl)),
      m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })),
      m_loadPackageInfo(packageInfo ? std::move(packageInfo) : PackageInfoLoader(compiledInPackageInfo)),
      m_timeout(timeout) {}

GoogleCloudErrorReporterService::~GoogleCloudErrorReporterService() = default;

GoogleCloudErrorReporterService::PackageInfo GoogleCloudErrorReporterService::compiledInPackageInfo() {
    return {MIVRA_APP_NAME, MIVRA_VERSION, MIVRA_BUILD_NUMBER};
}

// Decides which errors count as the same: the error text, the first five stack lines and the names
// of the additional data. The values are left out, so two errors that differ only in a value or in
// deeper frames share a hash, and the second is held back.
std::string GoogleCloudErrorReporterService::generateErrorHash(const std::string& error, const std::string& stackTrace,
                                                               const AdditionalData& additionalData) {
    std::string text = error;
    const auto lines = splitLines(stackTrace);
    for (size_t i = 0; i < std::min<size_t>(5, lines.size()); ++i) {
        if (i > 0) text += "\n";
        text += lines[i];
    }
    if (!additionalData.empty()) {
        std::vector<std::string> keys;
        for (const auto& [key, value] : additionalData) keys.push_back(key);
        // Sorted so that the order of the pairs does not matter: keys b, a and keys a, b both add
        // "a,b".
        std::sort(keys.begin(), keys.end());
        for (size_t i = 0; i < keys.size(); ++i) text += (i > 0 ? "," : "") + keys[i];
    }
    // Eight hex digits and the terminating NUL. %08x pads with zeros, so the length is fixed.
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", fnv1a(text));
    return digits;
}

GoogleCloudErrorReporterService::ReportLocation GoogleCloudErrorReporterService::reportLocation(
    const std::string& stackTrace) {
    const auto lines = splitLines(stackTrace);
    // Takes the first stack line that mentions a source file, skipping frames without one; if
    // there is none, the first line is tried.
    auto frame = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find(kSourceFileExtension) != std::string::npos;
    });
    const QString line = QString::fromStdString(frame != lines.end() ? *frame : lines.front());

    // Captures the file name without its directories, the line and the column. If the extension
    // were ".cpp", "#1 run (src/a.cpp:42:7)" would give "a.cpp" and 42, and frameNumber would take
    // "run" as the function. Escaping keeps the extension's dot literal, and static means each
    // pattern is built once.
    static const QRegularExpression fileReference(
        QStringLiteral("([^/:\\s()\\[\\]]+%1):(\\d+):(\\d+)")
            .arg(QRegularExpression::escape(QString::fromLatin1(kSourceFileExtension))));
    static const QRegularExpression frameNumber(QStringLiteral("#\\d+\\s+(\\S+)"));
    ReportLocation location;
    const auto reference = fileReference.match(line);
    // A line without file:line:column gives the default location, even when a function name could
    // be read from it.
    if (!reference.hasMatch()) return location;
    location.filePath = reference.captured(1).toStdString();
    bool ok = false;
    const int number = reference.captured(2).toInt(&ok);
    // toInt fails when the digits exceed an int, and the line number is then 0.
    location.lineNumber = ok ? number : 0;
    const auto function = frameNumber.match(line);
    if (function.hasMatch()) location.functionName = function.captured(1).toStdString();
    return location;
}

std::string GoogleCloudErrorReporterService::reportText(const std::string& error, const std::string& stackTrace,
                                                        const AdditionalData& additionalData) {
    std::string text = error + "\n" + stackTrace + "\n";
    if (!additionalData.empty()) {
        text += "\nAdditional Data:\n";
        // One indented "key: value" line for each pair, in the caller's order; an absent value is
        // written as "null".
        for (const auto& [key, value] : additionalData) text += "  " + key + ": " + value.value_or("null") + "\n";
    }
    return text;
}

void GoogleCloudErrorReporterService::recordReport(const std::string& hash) {
    const auto now = m_clock();
    // Reporting the same hash again overwrites its entry with a new time and sequence number, so
    // it counts as the newest.
    m_reportLog[hash] = LogEntry{now, m_nextSequence++};
    if (m_reportLog.size() <= kMaxReportLogEntries) return;
    // Entries older than the interval no longer hold anything back, so they go first and losing
    // them changes nothing. Only if the log is still too large are live entries dropped below.
    std::erase_if(m_reportLog, [&](const auto& entry) { return entry.second.time < now - kMinimumInterval; });
    if (m_reportLog.size() <= kMaxReportLogEntries) return;
    std::vector<std::pair<LogEntry, std::string>> byAge;
    for (const auto& [key, entry] : m_reportLog) byAge.emplace_back(entry, key);
    std::sort(byAge.begin(), byAge.end(), [](const auto& a, const auto& b) {
        // The sequence number settles the order of entries with the same clock time, so the one
        // recorded first is dropped first.
        return a.first.time != b.first.time ? a.first.time < b.first.time : a.first.sequence < b.first.sequence;
    });
    // Removes just the excess, oldest first: at two entries over the limit, i takes 0 and 1.
    // Adding on the left avoids an unsigned subtraction that could wrap.
    for (size_t i = 0; i + kMaxReportLogEntries < byAge.size(); ++i) m_reportLog.erase(byAge[i].second);
}

// The future finishes on success, on a duplicate and on failure alike and carries no exception, so
// a finished future does not mean that the report was accepted.
QFuture<void> GoogleCloudErrorReporterService::reportError(const std::string& error, const std::string& stackTrace,
                                                           const AdditionalData& additionalData) {
    // Shared because the callback given to send() is stored in a std::function, which must be
    // copyable, while QPromise can only be moved.
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    try {
        const std::string hash = generateErrorHash(error, stackTrace, additionalData);
        logger().fine([&] { return "Generated error hash: " + hash; });

        // A duplicate does not renew the entry's time. An error that recurs every minute is sent
        // at minute 0, held back at minutes 1 to 4 and sent again at minute 5.
        if (auto it = m_reportLog.find(hash);
            it != m_reportLog.end() && m_clock() - it->second.time < kMinimumInterval) {
            logger().fine([&] { return "Error bounced (duplicate within 5 minutes): " + shortened(error); });
            promise->finish();
            return future;
        }

        // Loaded once and then kept. If loading fails, this report goes out with a null service
        // and version "null:null", and the next one tries again.
        if (!m_packageInfo) {
            try {
                m_packageInfo = m_loadPackageInfo();
            } catch (...) {
                auto [text, stack] = ErrorHandler::describe(std::current_exception());
                logger().warning("Failed to get app/device info: " + text + "\n" + stack);
            }
        }

        // Recorded before sending, so a failed send also holds back the same error for a while.
        recordReport(hash);

        const auto location = reportLocation(stackTrace);
        nlohmann::ordered_json payload;
        payload["message"] = reportText(error, stackTrace, additionalData);
        payload["serviceContext"]["service"] =
            m_packageInfo ? nlohmann::ordered_json(m_packageInfo->appName) : nlohmann::ordered_json(nullptr);
        payload["serviceContext"]["version"] =
            m_packageInfo ? m_packageInfo->version + ":" + m_packageInfo->buildNumber : std::string("null:null");
        payload["context"]["httpRequest"]["userAgent"] = userAgent();
        payload["context"]["reportLocation"] = {{"filePath", location.filePath},
                                                {"lineNumber", location.lineNumber},
                                                {"functionName", location.functionName}};

        // This comes after recordReport(), so repeats are held back as duplicates even when there
        // is no address to send to.
        if (m_reportUrl.isEmpty()) {
            logger().info("reportError() no back end configured, report not sent");
            promise->finish();
            return future;
        }
        // Error texts may hold bytes that are not valid UTF-8. With `replace` they become U+FFFD;
        // the default handler would make dump() throw and lose the report.
        const std::string body = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        send(body, [promise, prefix = hash.substr(0, 8)](bool accepted) {
            if (accepted) logger().fine("Error reported successfully (hash: " + prefix + "...)");
            promise->finish();
        });
    } catch (...) {
        // Also reached when send() refuses the address. The failure is only logged, not passed to
        // ErrorHandler::handleError, which could start a report about the failed report.
        auto [text, stack] = ErrorHandler::describe(std::current_exception());
        logger().severe("Failed to report error to GCP: " + text + "\n" + stack);
        promise->finish();
    }
    return future;
}

// Returns as soon as the request is posted; `done` runs later, when the reply finishes. If this
// throws before posting, `done` is not called, and reportError() finishes the promise in its catch
// block.
void GoogleCloudErrorReporterService::send(const std::string& payload, std::function<void(bool)> done) {
    logger().fine([&] { return "Reporting error to Firebase Function: " + payload; });
    if (!GcpEndpoints::isAllowedUrl(m_reportUrl))
        throw Error("Refusing to send an error report to " + m_reportUrl.toString().toStdString() +
                    ": only https, or http to a loopback address");
    // Created at the first send and reused. A QNetworkAccessManager belongs to the thread that
    // creates it, so later sends must come from the same one.
    if (!m_network) m_network = std::make_unique<QNetworkAccessManager>();

    QNetworkRequest request(m_reportUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply* reply = m_network->post(request, QByteArray::fromStdString(payload));
    const std::shared_ptr<const bool> timedOut = abortReplyAfter(reply, m_timeout);
    // With the manager as context object, the connection ends when the manager is destroyed, so
    // the lambda cannot run after that.
    QObject::connect(reply, &QNetworkReply::finished, m_network.get(), [reply, timedOut, done = std::move(done)] {
        // The reply is still emitting its signal, so it must not be deleted directly; it stays
        // readable for the rest of this lambda.
        reply->deleteLater();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Tested before the status, so a timed-out request is logged as such even if a status had
        // already arrived.
        if (*timedOut) {
            logger().severe("Failed to report error to GCP: Error reporting timed out\n" + currentStackTrace());
            done(false);
        } else if (status.isValid() && status.toInt() == 200) {
            logger().fine("Error reported successfully via Firebase Function");
            done(true);
        } else if (status.isValid()) {
            // The server answered, but only 200 counts as accepted; even a 204 is logged as a
            // failure, with the response body.
            logger().severe("Failed to report error: " + std::to_string(status.toInt()) + " - " +
                            reply->readAll().toStdString() + "\n" + currentStackTrace());
            done(false);
        } else {
            // No status means that no HTTP answer came, as when the connection is refused, so Qt's
            // error text is the only explanation.
            logger().severe("Failed to report error to GCP: " + reply->errorString().toStdString() + "\n" +
                            currentStackTrace());
            done(false);
        }
    });
}

}  // namespace mivra
