// Local usage statistics in an encrypted file under a lock, and the weekly active-user report.
#include "services/statistic_service.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSysInfo>
#include <QTimeZone>

#include "base/config/basic_config.h"
#include "base/config/config_helper.h"
#include "base/config/gcp_endpoints.h"
#include "base/config/json_fields.h"
#include "base/io/atomic_file.h"
#include "base/log/logging.h"
#include "core/error_handler.h"
#include "services/statistic_crypto.h"

namespace mivra {

using json = nlohmann::ordered_json;

namespace {

Logger& log() {
    return Logger::get("statistic_service");
}

// Writes the clock time with milliseconds and no zone offset, such as 2024-03-05T14:07:09.250.
// parseIsoLocal() reads it back as local time in whatever zone is then set.
QString isoLocal(const QDateTime& time) {
    return time.toString("yyyy-MM-ddTHH:mm:ss.zzz");
}

// Accepts three or six fraction digits (or none).
QDateTime parseIsoLocal(const std::string& text) {
    const QString value = QString::fromStdString(text);
    // The pattern is 23 characters long, so six fraction digits are cut to three: 14:07:09.123456
    // is read as 14:07:09.123. A text without a fraction fails here and is tried with the shorter
    // pattern next.
    QDateTime parsed = QDateTime::fromString(value.left(23), "yyyy-MM-ddTHH:mm:ss.zzz");
    if (!parsed.isValid()) parsed = QDateTime::fromString(value, "yyyy-MM-ddTHH:mm:ss");
    if (!parsed.isValid()) throw Error("Not an ISO-8601 local time: " + text);
    return parsed;
}

// The body as the log may show it: the device id as a short hash, the per-owner data only as its size.
std::string loggableBody(json body) {
    // The body came in by value, so the request still carries the full id and only this copy gets
    // the first 12 hex digits of its hash.
    if (body.contains("deviceId")) {
        const QByteArray id = QByteArray::fromStdString(body["deviceId"].get<std::string>());
        body["deviceId"] =
            "sha256:" + QCryptographicHash::hash(id, QCryptographicHash::Sha256).toHex().left(12).toStdString();
    }
    if (body.contains("ext")) body["ext"] = std::to_string(body["ext"].size()) + " owners";
    return body.dump();
}

}  // namespace

QString DeviceInfoHelper::getDeviceId() {
    // The fallback is made of system and host names, so on a machine without a unique id it
    // changes when the host is renamed. If that id serves as the file key, the old statistics can
    // then no longer be decrypted.
    const QByteArray id = QSysInfo::machineUniqueId();
    if (!id.isEmpty()) return QString::fromLatin1(id);
    return QSysInfo::productType() + "-" + QSysInfo::prettyProductName() + "-" + QSysInfo::machineHostName();
}

QString DeviceInfoHelper::getAppVersion() {
    return QStringLiteral(MIVRA_VERSION);
}

json StatisticServiceDto::toJson() const {
    json out = json::object();
    // Anything but an object is written as an empty one, so a reader finds an object under
    // extData. A missing sent time is left out and not written as null.
    out["extData"] = extData.is_object() ? extData : json::object();
    if (lastActiveUserStatsSentAt)
        out["lastActiveUserStatsSentAt"] = isoLocal(*lastActiveUserStatsSentAt).toStdString();
    return out;
}

StatisticServiceDto StatisticServiceDto::fromJson(const json& value) {
    StatisticServiceDto dto;
    if (!value.is_object()) throw Error("The statistics record is not a JSON object");
    // An absent or null time means that no report was sent yet, but a time of the wrong type or
    // form throws and so rejects the whole record. An extData that is not an object is merely
    // skipped.
    if (auto it = value.find("lastActiveUserStatsSentAt"); it != value.end() && !it->is_null()) {
        if (!it->is_string()) throw Error("lastActiveUserStatsSentAt is not a text");
        dto.lastActiveUserStatsSentAt = parseIsoLocal(it->get<std::string>());
    }
    if (auto it = value.find("extData"); it != value.end() && it->is_object()) dto.extData = *it;
    return dto;
}

StatisticStorage::StatisticStorage(QString folder, Scheduler& scheduler, std::function<QString()> deviceId)
    : m_folder(std::move(folder)), m_scheduler(scheduler), m_deviceId(std::move(deviceId)) {}

QString StatisticStorage::ensureFolder() const {
    return ConfigHelper::ensureFolderExists(m_folder);
}
QString StatisticStorage::filePath() const {
    return QDir(m_folder).filePath("statistics.dat");
}
// The existence of this file is the lock. Its content, a time and a program path, is not read when
// waiting.
QString StatisticStorage::lockPath() const {
    return QDir(m_folder).filePath("statistics.dat.lock");
}

// Takes the starting time once and hands it through each poll, so the wait is measured as a whole
// and not from the latest look.
void StatisticStorage::waitForLock(Callback<> done) {
    pollLock(m_scheduler.monotonicMs(), std::move(done));
}

// Looks for the lock file and, while it exists and the wait is not used up, schedules itself again
// instead of blocking the thread. With no lock present `done` runs at once, inside the caller's
// own call. The clock is monotonic, so setting the system time neither shortens nor lengthens the
// wait.
void StatisticStorage::pollLock(int64_t started, Callback<> done) {
    const QString lock = lockPath();
    if (QFileInfo::exists(lock) && m_scheduler.monotonicMs() - started < kLockWaitMs) {
        // The scheduled call may come after this object is gone. The weak pointer tells it so
        // without touching `this`, and `done` is then dropped without being called.
        std::weak_ptr<bool> alive = m_alive;
        m_scheduler.schedule(kLockPollMs, [this, alive, started, done = std::move(done)]() mutable {
            if (!alive.expired()) pollLock(started, std::move(done));
        });
        return;
    }
    // A lock older than the wait is taken as left behind by a crashed run.
    if (QFileInfo::exists(lock)) QFile::remove(lock);
    done(Outcome<>::success());
}

// Never reports a failure: a folder that cannot be made, a missing file and an unreadable one each
// arrive as a success without a record, and the caller starts a new one.
void StatisticStorage::loadStats(Callback<std::optional<StatisticServiceDto>> done) {
    try {
        ensureFolder();
    } catch (...) {
        return done(Outcome<std::optional<StatisticServiceDto>>::success(std::nullopt));
    }
    waitForLock([this, done = std::move(done)](Outcome<>) {
        done(Outcome<std::optional<StatisticServiceDto>>::success(readFile()));
    });
}

// Undoes writeFile() in reverse order: JSON, Base64, decryption, then the inner JSON. A missing
// field or one of the wrong type throws from at() or get() and ends in the catch below.
std::optional<StatisticServiceDto> StatisticStorage::readFile() const {
    try {
        QFile file(filePath());
        if (!file.exists() || !file.open(QIODevice::ReadOnly)) return std::nullopt;
        const json stored = parseJson(file.readAll().toStdString());
        const QByteArray cipher =
            QByteArray::fromBase64(QByteArray::fromStdString(stored.at("stats").get<std::string>()));
        const QByteArray iv = QByteArray::fromBase64(QByteArray::fromStdString(stored.at("iv").get<std::string>()));
        // The key is not stored in the file; it is derived again from the device id, while the IV
        // is read from beside the data.
        const QByteArray key = StatisticCrypto::keyFromDeviceId(m_deviceId());
        const QByteArray plain = StatisticCrypto::decrypt(cipher, key, iv);
        return StatisticServiceDto::fromJson(parseJson(plain.toStdString()));
    } catch (...) {
        // Another device's file, a damaged one or bad JSON: start from an empty record.
        return std::nullopt;
    }
}

// Gathers a burst of changes into one write. The record is shared, not copied, so changes made to
// it during the delay are written too, although their own calls return early here.
void StatisticStorage::scheduleSaveStats(std::shared_ptr<const StatisticServiceDto> record) {
    if (m_savePending) {
        log().fine("scheduleSaveStats() already scheduled, skipping");
        return;
    }
    m_savePending = true;
    std::weak_ptr<bool> alive = m_alive;
    m_scheduler.schedule(kSaveDelayMs, [this, alive, record] {
        if (alive.expired()) return;
        saveNow(*record, [this](Outcome<> saved) {
            // Cleared on failure too: a stuck mark would silently drop every later change.
            m_savePending = false;
            // No caller is waiting for this save, so the error is thrown on to whatever runs the
            // scheduled call.
            if (!saved.ok()) std::rethrow_exception(saved.error());
        });
    });
}

void StatisticStorage::saveNow(const StatisticServiceDto& record, Callback<> done) {
    // The write may have to wait for the lock, by which time the caller's reference could be gone.
    const StatisticServiceDto copy = record;
    log().fine("saveStats() saving stats");
    // The record itself stays out of the log: it holds what the user did.
    log().fine([&] { return "saveStats() payload: " + std::to_string(copy.toJson().dump().size()) + " bytes"; });
    waitForLock([this, copy, done = std::move(done)](Outcome<>) {
        try {
            writeFile(copy);
        } catch (...) {
            return done(Outcome<>::failure(std::current_exception()));
        }
        // Kept outside the try block: an exception thrown by `done` itself would otherwise be
        // taken for a failed write and `done` called a second time.
        done(Outcome<>::success());
    });
}

void StatisticStorage::writeFile(const StatisticServiceDto& record) {
    // Serialized before the lock is taken, so text that cannot be dumped throws without leaving a
    // lock file. The folder has to come next, because the lock lies in it.
    const std::string payload = record.toJson().dump();
    ensureFolder();
    QFile lock(lockPath());
    if (lock.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        lock.write((isoLocal(QDateTime::currentDateTime()) + "\n" + QCoreApplication::applicationFilePath()).toUtf8());
        lock.close();
    }
    try {
        const QByteArray key = StatisticCrypto::keyFromDeviceId(m_deviceId());
        // Each save needs a new IV. The key stays the same on a device, and counter mode with a
        // repeated IV would give the same key stream, so that two saved files together would
        // reveal their contents.
        const QByteArray iv = StatisticCrypto::randomIv();
        const QByteArray cipher = StatisticCrypto::encrypt(QByteArray::fromStdString(payload), key, iv);
        json file = json::object();
        // Cipher bytes are not valid text, so both values go into the JSON as Base64.
        file["stats"] = cipher.toBase64().toStdString();
        file["iv"] = iv.toBase64().toStdString();
        writeFileAtomically(filePath(), QByteArray::fromStdString(file.dump()));
    } catch (...) {
        // Left in place, the lock would make the next load or save wait its full time before
        // removing it.
        QFile::remove(lockPath());
        throw;
    }
    QFile::remove(lockPath());
}

StatisticService::StatisticService(Deps deps) : m_deps(std::move(deps)) {
    // Reads from m_deps because `deps` has been moved from. The storage keeps a reference to the
    // scheduler, which must therefore be set and outlive this service.
    m_storage = std::make_unique<StatisticStorage>(m_deps.folder, *m_deps.scheduler, m_deps.deviceId);
}

StatisticService::~StatisticService() {
    *m_alive = false;
    // The repeating timer's callback holds `this`, so it has to be cancelled before the members
    // go.
    stop();
}

// Checks once right away and starts the repeating timer only when that check has finished, however
// it ended. A second start() finds the timer set and adds no other.
void StatisticService::start(Callback<> done) {
    check([this, done = std::move(done)](Outcome<> checked) {
        if (!m_timer)
            m_timer = m_deps.scheduler->schedule(
                kCheckIntervalMs, [this] { check(nullptr); }, /*repeat*/ true);
        if (done) done(checked);
    });
}

void StatisticService::stop() {
    if (m_timer) m_deps.scheduler->cancel(*m_timer);
    m_timer.reset();
}

// Hands the one shared record to `then`: at once when it is cached, otherwise after the file has
// been read. Callers change that record in place, so each of them sees the others' changes before
// anything is saved.
void StatisticService::loadRecord(std::function<void(const std::shared_ptr<StatisticServiceDto>&)> then) {
    if (m_cached) return then(m_cached);
    // Loads started while one is under way share it, so there is only ever one record.
    m_loadWaiters.push_back(std::move(then));
    if (m_loading) return;
    m_loading = true;
    m_storage->loadStats([this](Outcome<std::optional<StatisticServiceDto>> loaded) {
        m_loading = false;
        // A failed or empty load becomes a new, empty record, so a waiter never gets null. It is
        // cached before the waiters run, and one that calls loadRecord() again is served
        // immediately.
        m_cached = std::make_shared<StatisticServiceDto>(loaded.ok() && loaded.value() ? *loaded.value()
                                                                                       : StatisticServiceDto{});
        // Moved out first, so the loop does not walk a list that a waiter could reach through this
        // object.
        auto waiters = std::move(m_loadWaiters);
        m_loadWaiters.clear();
        for (auto& waiter : waiters) waiter(m_cached);
    });
}

// Needs a loaded record; the callers here reach it only after loadRecord() has filled m_cached.
void StatisticService::saveRecord() {
    m_storage->scheduleSaveStats(m_cached);
}

// An owner without data and one whose stored value is not an object look the same to the caller:
// success with no value. Unlike in writeOwnerData(), `done` is called without a check and must be
// given.
void StatisticService::readOwnerData(const std::string& ownerId, Callback<std::optional<json>> done) {
    loadRecord([ownerId, done = std::move(done)](const std::shared_ptr<StatisticServiceDto>& record) {
        auto it = record->extData.find(ownerId);
        if (it == record->extData.end() || !it->is_object()) {
            log().fine("readOwnerData() data is not a map, returning null");
            return done(Outcome<std::optional<json>>::success(std::nullopt));
        }
        done(Outcome<std::optional<json>>::success(*it));
    });
}

// Replaces the owner's whole entry; nothing is merged. Success means that the record in memory has
// changed and a save was asked for, not that the file is written. `data` is captured by copy
// because the load may finish after this call returns.
void StatisticService::writeOwnerData(const std::string& ownerId, const json& data, Callback<> done) {
    loadRecord([this, ownerId, data, done = std::move(done)](const std::shared_ptr<StatisticServiceDto>& record) {
        record->extData[ownerId] = data;
        saveRecord();
        if (done) done(Outcome<>::success());
    });
}

void StatisticService::check(Callback<> done) {
    loadRecord([this, done = std::move(done)](const std::shared_ptr<StatisticServiceDto>& record) {
        // Runs far more often than it sends: a difference one second short of the interval skips,
        // one equal to it sends. A record with no sent time sends straight away. A sent time later
        // than now gives a negative difference, which also skips.
        if (record->lastActiveUserStatsSentAt &&
            record->lastActiveUserStatsSentAt->secsTo(m_deps.now()) < kReportIntervalSecs) {
            log().fine([&] {
                return "updateActiveUserStats() lastSent=" +
                       isoLocal(*record->lastActiveUserStatsSentAt).toStdString() + ", sending stats not needed";
            });
            if (done) done(Outcome<>::success());
            return;
        }
        sendReport(std::move(done));
    });
}

// Reports success to `done` even when sending fails, so a lost report does not disturb the caller.
// Only a 200 answer moves the sent time; after anything else the record is unchanged and the next
// check tries again.
void StatisticService::sendReport(Callback<> done) {
    // `done` may be empty, as it is for the timer's checks, so each way out goes through here.
    auto finish = [done](Outcome<> outcome) {
        if (done) done(outcome);
    };
    auto fail = [finish](const std::string& error, const std::string& stack) {
        log().severe("updateActiveUserStats() error: " + error, error, stack);
        finish(Outcome<>::success());
    };
    try {
        log().fine("updateActiveUserStats() sending stats");
        // The sent time stays unset here, so configuring a back end later leads to a report at the
        // next check that finds one due.
        if (m_deps.reportUrl.isEmpty()) {
            log().info("updateActiveUserStats() no back end configured, not sending");
            return finish(Outcome<>::success());
        }
        json body = json::object();
        body["deviceId"] = m_deps.deviceId().toStdString();
        body["platform"] = "linux";
        body["osVersion"] = QSysInfo::prettyProductName().toStdString();
        body["appVersion"] = DeviceInfoHelper::getAppVersion().toStdString();
        if (const QString locale = QLocale::system().name(); !locale.isEmpty()) body["locale"] = locale.toStdString();
        if (const QByteArray zone = QTimeZone::systemTimeZoneId(); !zone.isEmpty())
            body["timezone"] = zone.toStdString();
        if (const std::string build = MIVRA_BUILD_NUMBER; !build.empty()) {
            body["appBuild"] = build;
            body["appBuildNumber"] = build;
        }
        // check() has loaded the record before calling this, so m_cached is not null.
        if (!m_cached->extData.empty()) body["ext"] = m_cached->extData;
        log().fine([&] { return "updateActiveUserStats() body: " + loggableBody(body); });

        if (!m_network) m_network = std::make_unique<QNetworkAccessManager>();
        QNetworkRequest request(m_deps.reportUrl);
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        // Ten seconds in milliseconds. Without it a stalled server could keep the reply, and with
        // it `done`, waiting.
        request.setTransferTimeout(10000);
        QNetworkReply* reply = m_network->post(request, QByteArray::fromStdString(body.dump()));
        std::weak_ptr<bool> alive = m_alive;
        QObject::connect(
            reply, &QNetworkReply::finished, reply, guarded([this, alive, reply, finish, fail] {
                // Comes before the alive check, so the reply is released even when the service is
                // gone. deleteLater() is needed because this runs inside the reply's own signal.
                reply->deleteLater();
                if (alive.expired()) return;
                const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                // Qt ends a transfer that ran out of time by aborting it, which shows up as a
                // cancelled operation and not as a timeout.
                if (reply->error() == QNetworkReply::OperationCanceledError ||
                    reply->error() == QNetworkReply::TimeoutError)
                    return fail("updateActiveUserStats timed out", currentStackTrace());
                // No status means that no HTTP answer arrived, as when the host cannot be reached.
                // An answer such as 500 has one and goes on to the check below.
                if (!statusAttribute.isValid()) return fail(reply->errorString().toStdString(), currentStackTrace());
                const int status = statusAttribute.toInt();
                const std::string text = reply->readAll().toStdString();
                log().fine([&] { return "updateActiveUserStats() Response: " + std::to_string(status) + " " + text; });
                if (status != 200) {
                    log().warning("updateActiveUserStats() failed: " + std::to_string(status) + " " + text);
                    return finish(Outcome<>::success());
                }
                // Taken when the answer arrives, not when the request left, so the next interval
                // counts from the confirmed report. It must be set before saveRecord() for the
                // file to carry it.
                m_cached->lastActiveUserStatsSentAt = m_deps.now();
                saveRecord();
                finish(Outcome<>::success());
            }));
    } catch (...) {
        // Catches what is thrown while the request is being put together; errors of the transfer
        // itself arrive in the handler above.
        auto [error, stack] = ErrorHandler::describe(std::current_exception());
        fail(error, stack);
    }
}

}  // namespace mivra
