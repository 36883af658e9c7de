// The app side of the host's login-item channel, and the first start's switch-on.
#include "services/launch_at_startup_service.h"

#include "base/log/logging.h"
#include "services/zv_window_manager.h"

namespace mivra {
namespace {

Logger& mainLog() {
    return Logger::get("main");
}

// Both isEnabled() and setEnabled() build their "no channel" error here, so callers get the same
// exception type whichever call found the channel absent.
MissingPluginException missing(const char* method) {
    return MissingPluginException(std::string("No implementation found for method ") + method + " on channel " +
                                  LaunchAtStartupService::kChannelName);
}

}  // namespace

// Replaces any earlier channel. A null messenger drops it, and from then on isEnabled() fails at
// once without a host call.
void LaunchAtStartupService::attach(engine::BinaryMessenger* messenger) {
    m_channel = messenger ? std::make_unique<engine::MethodChannel>(messenger, kChannelName) : nullptr;
}

void LaunchAtStartupService::setup(QString appName, QString appPath) {
    m_appName = std::move(appName);
    m_appPath = std::move(appPath);
}

std::string LaunchAtStartupService::toString() const {
    return "LaunchAtStartup(appName=" + m_appName.toStdString() + ", appPath=" + m_appPath.toStdString() + ")";
}

// Without a channel `done` runs before this returns; otherwise it runs from the host's reply. Each
// path calls it once.
void LaunchAtStartupService::isEnabled(Callback<bool> done) const {
    // Static storage lets the reply lambda use the name without capturing it.
    static constexpr const char* method = "launchAtStartupIsEnabled";
    if (!m_channel) return done(Outcome<bool>::failure(missing(method)));
    m_channel->invokeMethod(method, engine::EncodableValue(), [done](const engine::MethodResponse& response) {
        auto outcome = toOutcome(response, kChannelName, method);
        if (!outcome.ok()) return done(Outcome<bool>::failure(outcome.error()));
        // getIf() gives null when the reply holds another type, so an empty reply becomes an error
        // instead of being read as "disabled".
        const bool* value = outcome.value().getIf<bool>();
        if (!value)
            return done(Outcome<bool>::failure(
                PlatformException("INVALID_REPLY", std::string(method) + " answered without a bool value")));
        done(Outcome<bool>::success(*value));
    });
}

void LaunchAtStartupService::enable(Callback<> done) const {
    setEnabled(true, std::move(done));
}

void LaunchAtStartupService::disable(Callback<> done) const {
    setEnabled(false, std::move(done));
}

// Reads the state first and writes only on a difference. The reply lambda holds a plain `this`, so
// the service must outlive the pending question.
void LaunchAtStartupService::setEnabled(bool value, Callback<> done) const {
    static constexpr const char* method = "launchAtStartupSetEnabled";
    isEnabled([this, value, done](Outcome<bool> current) {
        if (!current.ok()) return done(Outcome<>::failure(current.error()));
        // For example, enable() while the host answers true compares true with true and succeeds
        // without a second message.
        if (current.value() == value) return done(Outcome<>::success());
        // Checked again because attach(nullptr) may have run between the question and its reply.
        if (!m_channel) return done(Outcome<>::failure(missing(method)));
        m_channel->invokeMethod(method, engine::EncodableValue(engine::EncodableMap{{"setEnabledValue", value}}),
                                [done](const engine::MethodResponse& response) {
                                    auto outcome = toOutcome(response, kChannelName, method);
                                    // Only an error in the reply matters; a value in it is
                                    // ignored.
                                    done(outcome.ok() ? Outcome<>::success() : Outcome<>::failure(outcome.error()));
                                });
    });
}

// `service` is kept by reference in the pending callback, so it has to live until `done` has run.
void setupLaunchAtStartupOnFirstStart(LaunchAtStartupService& service, bool isFirstRun,
                                      std::function<void(const std::string&, const std::string&)> onError,
                                      std::function<void()> done) {
    // Calling an empty std::function throws, and `done` defaults to null, hence the wrapper.
    auto finish = [done] {
        if (done) done();
    };
    // Ends in finish(), so a failure reports itself and still lets the caller continue.
    auto fail = [onError, finish](const std::exception_ptr& error) {
        const std::string text = errorText(error);
        const std::string stack = errorStack(error);
        mainLog().severe("setupLaunchAtStartup() error: " + text, text, stack);
        if (onError) onError(text, stack);
        finish();
    };
    if (!isFirstRun) {
        mainLog().fine("setupLaunchAtStartupOnFirstStart() is not first run, skipping enble or disable");
        return finish();
    }
    service.isEnabled([&service, fail, finish](Outcome<bool> enabled) {
        if (!enabled.ok()) return fail(enabled.error());
        mainLog().fine([&] {
            return std::string("setupLaunchAtStartup() actual launchAtStartupEnabled=") +
                   (enabled.value() ? "true" : "false") + ", shouldRunAtStartup=true";
        });
        if (enabled.value()) {
            mainLog().fine("setupLaunchAtStartup() isEnabled is already set to true, no action needed");
            return finish();
        }
        mainLog().fine("setupLaunchAtStartup() isEnabled is false, enabling it");
        // enable() asks for the state again itself. On a first run with the item off, the host
        // therefore sees the question twice and then one "launchAtStartupSetEnabled" with true.
        service.enable([fail, finish](Outcome<> switched) {
            if (!switched.ok()) return fail(switched.error());
            finish();
        });
    });
}

}  // namespace mivra
