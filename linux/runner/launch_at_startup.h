#pragma once

#include <QString>
#include <optional>

namespace mivra {

// The login-item switch: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/mivra.desktop (default
// ~/.config/autostart), that starts `executable` when the user logs in.
class LaunchAtStartup {
public:
    LaunchAtStartup(QString applicationName, QString executable);

    // The entry's path, or nothing when no configuration folder can be found (no HOME).
    static std::optional<QString> entryPath();
    // The entry exists, is an application entry and is not switched off.
    bool isEnabled() const;
    // Writes (atomically) or removes the entry. Returns why that failed, or nothing.
    std::optional<QString> setEnabled(bool enabled) const;

    // The Exec value that runs `executable` with no arguments, quoted and escaped for a desktop entry.
    static QString execValue(const QString& executable);

private:
    QString m_applicationName;
    QString m_executable;
};

}  // namespace mivra
