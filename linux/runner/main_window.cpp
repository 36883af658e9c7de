// Runner's only window: the content App draws into, the engine that runs App, and the host's three channels.
#include "linux/runner/main_window.h"

#include <QHideEvent>
#include <QShowEvent>
#include <QVBoxLayout>

#include "linux/runner/app_delegate.h"
#include "linux/runner/app_keyboard_service.h"
#include "linux/runner/launch_at_startup.h"

namespace mivra {

using engine::EncodableValue;
using engine::MethodCall;
using engine::MethodResult;

MainWindow::MainWindow(Services services, QWidget* parent) : QWidget(parent), m_services(services) {
    // The content has no size of its own until App's views fill it: sized by its layout the window would be 0 x 0,
    // which the window system cannot show, and Qt would never map it while isVisible() says true.
    resize(kDefaultSize);
}

MainWindow::~MainWindow() = default;

// The delegate learns when the program hides and shows the window; the window system's own hiding (iconified) is
// no hiding of the program's.
void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_services.delegate && !event->spontaneous()) m_services.delegate->ownWindowShown();
}

void MainWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (m_services.delegate && !event->spontaneous()) m_services.delegate->ownWindowHidden();
}

void MainWindow::awakeFromNib() {
    if (m_engine) return;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_contentView = new QWidget(this);
    // Pointer movement reaches App's views whether or not the window is active.
    m_contentView->setMouseTracking(true);
    layout->addWidget(m_contentView);
    m_engine = std::make_unique<engine::Engine>(this, m_contentView);

    // App's other platform facilities are Qt's own inside this process. The native sides are the hot-key
    // registrar's plug-in and the host's three channels below (key events, the autostart entry, the window to go
    // back to). App's assets are compiled-in resources, so the working directory stays as it is.
    if (m_services.registerPlugins) m_services.registerPlugins(*m_engine);
    initMethodChannelsMivraKeyEvent(*m_engine);
    initMethodChannelLaunchAtStartup(*m_engine);
    initMethodChannelMivraWindowManager(*m_engine);
}

void MainWindow::openChannel(engine::Engine& engine, const char* name, engine::MethodCallHandler handler) {
    auto channel = std::make_unique<engine::MethodChannel>(engine.messenger(), name);
    channel->setMethodCallHandler(std::move(handler));
    m_channels.push_back(std::move(channel));
}

void MainWindow::initMethodChannelsMivraKeyEvent(engine::Engine& engine) {
    AppKeyboardService* keyboard = m_services.keyboard;
    openChannel(engine, "zelvo/key_event", [keyboard](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        if (!keyboard) {
            result->error("UNAVAILABLE", "Key event not handled");
            return;
        }
        keyboard->handleKeyEvent(call, std::move(result));
    });
}

void MainWindow::initMethodChannelLaunchAtStartup(engine::Engine& engine) {
    LaunchAtStartup* launch = m_services.launchAtStartup;
    openChannel(engine, "launch_at_startup", [launch](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        if (!launch) {
            result->notImplemented();
            return;
        }
        if (call.method == "launchAtStartupIsEnabled") {
            result->success(launch->isEnabled());
        } else if (call.method == "launchAtStartupSetEnabled") {
            const EncodableValue* value = call.arguments.find("setEnabledValue");
            const bool* enabled = value ? value->getIf<bool>() : nullptr;
            if (!enabled) {
                result->error("INVALID_ARGUMENT", "Expected {'setEnabledValue': true|false}");
                return;
            }
            if (auto failure = launch->setEnabled(*enabled))
                result->error("LAUNCH_AT_STARTUP_ERROR", failure->toStdString());
            else
                result->success();
        } else {
            result->notImplemented();
        }
    });
}

void MainWindow::initMethodChannelMivraWindowManager(engine::Engine& engine) {
    AppDelegate* delegate = m_services.delegate;
    openChannel(engine, "mivra/window_manager",
                [delegate](const MethodCall& call, std::unique_ptr<MethodResult> result) {
                    if (!delegate) {
                        result->error("NO_APP_DELEGATE", "Could not access AppDelegate");
                        return;
                    }
                    if (call.method == "restorePreviousApp") {
                        delegate->restorePreviousApp(std::move(result));
                    } else if (call.method == "getPreviousAppName") {
                        delegate->getPreviousAppName(std::move(result));
                    } else if (call.method == "isOwnWindowActive") {
                        delegate->isOwnWindowActive(std::move(result));
                    } else if (call.method == "setTrackingEnabled") {
                        // The bare bool first, then a map holding it.
                        const bool* enabled = call.arguments.getIf<bool>();
                        if (!enabled) {
                            const EncodableValue* value = call.arguments.find("enabled");
                            enabled = value ? value->getIf<bool>() : nullptr;
                        }
                        if (!enabled) {
                            result->error("INVALID_ARGUMENT", "Expected boolean 'enabled'");
                            return;
                        }
                        delegate->setTrackingEnabled(*enabled);
                        result->success(true);
                    } else {
                        result->notImplemented();
                    }
                });
}

}  // namespace mivra
