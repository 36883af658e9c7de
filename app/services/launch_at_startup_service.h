#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "base/utils/outcome.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "services/platform_exception.h"

namespace mivra {

// The app side of "launch_at_startup": whether the application starts when the user logs in, and switching it.
// The host keeps the login item; this side only asks and tells.
class LaunchAtStartupService {
public:
    static constexpr const char* kChannelName = "launch_at_startup";

    // The messenger the channel runs on; none: every call fails as a missing handler.
    void attach(engine::BinaryMessenger* messenger);
    // The application's name and executable; the host's entry already names the running executable, so this only
    // records them (for the log).
    void setup(QString appName, QString appPath);
    const QString& appName() const { return m_appName; }
    const QString& appPath() const { return m_appPath; }

    // A reply without a bool value is an error, like a host error.
    void isEnabled(Callback<bool> done) const;
    // Ask first; "launchAtStartupSetEnabled" is sent only when the state has to change.
    void enable(Callback<> done) const;
    void disable(Callback<> done) const;

    std::string toString() const;

private:
    void setEnabled(bool value, Callback<> done) const;
    std::unique_ptr<engine::MethodChannel> m_channel;
    QString m_appName;
    QString m_appPath;
};

// The first start switches launch at login on; later starts leave it as the user set it. Errors are logged and
// handed to `onError` (error, stack); `done` always runs, so configuration loading goes on.
void setupLaunchAtStartupOnFirstStart(LaunchAtStartupService& service, bool isFirstRun,
                                      std::function<void(const std::string&, const std::string&)> onError,
                                      std::function<void()> done = nullptr);

}  // namespace mivra
