#pragma once

#include <QString>
#include <memory>
#include <optional>

namespace mivra {

// Locates the three per-user folders (configuration, cache, log). Each folder is created on first use and then
// remembered for the rest of the process, even if it is removed later.
class BasicConfig {
public:
    virtual ~BasicConfig() = default;

    // The locator of this platform: the XDG one on Linux.
    static std::unique_ptr<BasicConfig> getPlatformSpecificConfig();

    // The configuration folder joined with `fileName`; without a name, the folder itself.
    QString getConfigsLocation(const QString& fileName = {});
    // The cache folder joined with `fileName` (the database file, `databaseFileName()`).
    QString getDatabaseLocation(const QString& fileName);
    // The log folder joined with `fileName` ("app_log.log").
    QString getLogLocation(const QString& fileName);
    // The name of the database file in the cache folder: "data.db" for the default configuration folder, and
    // "data-<16 hex digits>.db" for any other, from a digest of its canonical path. Configuration folders that share
    // a cache folder thus keep an index each: one database holds one catalog, and a full sync removes every file
    // that is not in its catalog. Resolves (and creates) the configuration folder.
    QString databaseFileName();

protected:
    enum class Area { configs, cache, logs };
    // The folder of `area`, computed from the environment. Throws mivra::Error when HOME is missing or empty.
    virtual QString folderPath(Area area) const = 0;
    // The configuration folder of a user who set nothing in the environment.
    virtual QString defaultConfigsFolder() const { return folderPath(Area::configs); }
    // HOME, or the platform's error when it is unset or empty.
    static QString home(const char* platformName);

private:
    QString resolve(Area area, std::optional<QString>& field, const QString& fileName, const char* operation);

    std::optional<QString> m_logFolder;
    std::optional<QString> m_configFolder;
    std::optional<QString> m_cacheFolder;
};

// The macOS layout: HOME/Library/{Application Support,Caches,Logs}/mivra.
class BasicConfigMac : public BasicConfig {
protected:
    QString folderPath(Area area) const override;
};

// The XDG base directories: $XDG_CONFIG_HOME/mivra, $XDG_CACHE_HOME/mivra, $XDG_STATE_HOME/mivra, defaulting to
// ~/.config, ~/.cache and ~/.local/state. A relative or empty XDG value is ignored, as the XDG rules ask.
class BasicConfigLinux : public BasicConfig {
protected:
    QString folderPath(Area area) const override;
    QString defaultConfigsFolder() const override;
};

}  // namespace mivra
