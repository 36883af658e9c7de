#pragma once

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "ui/themes/icon_font.h"
#include "ui/widgets/shared/ui_context.h"

namespace mivra {

class OverlayRoute;

// The root navigation stack: overlay pages shown over the main window's content.
class OverlayNavigator : public QObject {
    Q_OBJECT

public:
    // Made by the providers container (or a tool with no container); its routes follow `theme`.
    explicit OverlayNavigator(ThemeManager& theme) : m_theme(theme) {}

    // The view the overlays cover (the main window's content); none until the root view exists.
    void setRoot(QWidget* root);
    QWidget* root() const { return m_root; }
    bool hasState() const { return m_root != nullptr; }

    // Shows the page over the root; the widget that has the keyboard now gets it back when the page closes.
    OverlayRoute* push(QWidget* page, const std::optional<QString>& title);
    // Pops the top route; false when there is none. The keyboard goes back to where it was before that route
    // opened, or, when that widget is gone or hidden, to the route below, or to the root (whose focus proxy names
    // its default).
    bool pop();
    // Esc in the root view: closes the top overlay when there is one.
    bool maybeCloseOnEsc() { return pop(); }
    int depth() const;
    OverlayRoute* top() const;

signals:
    void stackChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relayout();

    ThemeManager& m_theme;
    QPointer<QWidget> m_root;
    std::vector<QPointer<OverlayRoute>> m_routes;
    QPointer<QShortcut> m_escape;
};

// Opens the page as a centred panel over the window and returns at once; nothing when the root view is missing.
OverlayRoute* showOverlayAnywhere(OverlayNavigator& overlays, QWidget* page,
                                  const std::optional<QString>& title = std::nullopt);

// One overlay: a full-size layer with the centred panel, its own navigation stack inside. The panel is 90 % of the
// window high; it is 90 % wide with a title or when the page's horizontal size policy expands, else as wide as the
// page's size hint asks (within the 90 %).
class OverlayRoute : public QWidget {
    Q_OBJECT

public:
    OverlayRoute(UiContext ui, QWidget* root, QWidget* page, const std::optional<QString>& title);
    QStackedWidget* navigator() const { return m_stack; }
    QFrame* panel() const { return m_panel; }
    void relayout();
    // The widget that had the keyboard when the route opened (none when it is gone).
    QWidget* returnFocus() const { return m_returnFocus; }
    void setReturnFocus(QWidget* widget) { m_returnFocus = widget; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ThemeManager& m_theme;
    QFrame* m_panel;
    QStackedWidget* m_stack;
    bool m_titled;
    bool m_expanding;
    QPointer<QWidget> m_returnFocus;
};

// A title bar: icon, title and a close button that pops the top overlay.
class WindowTopBar : public QWidget {
    Q_OBJECT

public:
    WindowTopBar(UiContext ui, const QString& title, Icon icon = Icon::none, QWidget* parent = nullptr);
    QWidget* closeButton() const { return m_close; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ThemeManager& m_theme;
    QWidget* m_close;
};

class OverlayMessageWrapper;

// Shows short notices over the wrapper it is bound to; does nothing while unbound.
class OverlayMessageController : public QObject {
    Q_OBJECT

public:
    void showMessage(const QString& text);
    OverlayMessageWrapper* boundTo() const { return m_wrapper; }

private:
    friend class OverlayMessageWrapper;
    QPointer<OverlayMessageWrapper> m_wrapper;
};

// Wraps the view over which notices appear, for `seconds` each.
class OverlayMessageWrapper : public QWidget {
    Q_OBJECT

public:
    OverlayMessageWrapper(ThemeManager& theme, QWidget* child, OverlayMessageController* controller, int seconds,
                          QWidget* parent = nullptr);
    ~OverlayMessageWrapper() override;
    void showMessage(const QString& text);
    QLabel* bubble() const { return m_bubble; }
    // Where a bubble of `bubble`'s size goes when `wanted` is asked for: moved in so that it stays kBubbleMargin
    // inside the window (at the top left when it does not fit at all).
    static QPoint placeBubble(QPoint wanted, QSize bubble, QSize window);
    static constexpr int kBubbleMargin = 8;

private:
    void removeBubble();
    ThemeManager& m_theme;
    QPointer<QWidget> m_child;
    QPointer<OverlayMessageController> m_controller;
    int m_seconds;
    QPointer<QLabel> m_bubble;
    QTimer m_timer;
};

// A dismissible hint bubble.
class OverlayTip : public QFrame {
    Q_OBJECT

public:
    OverlayTip(ThemeManager& theme, const QString& text, std::function<void()> onClose,
               QMargins padding = QMargins(16, 12, 16, 12), QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ThemeManager& m_theme;
};

}  // namespace mivra
