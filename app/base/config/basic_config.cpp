// The per-user folders (configuration, cache, log) in the XDG layout: each is created on first use and then
// remembered for the rest of the process.
#include "base/config/basic_config.h"

#include <QCryptographicHash>
#include <QDir>

#include "base/config/config_helper.h"
#include "base/io/owner_only.h"
#include "base/log/logging.h"
#include "base/utils/error.h"

namespace mivra {

namespace {

Logger& logger() {
    return Logger::get("basic_config");
}

}  // namespace

std::unique_ptr<BasicConfig> BasicConfig::getPlatformSpecificConfig() {
    return std::make_unique<BasicConfigLinux>();
}

QString BasicConfig::getConfigsLocation(const QString& fileName) {
    return resolve(Area::configs, m_configFolder, fileName, "getConfigsLocation");
}

QString BasicConfig::getDatabaseLocation(const QString& fileName) {
    return resolve(Area::cache, m_cacheFolder, fileName, "getDatabaseLocation");
}

QString BasicConfig::getLogLocation(const QString& fileName) {
    return resolve(Area::logs, m_logFolder, fileName, "getLogLocation");
}

QString BasicConfig::databaseFileName() {
    // The same folder reached by another path (a link, "..", a trailing "/") is the same configuration.
    const auto canonical = [](const QString& folder) {
        const QFileInfo info(folder);
        const QString resolved = info.canonicalFilePath();
        return resolved.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : resolved;
    };
    const QString configs = canonical(getConfigsLocation());
    if (configs == canonical(defaultConfigsFolder())) return QStringLiteral("data.db");
    const QByteArray digest = QCryptographicHash::hash(configs.toUtf8(), QCryptographicHash::Sha256);
    return "data-" + QString::fromLatin1(digest.left(8).toHex()) + ".db";
}

QString BasicConfig::home(const char* platformName) {
    const QString value = qEnvironmentVariable("HOME");
    if (value.isEmpty()) throw Error(std::string("HOME environment variable not set on ") + platformName + ".");
    return value;
}

QString BasicConfig::resolve(Area area, std::optional<QString>& field, const QString& fileName, const char* operation) {
    if (!field) {
        // The field is set only after the folder exists, so a failure here is retried on the next call.
        const QString folder = ConfigHelper::ensureFolderExists(folderPath(area));
        // What an older version left readable by others (0644 files, 0755 folders) is the user's alone from now on.
        restrictTreeToOwner(folder);
        field = folder;
    }
    const QString result = fileName.isEmpty() ? *field : *field + "/" + fileName;
    logger().info([&] { return std::string(operation) + "() result=" + logPath(result); });
    return result;
}

QString BasicConfigMac::folderPath(Area area) const {
    const QString root = home("macOS") + "/Library/";
    switch (area) {
        case Area::configs:
            return root + "Application Support/mivra";
        case Area::cache:
            return root + "Caches/mivra";
        case Area::logs:
            return root + "Logs/mivra";
    }
    return {};
}

QString BasicConfigLinux::folderPath(Area area) const {
    const QString homeFolder = home("Linux");
    auto base = [&](const char* variable, const char* fallback) {
        QString value = qEnvironmentVariable(variable);
        if (value.isEmpty() || !QDir::isAbsolutePath(value)) return homeFolder + "/" + fallback;
        return QDir::cleanPath(value);
    };
    switch (area) {
        case Area::configs:
            return base("XDG_CONFIG_HOME", ".config") + "/mivra";
        case Area::cache:
            return base("XDG_CACHE_HOME", ".cache") + "/mivra";
        case Area::logs:
            return base("XDG_STATE_HOME", ".local/state") + "/mivra";
    }
    return {};
}

QString BasicConfigLinux::defaultConfigsFolder() const {
    return home("Linux") + "/.config/mivra";
}

}  // namespace mivra
