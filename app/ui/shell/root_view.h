#pragma once

#include <QPointer>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "base/config/settings_dto.h"
#include "ui/widgets/shared/ui_context.h"

namespace mivra {

class GeneralConfigVm;

// The root view inside the main window: a progress indicator until the settings are loaded, then the content. It
// applies the settings' theme mode at the start and on every change, and handles Esc at the outermost level.
class RootView : public QStackedWidget {
    Q_OBJECT
public:
    struct Handlers {
        std::function<bool()> escToHide;
        std::function<void()> hideWindow;
    };

    RootView(UiContext ui, GeneralConfigVm& settings, Handlers handlers, QWidget* parent = nullptr);

    // The view shown once the settings are loaded (the root view owns it).
    void setContent(QWidget* content);
    // Makes the home view (the main page) once the settings are read; until then the content is empty.
    void setContentFactory(std::function<QWidget*()> makeContent);
    QWidget* content() const { return m_content; }
    bool isLoading() const { return currentWidget() == m_progress; }
    QShortcut* escapeShortcut() const { return m_escape; }

    // Work that waits for the window's first frame with the home view: each step runs in its own turn of the event
    // loop, in the order given, once that frame has been painted. A window that shows no such frame within
    // kFirstFrameLatest (one that is never exposed) runs them then. A step given after that frame runs at the next
    // turn.
    static constexpr std::chrono::milliseconds kFirstFrameLatest{3000};
    void afterFirstFrame(std::function<void()> step);
    bool firstFrameShown() const { return m_firstFrameShown; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void onSettings();
    void runAfterFirstFrame();

    UiContext m_ui;
    GeneralConfigVm& m_settings;
    Handlers m_handlers;
    QWidget* m_progress;
    QPointer<QWidget> m_content;
    QShortcut* m_escape;
    std::optional<ThemeMode> m_appliedMode;
    std::function<QWidget*()> m_makeContent;
    bool m_contentRequested = false;
    QPointer<QWidget> m_homeView;
    bool m_firstFrameShown = false;
    std::vector<std::function<void()>> m_afterFirstFrame;
    QTimer m_firstFrameLatest;
};

}  // namespace mivra
