// The window's root: a progress indicator until the settings are loaded, then the content, with the settings'
// theme mode applied at start and on every change.

#include "ui/shell/root_view.h"

#include <QTimer>

#include "services/view_model/general_config_vm.h"
#include "ui/shell/main_window_setup.h"
#include "ui/themes/theme_manager.h"
#include "ui/widgets/shared/input_components.h"
#include "ui/widgets/shared/overlay.h"

namespace mivra {

RootView::RootView(UiContext ui, GeneralConfigVm& settings, Handlers handlers, QWidget* parent)
    : QStackedWidget(parent), m_ui(ui), m_settings(settings), m_handlers(std::move(handlers)) {
    auto* progressPage = new QWidget();
    auto* indicator = new ZvProgressIdicator(m_ui.theme, progressPage);
    indicator->move(0, 0);
    m_progress = progressPage;
    addWidget(m_progress);
    setContent(new QWidget());

    // Esc without repeat; while an overlay is shown its own Esc closes it first (and the editors that take Esc
    // accept it before it reaches here).
    m_escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    m_escape->setContext(Qt::WindowShortcut);
    m_escape->setAutoRepeat(false);
    connect(m_escape, &QShortcut::activated, this, [this] {
        maybeCloseOnEsc(m_ui.overlays, m_handlers.escToHide ? m_handlers.escToHide() : false, m_handlers.hideWindow);
    });
    connect(&m_ui.overlays, &OverlayNavigator::stackChanged, this,
            [this] { m_escape->setEnabled(m_ui.overlays.depth() == 0); });

    connect(&settings, &ChangeNotifier::changed, this, &RootView::onSettings);
    onSettings();

    m_firstFrameLatest.setSingleShot(true);
    m_firstFrameLatest.setInterval(kFirstFrameLatest);
    connect(&m_firstFrameLatest, &QTimer::timeout, this, &RootView::runAfterFirstFrame);
}

void RootView::afterFirstFrame(std::function<void()> step) {
    if (m_firstFrameShown) {
        QTimer::singleShot(0, this, std::move(step));
        return;
    }
    m_afterFirstFrame.push_back(std::move(step));
    if (!m_firstFrameLatest.isActive()) m_firstFrameLatest.start();
}

void RootView::paintEvent(QPaintEvent* event) {
    QStackedWidget::paintEvent(event);
    // Painted into the window's back buffer, which goes to the screen when this paint pass ends: the steps run
    // after it, at the next turn. A frame without the home view (the root's first, empty content) does not count.
    if (!m_firstFrameShown && m_homeView && currentWidget() == m_homeView)
        QTimer::singleShot(0, this, &RootView::runAfterFirstFrame);
}

void RootView::runAfterFirstFrame() {
    if (m_firstFrameShown) return;
    m_firstFrameShown = true;
    m_firstFrameLatest.stop();
    // One turn each, so that input and paints interleave with them.
    for (auto& step : m_afterFirstFrame) QTimer::singleShot(0, this, std::move(step));
    m_afterFirstFrame.clear();
}

void RootView::setContent(QWidget* content) {
    if (m_content) {
        removeWidget(m_content);
        m_content->deleteLater();
    }
    m_content = content;
    addWidget(content);
    // The keyboard given to the root (a closed overlay page whose widget is gone) goes to the content's default.
    setFocusProxy(content);
    if (m_settings.hasValue()) setCurrentWidget(content);
}

void RootView::onSettings() {
    if (!m_settings.hasValue()) {
        setCurrentWidget(m_progress);
        return;
    }
    const ThemeMode mode = m_settings.requireValue()->appearance->themeMode;
    if (m_appliedMode != mode) {
        // The first look is set at once; later changes fade over.
        m_ui.theme.setThemeMode(mode, m_appliedMode.has_value());
        m_appliedMode = mode;
    }
    if (m_content) setCurrentWidget(m_content);
    if (m_makeContent && !m_contentRequested) {
        m_contentRequested = true;
        // At the next turn: the step that read the settings ends before the home view gathers what it shows.
        QTimer::singleShot(0, this, [this] {
            setContent(m_makeContent());
            m_homeView = m_content;
        });
    }
}

void RootView::setContentFactory(std::function<QWidget*()> makeContent) {
    m_makeContent = std::move(makeContent);
    if (m_settings.hasValue()) onSettings();
}

}  // namespace mivra
