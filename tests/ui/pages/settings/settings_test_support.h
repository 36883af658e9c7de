#pragma once

// What the settings pages' tests share: general.json in a temporary folder with its settings holder, and a
// permission whose answer the test sets.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "base/config/json_fields.h"
#include "services/view_model/general_config_vm.h"
#include "ui/pages/settings/settings_paste_flow_cards_widget.h"

namespace mivra::test {

class SettingsFile {
public:
    SettingsFile() {
        m_settings = std::make_unique<GeneralConfigVm>(
            m_dir.filePath("general.json"),
            [this](const std::string& m, std::optional<std::string>) { errors.push_back(m); },
            [this](bool track) { trackSink.push_back(track); });
        m_settings->load();
        QObject::connect(m_settings.get(), &GeneralConfigVm::changed, [this] { ++changes; });
    }
    GeneralConfigVm& settings() { return *m_settings; }
    const SettingsDto& current() const { return *m_settings->requireValue(); }
    // The file as written last; null when it does not exist.
    Json file() const {
        QFile f(m_dir.filePath("general.json"));
        if (!f.open(QIODevice::ReadOnly)) return nullptr;
        return Json::parse(f.readAll().toStdString());
    }

    int changes = 0;
    std::vector<std::string> errors;
    std::vector<bool> trackSink;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<GeneralConfigVm> m_settings;
};

class FakePermission final : public AccessibilityPermissionSource {
public:
    Status status() const override { return answer; }
    QString errorText() const override { return error; }
    void refreshPermission(bool promptUser) override { prompts.push_back(promptUser); }
    void publish(Status status, QString text = {}) {
        answer = status;
        error = std::move(text);
        emit changed();
    }
    Status answer = Status::granted;
    QString error;
    std::vector<bool> prompts;
};

}  // namespace mivra::test
