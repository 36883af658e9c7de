// The overlay pages over the main window: the root navigation stack, each page a centred panel with its own
// stack, and the title bar whose close button pops the top overlay; opening never blocks the caller.
#include "ui/widgets/shared/overlay.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "base/log/logging.h"
#include "ui/themes/app_colors.h"
#include "ui/themes/theme_manager.h"
#include "ui/widgets/shared/card_shadow.h"
#include "ui/widgets/shared/themed.h"

namespace mivra {

using AppColors::withAlphaF;

namespace {

// A close icon with a transparent background and a hover tint.
class CloseIconButton : public QAbstractButton {
public:
    CloseIconButton(qreal iconSize, qreal margin, std::function<QColor()> color, std::function<QColor()> hover,
                    qreal radius, QWidget* parent = nullptr)
        : QAbstractButton(parent),
          m_iconSize(iconSize),
          m_margin(margin),
          m_color(std::move(color)),
          m_hover(std::move(hover)),
          m_radius(radius) {
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        const int side = qCeil(iconSize + 2 * margin);
        setFixedSize(side, side);
    }

protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) update();
        return QAbstractButton::event(e);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse() || isDown()) {
            p.setPen(Qt::NoPen);
            p.setBrush(m_hover());
            p.drawRoundedRect(rect(), m_radius, m_radius);
        }
        IconFont::paint(p, QRectF(rect()), Icon::close, m_color(), m_iconSize);
    }

private:
    qreal m_iconSize, m_margin;
    std::function<QColor()> m_color, m_hover;
    qreal m_radius;
};

Logger& log() {
    return Logger::get("overlay");
}

// A widget as the log names it: its class and, when it has one, its object name.
std::string describe(const QWidget* w) {
    if (!w) return "none";
    std::string text = w->metaObject()->className();
    if (!w->objectName().isEmpty()) text += " \"" + w->objectName().toStdString() + "\"";
    return text;
}

const ColorScheme& scheme(const ThemeManager& theme) {
    return theme.current().colorScheme;
}

}  // namespace

void OverlayNavigator::setRoot(QWidget* root) {
    if (m_root) m_root->removeEventFilter(this);
    while (pop()) {
    }
    delete m_escape;  // the previous root's shortcut, not left behind on it
    m_root = root;
    if (!root) return;
    root->installEventFilter(this);
    // Esc closes the top overlay; the shortcut is live only while one is shown, so that the root's own Esc
    // handling (hiding the window) keeps working otherwise.
    m_escape = new QShortcut(QKeySequence(Qt::Key_Escape), root);
    m_escape->setContext(Qt::WindowShortcut);
    m_escape->setEnabled(false);
    connect(m_escape, &QShortcut::activated, this, [this] { maybeCloseOnEsc(); });
}

int OverlayNavigator::depth() const {
    int n = 0;
    for (const auto& r : m_routes) n += r ? 1 : 0;
    return n;
}

OverlayRoute* OverlayNavigator::top() const {
    for (auto it = m_routes.rbegin(); it != m_routes.rend(); ++it) {
        if (*it) return *it;
    }
    return nullptr;
}

OverlayRoute* OverlayNavigator::push(QWidget* page, const std::optional<QString>& title) {
    if (!m_root) {
        if (page && !page->parent()) page->deleteLater();
        return nullptr;
    }
    // Read before the route takes the keyboard: where it goes back to when the route closes. The window's own
    // focus widget, not the application's: a menu that opened this page may hold the keyboard now.
    QWidget* previous = m_root->window()->focusWidget();
    auto* route = new OverlayRoute(UiContext{m_theme, *this}, m_root, page, title);
    route->setReturnFocus(previous);
    m_routes.emplace_back(route);
    route->relayout();
    route->show();
    route->raise();
    // The page may have taken the keyboard as it was shown (the settings put it into their menu); else the panel
    // holds it, so that nothing under the page gets the keys.
    if (!route->isAncestorOf(m_root->window()->focusWidget())) route->setFocus(Qt::OtherFocusReason);
    if (m_escape) m_escape->setEnabled(true);
    log().fine([&] { return "overlay depth " + std::to_string(depth()); });
    emit stackChanged();
    return route;
}

bool OverlayNavigator::pop() {
    while (!m_routes.empty() && !m_routes.back()) m_routes.pop_back();
    if (m_routes.empty()) return false;
    QPointer<OverlayRoute> route = m_routes.back();
    m_routes.pop_back();
    QPointer<QWidget> previous = route->returnFocus();
    // Disabled, the closing page can take the keyboard no more: a focus request it had queued (a list that
    // focuses itself once rebuilt, say) would otherwise take it back from where it goes now.
    route->setEnabled(false);
    route->hide();
    route->deleteLater();
    if (m_escape) m_escape->setEnabled(depth() > 0);
    // The page's keyboard goes back where it came from: the window-wide keys (Ctrl+F, the token keys, Enter) work
    // at once only from a widget inside the page below. A widget that went away or is hidden meanwhile (inside a
    // page closed since, say) cannot take it; the route below or the root's default does.
    const auto canTake = [this](QWidget* w) {
        return w && w->isVisible() && w->isEnabled() && m_root && w->window() == m_root->window();
    };
    if (canTake(previous)) {
        previous->setFocus(Qt::OtherFocusReason);
    } else if (OverlayRoute* below = top()) {
        below->setFocus(Qt::OtherFocusReason);
    } else if (m_root) {
        m_root->setFocus(Qt::OtherFocusReason);
    }
    log().fine([&] {
        return "keyboard to " + describe(QApplication::focusWidget()) + ", overlay depth " + std::to_string(depth());
    });
    emit stackChanged();
    return true;
}

bool OverlayNavigator::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_root && event->type() == QEvent::Resize) relayout();
    return false;
}

void OverlayNavigator::relayout() {
    for (auto& r : m_routes) {
        if (r) r->relayout();
    }
}

OverlayRoute* showOverlayAnywhere(OverlayNavigator& overlays, QWidget* page, const std::optional<QString>& title) {
    return overlays.push(page, title);
}

OverlayRoute::OverlayRoute(UiContext ui, QWidget* root, QWidget* page, const std::optional<QString>& title)
    : QWidget(root),
      m_theme(ui.theme),
      m_titled(title.has_value()),
      m_expanding(page && (page->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag)) {
    setFocusPolicy(Qt::StrongFocus);
    m_panel = new QFrame(this);
    m_panel->setObjectName(QStringLiteral("overlayPanel"));
    auto* column = new QVBoxLayout(m_panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (title) column->addWidget(new WindowTopBar(ui, *title));
    m_stack = new QStackedWidget(m_panel);
    auto* pageHost = new QWidget();
    auto* pageLayout = new QVBoxLayout(pageHost);
    pageLayout->setContentsMargins(8, 8, 8, 8);
    if (page) pageLayout->addWidget(page);
    m_stack->addWidget(pageHost);
    column->addWidget(m_stack, 1);
    connect(&m_theme, &ThemeManager::themeChanged, this, [this] { update(); });
}

void OverlayRoute::relayout() {
    QWidget* root = parentWidget();
    if (!root) return;
    setGeometry(root->rect());
    const int maxW = root->width() * 9 / 10;
    const int maxH = root->height() * 9 / 10;
    // A titled page, and a page that asks to expand, takes the full width; any other is as wide as it needs.
    const int w = m_titled || m_expanding ? maxW : qMin(maxW, qMax(m_panel->sizeHint().width(), 100));
    m_panel->setFixedSize(w, maxH);
    m_panel->move((width() - w) / 2, (height() - maxH) / 2);
}

void OverlayRoute::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(0, 0, 0, 40));
    // The panel's surface: page background, radius 10.
    p.setPen(Qt::NoPen);
    p.setBrush(m_theme.current().pageBackground);
    p.drawRoundedRect(QRectF(m_panel->geometry()), 10, 10);
}

WindowTopBar::WindowTopBar(UiContext ui, const QString& title, Icon icon, QWidget* parent)
    : QWidget(parent), m_theme(ui.theme) {
    ThemeManager& theme = ui.theme;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(0);
    row->addSpacing(8);
    class IconView : public QWidget {
    public:
        IconView(ThemeManager& theme, Icon icon) : m_theme(theme), m_icon(icon) { setFixedSize(18, 18); }

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            IconFont::paint(p, rect(), m_icon, scheme(m_theme).onSurface, 18);
        }

    private:
        ThemeManager& m_theme;
        Icon m_icon;
    };
    row->addWidget(new IconView(theme, icon));
    row->addSpacing(12);
    auto* label = new QLabel(title);
    label->setTextFormat(Qt::PlainText);
    followTextStyle(
        theme, label, [&theme] { return theme.current().textTheme.titleLarge.withWeight(600); },
        [&theme] { return scheme(theme).onSurface; });
    row->addWidget(label, 1);
    auto* close = new CloseIconButton(
        18, 4, [&theme] { return scheme(theme).onSurface; },
        [&theme] { return withAlphaF(scheme(theme).onSurface, 0.1); }, 8);
    close->setToolTip(QStringLiteral("Close"));
    // Closes the top overlay, whichever that is.
    connect(close, &QAbstractButton::clicked, this, [&overlays = ui.overlays] { overlays.pop(); });
    row->addWidget(close);
    m_close = close;
}

void WindowTopBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    QPainterPath path;
    path.moveTo(r.left(), r.bottom());
    path.lineTo(r.left(), r.top() + 12);
    path.quadTo(r.topLeft(), QPointF(r.left() + 12, r.top()));
    path.lineTo(r.right() - 12, r.top());
    path.quadTo(r.topRight(), QPointF(r.right(), r.top() + 12));
    path.lineTo(r.right(), r.bottom());
    path.closeSubpath();
    const ColorScheme& colors = scheme(m_theme);
    p.fillPath(path, colors.surface);
    const QColor line = colors.outline.isValid() ? colors.outline : colors.onSurface;
    p.fillRect(QRectF(r.left(), r.bottom() - 1, r.width(), 1), withAlphaF(line, 0.1));
}

QPoint OverlayMessageWrapper::placeBubble(QPoint wanted, QSize bubble, QSize window) {
    const int x = qMax(kBubbleMargin, qMin(wanted.x(), window.width() - kBubbleMargin - bubble.width()));
    const int y = qMax(kBubbleMargin, qMin(wanted.y(), window.height() - kBubbleMargin - bubble.height()));
    return {x, y};
}

void OverlayMessageController::showMessage(const QString& text) {
    if (m_wrapper) m_wrapper->showMessage(text);
}

OverlayMessageWrapper::OverlayMessageWrapper(ThemeManager& theme, QWidget* child, OverlayMessageController* controller,
                                             int seconds, QWidget* parent)
    : QWidget(parent), m_theme(theme), m_child(child), m_controller(controller), m_seconds(seconds) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child) layout->addWidget(child);
    if (controller) controller->m_wrapper = this;
    m_timer.setSingleShot(true);
    // The bubble lives on the window, not on the wrapper: it goes when its time is up, also when the wrapper
    // was hidden meanwhile (a hidden wrapper would otherwise leave it on screen for good).
    connect(&m_timer, &QTimer::timeout, this, [this] { removeBubble(); });
}

OverlayMessageWrapper::~OverlayMessageWrapper() {
    // A controller that a newer wrapper took over stays bound to that one.
    if (m_controller && m_controller->m_wrapper == this) m_controller->m_wrapper = nullptr;
    removeBubble();
}

void OverlayMessageWrapper::removeBubble() {
    m_timer.stop();
    if (m_bubble) {
        m_bubble->hide();
        m_bubble->deleteLater();
        m_bubble = nullptr;
    }
}

void OverlayMessageWrapper::showMessage(const QString& text) {
    removeBubble();
    if (!m_child || !isVisible() || !m_child->isVisible() || m_child->geometry().isEmpty()) return;
    QWidget* window = m_child->window();
    const QPointF centre =
        QPointF(m_child->mapTo(window, QPoint(0, 0))) + QPointF(m_child->width() / 2.0, m_child->height() / 2.0);
    const AppTheme& theme = m_theme.current();
    auto* bubble = new QLabel(window);
    bubble->setTextFormat(Qt::PlainText);
    bubble->setText(text);
    bubble->setFont(theme.tooltipTextStyle.font());
    bubble->setAttribute(Qt::WA_TransparentForMouseEvents);
    bubble->setStyleSheet(
        QStringLiteral("QLabel { background-color: %1; color: %2; padding: 4px; border-radius: %3px; }")
            .arg(theme.tooltipBackground.name(QColor::HexArgb),
                 theme.tooltipTextStyle.colorOr(Qt::white).name(QColor::HexArgb))
            .arg(theme.tooltipRadius));
    bubble->adjustSize();
    // A notice too long for the window wraps: the bubble is never wider than the window leaves room for.
    const int room = qMax(40, window->width() - 2 * kBubbleMargin);
    if (bubble->width() > room) {
        bubble->setWordWrap(true);
        bubble->setFixedWidth(room);
        bubble->setFixedHeight(bubble->heightForWidth(room));
    }
    bubble->move(placeBubble(QPoint(qRound(centre.x() - 50), qRound(centre.y() - 30)), bubble->size(), window->size()));
    bubble->show();
    bubble->raise();
    m_bubble = bubble;
    m_timer.start(m_seconds * 1000);
}

OverlayTip::OverlayTip(ThemeManager& theme, const QString& text, std::function<void()> onClose, QMargins padding,
                       QWidget* parent)
    : QFrame(parent), m_theme(theme) {
    const OverlayTipThemeData& tip = theme.extension().overlayTipTheme;
    setMaximumWidth(350);
    // A drop shadow (blur 8, 2 down, black at 20 % of what the bubble covers) from a tile blurred once, instead of
    // a drop-shadow effect, which paints the bubble offscreen and blurs it again on every paint.
    auto* shadow = new CardShadow(int(tip.borderRadius), 8, 2, nullptr);
    const auto shadowColor = [&theme] {
        return withAlphaF(Qt::black, 0.2 * theme.extension().overlayTipTheme.opacity);
    };
    shadow->setColor(shadowColor());
    shadow->follow(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(padding);
    row->setSpacing(12);
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    followTextStyle(
        theme, label, [&theme] { return theme.current().textTheme.bodyMedium; },
        [&theme] { return theme.extension().overlayTipTheme.textColor; });
    connect(&theme, &ThemeManager::themeChanged, this, [this, shadow = QPointer<CardShadow>(shadow), shadowColor] {
        if (shadow) shadow->setColor(shadowColor());
        update();
    });
    row->addWidget(label, 1, Qt::AlignTop);
    auto* close = new CloseIconButton(
        18, 2, [&theme] { return theme.extension().overlayTipTheme.iconColor; },
        [&theme] { return withAlphaF(theme.extension().overlayTipTheme.iconColor, 0.12); }, tip.borderRadius);
    connect(close, &QAbstractButton::clicked, this, [onClose] {
        if (onClose) onClose();
    });
    row->addWidget(close, 0, Qt::AlignTop);
}

void OverlayTip::paintEvent(QPaintEvent*) {
    const OverlayTipThemeData& tip = m_theme.extension().overlayTipTheme;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlphaF(tip.backgroundColor, tip.opacity));
    p.drawRoundedRect(rect(), tip.borderRadius, tip.borderRadius);
}

}  // namespace mivra
