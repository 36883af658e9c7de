#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "base/config/config_file.h"
#include "base/config/settings_dto.h"
#include "base/utils/change_notifier.h"

namespace mivra {

class StatusBarProvider;

// Owns the general settings (general.json): loads the file once, publishes the record to its readers and writes it
// back after changes. UI thread only.
class GeneralConfigVm : public AsyncNotifier<std::shared_ptr<const SettingsDto>> {
    Q_OBJECT
public:
    using Change = std::function<SettingsDto(const SettingsDto&)>;
    // Receives "trackActiveWindows" after every read and whenever a change alters it.
    using TrackActiveWindowsSink = std::function<void(bool)>;

    GeneralConfigVm(QString path, ConfigErrorSink errors, TrackActiveWindowsSink trackActiveWindows = {},
                    QObject* parent = nullptr);

    const QString& path() const { return m_path; }

    // Reads the file and publishes the result: the loaded state.
    void load();
    // The file's record, or the defaults when it is missing or cannot be read.
    std::shared_ptr<const SettingsDto> readFromFile();
    // Applies `change` to the loaded record and publishes the result; writes nothing. Throws StateNotReadyError
    // while loading.
    void updateConfig(const Change& change);
    // updateConfig, then writeConfig. Returns whether the file was written.
    bool updateConfigAndSave(const Change& change);
    // Writes the loaded record (nothing while loading). Failures are logged and shown, not thrown.
    bool writeConfig();

private:
    QString m_path;
    ConfigErrorSink m_errors;
    TrackActiveWindowsSink m_trackActiveWindows;
};

}  // namespace mivra
