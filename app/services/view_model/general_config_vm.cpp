// The general settings in memory: read once from their file (defaults when it is missing), republished after each
// change and written back on request; read and write failures go to the configuration error sink.
#include "services/view_model/general_config_vm.h"

#include "base/log/logging.h"

namespace mivra {

namespace {
Logger& log() {
    return Logger::get("ui.view_model.general_config_provider");
}
}  // namespace

GeneralConfigVm::GeneralConfigVm(QString path, ConfigErrorSink errors, TrackActiveWindowsSink trackActiveWindows,
                                 QObject* parent)
    : AsyncNotifier(parent),
      m_path(std::move(path)),
      m_errors(std::move(errors)),
      m_trackActiveWindows(std::move(trackActiveWindows)) {}

void GeneralConfigVm::load() {
    publish(readFromFile());
}

std::shared_ptr<const SettingsDto> GeneralConfigVm::readFromFile() {
    auto record = std::make_shared<SettingsDto>(SettingsDto::defaultConfig());
    readConfigFile(
        m_path, log(), "readFromFile() sorce catalog file nor present. default config will be used: ",
        [&](const Json& json) { *record = SettingsDto::fromJson(json); }, m_errors);
    if (m_trackActiveWindows) m_trackActiveWindows(record->generalDto->trackActiveWindows);
    return record;
}

void GeneralConfigVm::updateConfig(const Change& change) {
    const std::shared_ptr<const SettingsDto> old = requireValue();
    auto updated = std::make_shared<const SettingsDto>(change(*old));
    if (updated->generalDto->trackActiveWindows != old->generalDto->trackActiveWindows && m_trackActiveWindows)
        m_trackActiveWindows(updated->generalDto->trackActiveWindows);
    publish(std::move(updated));
}

bool GeneralConfigVm::updateConfigAndSave(const Change& change) {
    updateConfig(change);
    return writeConfig();
}

bool GeneralConfigVm::writeConfig() {
    if (!hasValue()) {
        log().info("writeConfig() configGeneralDto is null. nothing to write. return");
        return false;
    }
    return writeConfigFile(m_path, (*value())->toJson(), log(), m_errors);
}

}  // namespace mivra
