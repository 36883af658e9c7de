// The About box: name, version, build and install date, with the update check. It opens only over a view that is
// shown, and a failure to read the package details goes to the error handler instead of an empty box.

#include "ui/pages/about_page.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "core/error_handler.h"
#include "ui/themes/app_colors.h"
#include "ui/widgets/shared/overlay.h"
#include "ui/widgets/shared/themed.h"
#include "ui/widgets/shared/window_translucency.h"

namespace mivra {
namespace {

const ColorScheme& colors(const ThemeManager& theme) {
    return theme.current().colorScheme;
}

const TextTheme& texts(const ThemeManager& theme) {
    return theme.current().textTheme;
}

QLabel* styledLabel(ThemeManager& theme, const QString& text, std::function<TextStyle()> style,
                    std::function<QColor()> color = {}) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (!color) color = [&theme] { return colors(theme).onSurface; };
    followTextStyle(theme, label, std::move(style), std::move(color));
    return label;
}

// The logo on a rounded tile.
class LogoTile : public QWidget {
public:
    LogoTile() : m_logo(QStringLiteral(":/assets/logo.png")) { setFixedSize(88, 88); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath tile;
        tile.addRoundedRect(QRectF(rect()), 16, 16);
        // One light tile in both themes: the logo's dark strokes need it.
        p.fillPath(tile, AppColors::rgb(0xEEF2F5));
        if (!m_logo.isNull()) p.drawPixmap(rect().adjusted(12, 12, -12, -12), m_logo);
    }

private:
    QPixmap m_logo;
};

}  // namespace

AboutDialog::AboutDialog(UiContext ui, const PackageInfo& info, std::function<void()> checkForUpdates, QWidget* parent)
    : QDialog(parent), m_theme(ui.theme) {
    ThemeManager& theme = ui.theme;
    setWindowTitle(QStringLiteral("About Mivra"));
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setFixedWidth(kWidth);
    setMaximumHeight(kMaxHeight);

    auto* outer = new QVBoxLayout(this);
    m_outer = outer;
    outer->setSpacing(0);
    // Without a compositing manager a translucent window is black where it paints nothing: the box then fills the
    // window, square and without the shadow.
    setOpaqueBackground(!windowsShowThrough());

    auto* top = new WindowTopBar(ui, QStringLiteral("About Mivra"), Icon::infoOutline);
    if (auto* close = qobject_cast<QAbstractButton*>(top->closeButton())) {
        disconnect(close, &QAbstractButton::clicked, nullptr, nullptr);
        connect(close, &QAbstractButton::clicked, this, &QDialog::reject);
    }
    outer->addWidget(top);

    m_body = new QWidget();
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(24, 16, 24, 16);
    body->setSpacing(4);
    body->addWidget(new LogoTile(), 0, Qt::AlignHCenter);
    body->addSpacing(4);
    body->addWidget(
        styledLabel(theme, info.appName, [&theme] { return texts(theme).titleLarge.withWeight(700).withSize(22); }), 0,
        Qt::AlignHCenter);
    body->addWidget(
        styledLabel(
            theme, "Version " + info.version + " (Build " + info.buildNumber + ")",
            [&theme] { return texts(theme).bodyMedium; }, [&theme] { return colors(theme).onSurfaceVariant; }),
        0, Qt::AlignHCenter);
    body->addSpacing(16);
    body->addWidget(styledLabel(theme, QStringLiteral("Application Information"),
                                [&theme] { return texts(theme).titleMedium.withWeight(600); }));

    auto addRow = [&](const QString& label, const QString& value, QWidget* trailing = nullptr) {
        auto* line = new QWidget();
        // One height for every row, with or without a button.
        line->setFixedHeight(30);
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto* name = styledLabel(
            theme, label, [&theme] { return texts(theme).bodyMedium.withWeight(600); },
            [&theme] { return colors(theme).onSurfaceVariant; });
        name->setFixedWidth(120);
        row->addWidget(name);
        auto* shown = styledLabel(theme, value, [&theme] { return texts(theme).bodyMedium; });
        shown->setObjectName(label);
        row->addWidget(shown);
        if (trailing) row->addWidget(trailing);
        row->addStretch(1);
        body->addWidget(line);
    };
    addRow(QStringLiteral("Package Name"), info.packageName);
    m_checkForUpdates = new QPushButton(QStringLiteral("Check for Updates"));
    m_checkForUpdates->setFixedHeight(26);
    connect(m_checkForUpdates, &QPushButton::clicked, this, [checkForUpdates] {
        if (checkForUpdates) checkForUpdates();
    });
    addRow(QStringLiteral("Version"), info.version, m_checkForUpdates);
    addRow(QStringLiteral("Build Number"), info.buildNumber);
    addRow(QStringLiteral("Install Time"), formatInstallTime(info.installTime));
    body->addStretch(1);

    auto* scroll = new QScrollArea();
    scroll->setWidget(m_body);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    m_body->setAutoFillBackground(false);
    // Scrolls only when the window cannot give the box its full height.
    scroll->setMinimumHeight(std::min(m_body->sizeHint().height(), kMaxHeight - 140));
    outer->addWidget(scroll, 1);

    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(24, 8, 24, 16);
    footer->addStretch(1);
    m_close = new QPushButton(QStringLiteral("Close"));
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
    footer->addWidget(m_close);
    outer->addLayout(footer);
    followTheme(theme, this, [this] {
        const ColorScheme& c = colors(m_theme);
        // Outlined buttons: a bare text would not read as a button in the box.
        setStyleSheet(
            QStringLiteral(
                "QPushButton { border: 1px solid %1; border-radius: 8px; padding: 0px 12px; min-height: 24px;"
                " color: %2; background: transparent; }"
                " QPushButton:hover { background: %3; }")
                .arg(c.outline.name(), c.primary.name(), AppColors::withAlphaF(c.primary, 0.08).name(QColor::HexArgb)));
        update();
    });
}

QLabel* AboutDialog::valueOf(const QString& label) const {
    return m_body->findChild<QLabel*>(label);
}

void AboutDialog::setOpaqueBackground(bool opaque) {
    m_opaque = opaque;
    setAttribute(Qt::WA_TranslucentBackground, !opaque);
    // Room for the soft shadow around the box, which only a translucent window shows.
    const int shadow = opaque ? 0 : kShadowMargin;
    m_outer->setContentsMargins(shadow, shadow, shadow, shadow);
    update();
}

void AboutDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_opaque) {
        // The whole window is the box; a line marks its edge over what lies below.
        p.fillRect(rect(), m_theme.current().pageBackground);
        p.fillRect(rect(), colors(m_theme).surfaceContainerLow);
        p.setPen(QPen(colors(m_theme).outlineVariant, 1));
        p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        return;
    }
    const QRectF box = QRectF(rect()).adjusted(kShadowMargin, kShadowMargin, -kShadowMargin, -kShadowMargin);
    const QColor shadow = m_theme.current().cardShadowColor;
    for (int i = 1; i <= 8; ++i) {
        QPainterPath ring;
        ring.addRoundedRect(box.adjusted(-i, -i + 2, i, i + 2), 12 + i, 12 + i);
        p.fillPath(ring, AppColors::withAlphaF(shadow, 0.05 * shadow.alphaF()));
    }
    QPainterPath path;
    path.addRoundedRect(box, 12, 12);
    p.fillPath(path, colors(m_theme).surfaceContainerLow);
}

void showAboutPage(UiContext ui, QWidget* context, std::function<PackageInfo()> readInfo,
                   std::function<void()> checkForUpdates) {
    QPointer<QWidget> caller(context);
    // Read after the current event, as the dialog is opened from a menu that is still closing.
    QTimer::singleShot(0, context, [ui, caller, readInfo = std::move(readInfo), checkForUpdates] {
        PackageInfo info;
        try {
            info = readInfo();
        } catch (...) {
            ErrorHandler::handleException(std::current_exception());
            return;
        }
        if (!caller || !caller->isVisible()) return;
        auto* dialog = new AboutDialog(ui, info, checkForUpdates, caller->window());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setModal(true);
        dialog->open();
    });
}

}  // namespace mivra
