// Runner's application delegate: keeps the process alive without windows and remembers the window to go back to.
#include "linux/runner/app_delegate.h"

#include <QApplication>
#include <QTimer>
#include <QWindow>

namespace mivra {

using engine::EncodableValue;

AppDelegate::AppDelegate(std::unique_ptr<ActiveWindowSource> windows, QObject* parent)
    : QObject(parent), m_windows(std::move(windows)) {
    // The process lives on in the tray when its window is closed.
    QApplication::setQuitOnLastWindowClosed(false);
    connect(qApp, &QCoreApplication::aboutToQuit, this, &AppDelegate::applicationWillTerminate);
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* window) {
        if (window || !windowToGoBackTo()) return;
        // Queued: by then the server has seen the unmap of the window that had the focus.
        QTimer::singleShot(0, this, [this] { giveFocusBackIfLost(); });
    });
}

void AppDelegate::giveFocusBackIfLost() {
    // With a window manager, the manager hands the focus on when this window goes (Esc, the hot key); without one
    // it would stay on the root window, and the keyboard would reach whatever is under the pointer.
    const std::optional<ActivatedWindow>& target = windowToGoBackTo();
    if (!m_isTrackingActive || !target || !m_windows->focusFellToNoWindow()) return;
    m_windows->activate(*target, [](bool) {});
}

AppDelegate::~AppDelegate() {
    stopAppSwitchingTracking();
}

void AppDelegate::awakeFromNib() {
    if (m_isTrackingEnabled && !m_isTrackingActive) {
        installObserver();
        m_isTrackingActive = true;
    }
}

void AppDelegate::applicationWillTerminate() {
    stopAppSwitchingTracking();
}

void AppDelegate::appDidActivate(const ActivatedWindow& window) {
    // Our own activation must never replace the window we came from.
    if (window.ownWindow || !window.regular) return;
    m_previousApp = window;
}

void AppDelegate::restorePreviousApp(std::unique_ptr<engine::MethodResult> result) {
    if (auto reason = m_windows->unavailableReason(); !reason.empty()) {
        result->error("UNAVAILABLE", "Previous window not restored: " + reason);
        return;
    }
    const std::optional<ActivatedWindow>& target = windowToGoBackTo();
    if (!target) {
        result->success(false);
        return;
    }
    const std::string name = target->name.empty() ? "Unknown" : target->name;
    const std::optional<std::string> identifier = target->identifier;
    // The reply may come later (once the window manager has acted); it holds only copies.
    m_windows->activate(
        *target, [result = std::shared_ptr<engine::MethodResult>(std::move(result)), name, identifier](bool activated) {
            if (activated)
                result->success("Activated previous app: " + name);
            else
                result->error("ACTIVATION_FAILED", "Failed to activate app '" + name + "'",
                              identifier ? EncodableValue(*identifier) : EncodableValue());
        });
}

void AppDelegate::getPreviousAppName(std::unique_ptr<engine::MethodResult> result) const {
    const std::optional<ActivatedWindow>& target = windowToGoBackTo();
    result->success(target && !target->name.empty() ? target->name : std::string("None"));
}

void AppDelegate::ownWindowHidden() {
    if (m_ownWindowHidden) return;
    m_ownWindowHidden = true;
    m_previousWhenHidden = m_previousApp;
}

void AppDelegate::ownWindowShown() {
    m_ownWindowHidden = false;
    m_previousWhenHidden.reset();
}

void AppDelegate::isOwnWindowActive(std::unique_ptr<engine::MethodResult> result) const {
    if (auto reason = m_windows->unavailableReason(); !reason.empty()) {
        result->error("UNAVAILABLE", "Active window not known: " + reason);
        return;
    }
    const std::optional<bool> own = m_windows->isOwnWindowActive();
    if (own)
        result->success(*own);
    else
        result->error("UNAVAILABLE", "Active window not known");
}

void AppDelegate::setTrackingEnabled(bool wanted) {
    if (wanted == m_isTrackingEnabled) return;
    m_isTrackingEnabled = wanted;
    if (wanted && !m_isTrackingActive) {
        installObserver();
        m_isTrackingActive = true;
    } else if (!wanted && m_isTrackingActive) {
        removeObserver();
        m_isTrackingActive = false;
        m_previousApp.reset();
        m_previousWhenHidden.reset();
    }
}

void AppDelegate::stopAppSwitchingTracking() {
    if (!m_isTrackingActive) return;
    removeObserver();
    m_isTrackingActive = false;
    m_previousApp.reset();
    m_previousWhenHidden.reset();
}

void AppDelegate::installObserver() {
    m_windows->setListener([this](const ActivatedWindow& window) { appDidActivate(window); });
}

void AppDelegate::removeObserver() {
    m_windows->setListener(nullptr);
}

}  // namespace mivra
