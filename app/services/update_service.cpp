// Reads the update feed and compares versions numerically, part by part; XML that is not well formed throws.
#include "services/update_service.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStringList>
#include <QXmlStreamReader>

#include "base/config/gcp_endpoints.h"
#include "base/log/logging.h"
#include "base/utils/error.h"
#include "core/error_handler.h"

namespace mivra {
namespace {

Logger& log() {
    return Logger::get("update_service");
}

// Elements and attributes are matched by this namespace URI and not by their prefix, so a feed
// that binds the URI to a prefix other than "sparkle" reads the same.
constexpr const char* kSparkleNamespace = "http://www.andymatuschak.org/xml-namespaces/sparkle";

// A missing item and an empty title both give "unknown version", so log lines and the reported
// detail are never blank.
std::string titleOf(const std::optional<AppcastItem>& item) {
    return item && !item->title.isEmpty() ? item->title.toStdString() : "unknown version";
}

// "12beta3" -> (12, "beta3").
std::pair<qint64, QString> splitPart(const QString& part) {
    // A part without leading digits gets the number 0 and keeps its whole text: "beta" gives (0,
    // "beta") and so ranks below any part with a positive number.
    int digits = 0;
    while (digits < part.size() && part[digits].isDigit()) ++digits;
    return {digits ? part.left(digits).toLongLong() : 0, part.mid(digits)};
}

// "beta2" < "beta10": runs of digits compare as numbers, other runs as text.
int naturalCompare(const QString& a, const QString& b) {
    static const QRegularExpression runs("\\d+|\\D+");
    // Each match is a maximal run of digits or of non-digits, so "beta10" yields "beta" and then
    // "10". No run is empty, which is what makes reading its first character below valid.
    auto itA = runs.globalMatch(a), itB = runs.globalMatch(b);
    while (itA.hasNext() && itB.hasNext()) {
        const QString runA = itA.next().captured(), runB = itB.next().captured();
        const bool digitsA = runA[0].isDigit(), digitsB = runB[0].isDigit();
        if (digitsA && digitsB) {
            // Runs of equal value but different length, such as "02" and "2", count as equal, and
            // the comparison moves on to the next pair.
            if (runA.toLongLong() != runB.toLongLong()) return runA.toLongLong() < runB.toLongLong() ? -1 : 1;
        } else if (const int c = runA.compare(runB); c != 0) {
            return c < 0 ? -1 : 1;
        }
    }
    // All shared runs are equal here, so the string with runs left over is the greater: "beta"
    // sorts before "beta2".
    return itA.hasNext() ? 1 : itB.hasNext() ? -1 : 0;
}

}  // namespace

std::vector<AppcastItem> parseAppcast(const QByteArray& xml) {
    std::vector<AppcastItem> items;
    QXmlStreamReader reader(xml);
    // Set only between the start and end of an item, so the channel's own title, which stands
    // outside any item, is ignored.
    std::optional<AppcastItem> current;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const auto name = reader.name();
            const bool sparkle = reader.namespaceUri() == QLatin1String(kSparkleNamespace);
            if (name == QLatin1String("item") && !sparkle) {
                current.emplace();
            } else if (current && name == QLatin1String("title") && !sparkle) {
                // readElementText moves the reader on to the matching end tag, so the loop resumes
                // after the element. A child element inside the text raises a reader error, which
                // ends the loop and throws below.
                current->title = reader.readElementText().trimmed();
            } else if (current && sparkle && name == QLatin1String("version")) {
                current->version = reader.readElementText().trimmed();
            } else if (current && sparkle && name == QLatin1String("shortVersionString")) {
                current->shortVersionString = reader.readElementText().trimmed();
            } else if (current && sparkle && name == QLatin1String("releaseNotesLink")) {
                current->releaseNotesLink = reader.readElementText().trimmed();
            } else if (current && name == QLatin1String("enclosure")) {
                const auto attributes = reader.attributes();
                current->downloadUrl = attributes.value("url").toString();
                // The attribute only fills a gap. A version element read earlier is kept, and one
                // that follows the enclosure overwrites the attribute, so the element wins in
                // either order.
                if (current->version.isEmpty())
                    current->version = attributes.value(kSparkleNamespace, "version").toString();
                if (current->shortVersionString.isEmpty())
                    current->shortVersionString = attributes.value(kSparkleNamespace, "shortVersionString").toString();
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("item") && current) {
            items.push_back(std::move(*current));
            current.reset();
        }
    }
    // atEnd() is also true after an error, so a truncated feed leaves the loop normally and is
    // caught only here. Items gathered before the error are dropped with the throw.
    if (reader.hasError())
        throw Error("The update feed is not well-formed XML: " + reader.errorString().toStdString() + " at line " +
                    std::to_string(reader.lineNumber()));
    return items;
}

int compareVersions(const QString& a, const QString& b) {
    static const QRegularExpression separators("[.+]");
    // A pre-release suffix after "-" sorts before the plain release.
    const QString mainA = a.section('-', 0, 0).trimmed(), mainB = b.section('-', 0, 0).trimmed();
    // "+" separates parts just as "." does, so "1.2+5" reads as 1, 2, 5 and sorts after "1.2".
    // Empty parts are skipped: "1..2" equals "1.2".
    const QStringList partsA = mainA.split(separators, Qt::SkipEmptyParts);
    const QStringList partsB = mainB.split(separators, Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < std::max(partsA.size(), partsB.size()); ++i) {
        auto [numberA, restA] = i < partsA.size() ? splitPart(partsA[i]) : std::pair<qint64, QString>{0, {}};
        auto [numberB, restB] = i < partsB.size() ? splitPart(partsB[i]) : std::pair<qint64, QString>{0, {}};
        if (numberA != numberB) return numberA < numberB ? -1 : 1;
        // With equal numbers, a part with trailing text sorts before the bare number: "1.2b1" is
        // below "1.2". Two different texts go to naturalCompare.
        if (restA != restB) {
            if (restA.isEmpty()) return 1;
            if (restB.isEmpty()) return -1;
            return naturalCompare(restA, restB);
        }
    }
    const QString preA = a.section('-', 1), preB = b.section('-', 1);
    if (preA == preB) return 0;
    if (preA.isEmpty()) return 1;
    if (preB.isEmpty()) return -1;
    // The suffixes follow the same rules: for "1.2-beta.2" and "1.2-beta.10", "beta" ties and 2 <
    // 10 gives -1. Each call strips one "-" section, so the recursion ends.
    return compareVersions(preA, preB);
}

UpdateService::UpdateService(QString currentVersion) : m_currentVersion(std::move(currentVersion)) {}

template <typename F>
void UpdateService::emitEvent(F&& call) {
    // Iterates over a copy, so a listener that adds another during the event can't invalidate the
    // loop. The copied shared pointers also keep each listener alive until the event is done.
    const auto listeners = m_listeners;
    for (const auto& listener : listeners) call(*listener);
}

// Raises the checking event first, then ends in one error, available or not-available event. A
// refused address ends the check before this call returns; a fetched one ends later, from the
// reply's finished signal.
void UpdateService::checkForUpdates(bool inBackground) {
    (void)inBackground;  // both kinds run the same check; there are no windows of the service's own
    emitEvent([](UpdateServiceListener& l) { l.onUpdaterCheckingForUpdate(); });
    // A feed without a host is a build without a web address (the path alone is left): there is nothing to check.
    if (m_feedUrl.host().isEmpty() || !GcpEndpoints::isAllowedUrl(m_feedUrl)) {
        const QString error = m_feedUrl.host().isEmpty()
                                  ? QString::fromLatin1(kNoFeedError)
                                  : "The update feed address is not allowed: " + m_feedUrl.toString();
        emitEvent([&](UpdateServiceListener& l) { l.onUpdaterError(error); });
        return;
    }
    if (!m_network) m_network = std::make_unique<QNetworkAccessManager>();
    QNetworkRequest request(m_feedUrl);
    request.setTransferTimeout(10000);
    QNetworkReply* reply = m_network->get(request);
    // The destructor releases m_alive before m_network, because members go in reverse order of
    // declaration. A reply that finishes during or after the teardown therefore finds the pointer
    // expired and leaves `this` alone.
    std::weak_ptr<bool> alive = m_alive;
    QObject::connect(reply, &QNetworkReply::finished, reply, guarded([this, alive, reply] {
                         // Deletion is deferred because the reply is still emitting the signal
                         // that runs this lambda.
                         reply->deleteLater();
                         if (alive.expired()) return;
                         const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                         if (reply->error() != QNetworkReply::NoError || status != 200) {
                             const QString error = reply->error() != QNetworkReply::NoError
                                                       ? reply->errorString()
                                                       : QString("The update feed answered %1").arg(status);
                             emitEvent([&](UpdateServiceListener& l) { l.onUpdaterError(error); });
                             return;
                         }
                         handleFeed(reply->readAll());
                     }));
}

void UpdateService::handleFeed(const QByteArray& xml) {
    std::vector<AppcastItem> items;
    // Only the parsing is guarded here, so an exception from a listener isn't mistaken for a bad
    // feed.
    try {
        items = parseAppcast(xml);
    } catch (const std::exception& e) {
        const QString error = QString::fromStdString(e.what());
        emitEvent([&](UpdateServiceListener& l) { l.onUpdaterError(error); });
        return;
    }
    // The feed's order doesn't matter: from 1.9, 1.10 and 1.2 this picks 1.10. Items without a
    // version are skipped, and of equal versions the first is kept. With no usable item the result
    // is "not available".
    std::optional<AppcastItem> newest;
    for (const auto& item : items)
        if (!item.comparableVersion().isEmpty() &&
            (!newest || compareVersions(item.comparableVersion(), newest->comparableVersion()) > 0))
            newest = item;
    if (newest && compareVersions(newest->comparableVersion(), m_currentVersion) > 0)
        emitEvent([&](UpdateServiceListener& l) { l.onUpdaterUpdateAvailable(newest); });
    else
        emitEvent([](UpdateServiceListener& l) { l.onUpdaterUpdateNotAvailable(); });
}

void UpdateNotifier::checkForUpdates() {
    // Counted before the call, because a check without a usable feed address ends inside it and
    // checkEnded would otherwise find nothing to report.
    ++m_askedChecks;
    m_service.checkForUpdates(false);
}

void UpdateNotifier::checkEnded(const UpdateCheckOutcome& outcome) {
    if (m_askedChecks == 0) return;
    // Lowered before the reporter runs, so a reporter that starts a new check finds the count
    // already settled. It drops even when no reporter is set.
    --m_askedChecks;
    if (m_reporter) m_reporter(outcome);
}

void UpdateNotifier::setUpdateAvailable(bool value) {
    m_state = UpdateNotifierState{value};
    notifyListeners();
}

void UpdateListener::onUpdaterError(const std::optional<QString>& error) {
    // Recognised by its exact text, so UpdateService must raise this constant unchanged. Neither
    // error path touches the notifier's state: an update found earlier stays marked as available
    // after a failed check.
    if (error == QString::fromLatin1(UpdateService::kNoFeedError)) {
        log().info("Updater: no update feed is configured in this build; there is nothing to check");
        m_notifier.checkEnded({UpdateCheckOutcome::Kind::noFeed, {}});
        return;
    }
    log().severe("Updater error: " +
                 (error && !error->isEmpty() ? error->toStdString() : std::string("unknown error")));
    m_notifier.checkEnded({UpdateCheckOutcome::Kind::failed, error.value_or(QString())});
}

void UpdateListener::onUpdaterCheckingForUpdate() {
    log().info("Updater is checking for updates...");
}

void UpdateListener::onUpdaterUpdateAvailable(const std::optional<AppcastItem>& item) {
    log().info("Update available: " + titleOf(item));
    // The state changes before the outcome is reported, so the reporter already sees the new
    // value.
    m_notifier.setUpdateAvailable(true);
    m_notifier.checkEnded({UpdateCheckOutcome::Kind::available, QString::fromStdString(titleOf(item))});
}

void UpdateListener::onUpdaterUpdateNotAvailable() {
    log().info("No update available");
    m_notifier.setUpdateAvailable(false);
    m_notifier.checkEnded({UpdateCheckOutcome::Kind::upToDate, {}});
}

void UpdateListener::onUpdaterUpdateDownloaded(const std::optional<AppcastItem>& item) {
    log().info("Update downloaded: " + titleOf(item));
}

void UpdateListener::onUpdaterBeforeQuitForUpdate(const std::optional<AppcastItem>& item) {
    log().info("Updater is quitting to install update: " + titleOf(item));
    m_notifier.setUpdateAvailable(false);
}

// Both callbacks hold `this` and no timer id is kept, so this object and the service must outlive
// the scheduled work. Call it once, as each call schedules its own pair of timers. The two run
// independently: checks come at 1 minute, 24 hours and 48 hours.
void AutoUpdaterTimer::start() {
    log().info("⏰ Starting periodic update checks (autoUpdateIntervalHours: 24 hours)");
    m_scheduler.schedule(kFirstCheckMs, [this] { m_service.checkForUpdates(true); });
    m_scheduler.schedule(
        kIntervalMs,
        [this] {
            log().fine("⏰ Periodic update check triggered");
            m_service.checkForUpdates(true);
        },
        /*repeat*/ true);
}

}  // namespace mivra
